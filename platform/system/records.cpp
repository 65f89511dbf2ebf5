/*
 * Reads and writes fixed-length records at byte offsets worked out from a record number that
 * starts at 1. ReadRecord and WriteRecord open and close the file within one call, while
 * RecordUpdate holds a descriptor from Open to Close, so that opening can fail before the rest of
 * an update begins. Writes pad short data with NULs to the full record length and flush it to
 * disk. RecordUpdate also reads the old record first, to restore it after a failed write.
 */
#include "platform/system/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/errors.h"
#include "platform/system/file_calls.h"
#include "platform/system/paths.h"

namespace kestrel {

using namespace file_parts;

std::string ReadRecord(std::string_view path, int record_length, int64_t record_number) {
  if (record_number < 1) RaiseError(kBadRecordNumber);
  if (record_length < 1) RaiseError(kIllegalFunctionCall);
  std::string resolved;
  int fd = OpenForReading(path, resolved);
  std::string record(static_cast<size_t>(record_length), '\0');
  // Record 3 of length 128 starts at byte (3 - 1) * 128 = 256.
  off_t offset = static_cast<off_t>((record_number - 1) * record_length);
  const size_t got = ReadUpTo(fd, record.data(), record.size(), offset, resolved);
  close(fd);
  // Cut to what was read: a record partly in the file comes back short, one past the end empty.
  record.resize(got);
  return record;
}

void WriteRecord(std::string_view path, int record_length, int64_t record_number,
                 std::string_view bytes) {
  if (record_number < 1) RaiseError(kBadRecordNumber);
  if (record_length < 1) RaiseError(kIllegalFunctionCall);
  // A record wider than its length would spill into the next one.
  if (bytes.size() > static_cast<size_t>(record_length)) RaiseError(50);
  if (!UsableName(path)) RaiseError(kBadFileName);
  IgnoreFileSizeSignal();
  std::string resolved = ResolvePath(path);
  if (IsDirectory(resolved)) RaiseError(kPathFileAccessError);
  // Unlike RecordUpdate, this creates a missing file, and a record number past the end makes the
  // file longer.
  int fd = Retried([&] { return open(resolved.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666); });
  if (fd < 0) RaiseOpenError(resolved, errno);
  std::string record(bytes);
  record.resize(static_cast<size_t>(record_length), '\0');
  off_t offset = static_cast<off_t>((record_number - 1) * record_length);
  Trouble() = ReplacementTrouble{};
  int err = WriteAllAt(fd, record, offset);
  if (err != 0) Failed("writing the record in", resolved, err);
  if (err == 0 && Retried([&] { return fsync(fd); }) != 0) err = Failed("flushing", resolved, errno);
  // The descriptor is closed even after a failed write or flush, but the first error is the one
  // raised.
  if (int closed = CloseFile(fd); closed != 0 && err == 0) err = Failed("closing", resolved, closed);
  if (err != 0) RaiseReplacementError(resolved, err);
}

struct RecordUpdate::Impl {
  // -1 while nothing is open. OpenForWriting lists the address of this field in OpenDescriptors,
  // so it must stay in place while the file is open.
  int fd = -1;
  std::string path;  // on disk, for the sysop's line
};

RecordUpdate::RecordUpdate() : impl_(std::make_unique<Impl>()) {}
RecordUpdate::~RecordUpdate() { Close(); }

void RecordUpdate::Open(std::string_view path) {
  Close();
  // Read too: the old record is kept to put back when the write fails.
  OpenForWriting(path, O_RDWR, impl_->fd);
  impl_->path = ResolvePath(path);
}

const std::string& RecordUpdate::Path() const { return impl_->path; }

// A short read is no error: `out` gets the bytes there were. It stays empty when the read fails.
int RecordUpdate::TryRead(int record_length, int64_t record_number, std::string& out) {
  out.clear();
  if (impl_->fd < 0) return EBADF;
  const off_t offset = static_cast<off_t>((record_number - 1) * record_length);
  std::string record(static_cast<size_t>(record_length), '\0');
  const ssize_t got = Retried([&] { return pread(impl_->fd, record.data(), record.size(), offset); });
  if (got < 0) return errno;
  record.resize(static_cast<size_t>(got));
  out = record;
  return 0;
}

bool RecordUpdate::Write(int record_length, int64_t record_number, std::string_view bytes) {
  bool written = false;
  // TryWrite does not reset this record of trouble, so it is done here before the call.
  Trouble() = ReplacementTrouble{};
  int err = TryWrite(record_length, record_number, bytes, &written);
  if (err != 0) RaiseReplacementError(impl_->path, err);
  return written;
}

// A return of 0 with `written` false means the file is too short for the record. Bad arguments and
// a file that is not open still raise.
int RecordUpdate::TryWrite(int record_length, int64_t record_number, std::string_view bytes, bool* written) {
  if (written) *written = false;
  if (impl_->fd < 0) RaiseError(kBadFileNumber);
  if (record_number < 1) RaiseError(kBadRecordNumber);
  if (record_length < 1) RaiseError(kIllegalFunctionCall);
  if (bytes.size() > static_cast<size_t>(record_length)) RaiseError(50);
  // Record 3 of length 128 fills bytes 256 to 383, so the file must hold at least 384 bytes for
  // the write to go ahead.
  off_t offset = static_cast<off_t>((record_number - 1) * record_length);
  const std::string& path = impl_->path;
  struct stat st;
  if (Retried([&] { return fstat(impl_->fd, &st); }) != 0) return Failed("looking at", path, errno);
  // A record the file does not hold whole is not the caller's to complete.
  if (st.st_size < offset + record_length) return 0;
  std::string old(static_cast<size_t>(record_length), '\0');
  ssize_t got = Retried([&] { return pread(impl_->fd, old.data(), old.size(), offset); });
  // The size was checked above, so a short read here counts as an I/O error, and nothing has been
  // written yet.
  if (got != static_cast<ssize_t>(old.size())) return Failed("reading the record in", path, got < 0 ? errno : EIO);
  std::string record(bytes);
  record.resize(static_cast<size_t>(record_length), '\0');
  int err = WriteAllAt(impl_->fd, record, offset);
  if (err != 0) Failed("writing the record in", path, err);
  if (err == 0 && Retried([&] { return fsync(impl_->fd); }) != 0) err = Failed("flushing", path, errno);
  // Half a record is no record: the old one goes back.
  if (err != 0 && WriteAllAt(impl_->fd, old, offset) == 0) Retried([&] { return fsync(impl_->fd); });
  if (err == 0 && written) *written = true;
  return err;
}

// Open and the destructor come through here too, so the descriptor may be -1.
void RecordUpdate::Close() { CloseTracked(impl_->fd); }

}  // namespace kestrel
