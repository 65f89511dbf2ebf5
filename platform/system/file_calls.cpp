/*
 * Moves bytes through file descriptors and turns failures into errno values or raised errors. The
 * write helpers return an errno, so a caller can still undo its work before raising, while the
 * read helpers close the descriptor and raise at once. Two pieces of state last for the whole
 * process: the set of open descriptor slots, and the account that Failed fills and
 * RaiseReplacementError turns into a message.
 */
#include "platform/system/file_calls.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/system/errors.h"

namespace kestrel {

using namespace file_parts;

namespace file_parts {

std::set<int*>& OpenDescriptors() {
  // Never destroyed: a reader or appender of static storage may still close
  // itself after it, when the program leaves through exit().
  static auto* open = new std::set<int*>;
  return *open;
}

void CloseTracked(int& slot) {
  if (slot < 0) return;
  // The set holds the slot's address, not its number, so the slot must stay where it is while
  // listed.
  OpenDescriptors().erase(&slot);
  close(slot);
  slot = -1;
}

int CloseFile(int fd) {
  if (close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

void IgnoreFileSizeSignal() {
  static bool done = false;
  if (done) return;
  std::signal(SIGXFSZ, SIG_IGN);
  done = true;
}

int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = Retried([&] { return write(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

size_t ReadUpTo(int fd, char* into, size_t size, off_t offset, const std::string& resolved) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = Retried([&] {
      return offset < 0 ? read(fd, into + got, size - got)
                        : pread(fd, into + got, size - got, offset + static_cast<off_t>(got));
    });
    if (n < 0) {
      // Saved first because close may change errno; closed here because the raise never returns to
      // the caller.
      int err = errno;
      close(fd);
      RaiseErrorBecause(ErrorFromErrno(err), "cannot read " + resolved + ": " + std::strerror(err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

std::string ReadAll(int fd, const std::string& resolved) {
  constexpr size_t kChunk = 65536;
  std::string data;
  for (;;) {
    const size_t had = data.size();
    data.resize(had + kChunk);
    const size_t got = ReadUpTo(fd, data.data() + had, kChunk, -1, resolved);
    data.resize(had + got);
    // A short count means the end: a file of 65536 bytes fills one chunk, then a second pass gets
    // 0 and returns.
    if (got < kChunk) return data;
  }
}

ReplacementTrouble& Trouble() {
  static ReplacementTrouble trouble;
  return trouble;
}

int Failed(const std::string& step, const std::string& path, int err) {
  Trouble().step = step + " " + path;
  return err;
}

int WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = Retried([&] {
      return pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    });
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

[[noreturn]] void RaiseReplacementError(const std::string& target, int err) {
  std::string cause = "cannot write back " + target + ": " + Trouble().step + ": " + std::strerror(err);
  for (const std::string& c : Trouble().cleanups) cause += "; " + c;
  RaiseErrorBecause(ErrorFromErrno(err), cause);
}

}  // namespace file_parts

void CloseAllFiles() {
  auto& open = OpenDescriptors();
  for (int* fd : open) {
    // Setting each slot to -1 tells its owner the file is gone, so a later CloseTracked on it does
    // nothing.
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  open.clear();
}

}  // namespace kestrel
