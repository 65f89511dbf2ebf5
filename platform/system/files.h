#pragma once
// Files. Paths take "\" and "/" as separators; a component that does not exist
// as spelled is matched without regard to case. Failures are raised as run-time
// errors (53 missing file, 76 missing directory, 70 no permission, 61 disk full,
// 62 reading past the end, 63 bad record number, 64 bad name, 57 other).
// Every file opened here is on a list that CloseAllFiles empties.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel {

// The path on disk that `path` names: the existing file whatever its case, or,
// for a file that does not exist yet, the path as spelled under its existing directory.
std::string ResolvePath(std::string_view path);

// Where several names in a directory differ only in case, the one spelled as
// `path` spells it is taken whenever that path is named in any case; otherwise
// the most recently modified. For the spelling the configuration gave the drop
// file before it was upper-cased; one at a time, "" forgets it.
void PreferSpelling(std::string_view path);

// True when the file can be opened for reading (no error is raised).
bool CanOpenForReading(std::string_view path);
// True when anything is there, whether the door may read it or not. Only "no
// such file" means absent: any other failure to look is raised (57, ...).
bool PathExists(std::string_view path);
// Why it cannot, in the system's words ("/bbs/DOOR.SYS: No such file or directory");
// "" when it can. One look: a failure that came once is told as it came.
std::string WhyNotReadable(std::string_view path);

// A text file read line by line; CR LF, a lone LF and a missing last line end all end a line.
class TextReader {
 public:
  TextReader();
  ~TextReader();
  void Open(std::string_view path);  // raises 53, 76, 70, 64, 57
  // As Open, for a file read afresh each time it is wanted: the bytes and the
  // name on disk of the last read are kept, and while the file is the same
  // (inode, size, modification and change times to the nanosecond) one stat
  // stands for the search of the name, the open and the reads. A name gone is
  // searched again; a file changed just before it was read is read again.
  void OpenRemembered(std::string_view path);
  bool IsOpen() const;
  bool AtEnd();                      // no more lines
  std::string ReadLine();            // raises 62 past the end
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A text file opened for appending (created when missing); each line ends with CR LF.
class TextAppender {
 public:
  TextAppender();
  ~TextAppender();
  void Open(std::string_view path);  // raises on failure
  bool IsOpen() const;
  void WriteLine(std::string_view text);  // raises 61 or 57 on a failed write
  // The same without raising: 0, or the errno of a failed write.
  int TryWriteLine(std::string_view text);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads up to `max_lines` lines of a text file (raises on failure to open).
std::vector<std::string> ReadTextLines(std::string_view path, int max_lines);

// Replaces a text file atomically with `lines`, each ended by CR LF: a new file
// beside it (made 0600), flushed to disk, renamed over the old one, with exactly
// the old file's mode, owner and group, and its name as it is on disk. A
// failure leaves the old file as it was. Where the directory lets the door make
// no file, or a new file could not keep the owner, group or mode, the file is
// rewritten in place, flushed, with a journal as ReplaceBinaryFiles keeps one. A temporary file of a killed door (the door's
// name pattern, the door's user, older than a minute) is removed on the way.
void ReplaceTextFile(std::string_view path, const std::vector<std::string>& lines);

// Fixed-length records, numbered from 1. A record past the end reads as empty text.
std::string ReadRecord(std::string_view path, int record_length, int64_t record_number);
// Writes one record in place, leaving every other byte of the file as it was.
void WriteRecord(std::string_view path, int record_length, int64_t record_number,
                 std::string_view bytes);
// A record file opened for writing before the rest of an update is done, so that
// a file the door may not write stops the update before anything changed. It
// never creates the file nor makes it longer.
class RecordUpdate {
 public:
  RecordUpdate();
  ~RecordUpdate();
  void Open(std::string_view path);  // raises 53, 76, 70, 64, 57
  // Writes record `record_number` in place, flushed; false, with nothing
  // written, when the file does not hold all of that record.
  bool Write(int record_length, int64_t record_number, std::string_view bytes);
  // The same without raising for the write itself: 0, or the errno of a failure
  // with the old record put back. `written` (may be null) tells whether it went in.
  int TryWrite(int record_length, int64_t record_number, std::string_view bytes, bool* written = nullptr);
  // The record as it is now (shorter at the end of the file): 0, or the errno.
  int TryRead(int record_length, int64_t record_number, std::string& out);
  const std::string& Path() const;  // the file's name on disk
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whole binary file read and replaced atomically.
std::string ReadBinaryFile(std::string_view path);
void ReplaceBinaryFile(std::string_view path, std::string_view bytes);
// A record written in place as the last step of a set of replacements.
struct RecordStep {
  RecordUpdate* file;
  int length;
  int64_t number;
  std::string_view bytes;
};
// Several files replaced together, as (path, bytes), then `last` written (may be
// null): each new file is written and flushed before any old one is replaced,
// each old file is kept until the whole set is written, and a failure at any
// step puts every replaced file back, so an error leaves them all as they were.
// Killed part way, the files are replaced in order and the record comes last;
// the old copies and a journal (".NAME.unfinished" beside the set's last file,
// or in the current directory where no file can be made there) stay for
// FinishCutShortReplacement. A failure names the file, the step and the
// system's error; a copy that could not be removed afterwards is raised too.
void ReplaceBinaryFiles(const std::vector<std::pair<std::string, std::string>>& files,
                        const RecordStep* last = nullptr);
// The next start's look for a set (or a file rewritten in place) that a killed
// door left mixed, `last_path` being the set's last file: it is finished where
// every new copy is still there, else put back from the old copies, and said
// in the sysop's diagnostics. A file changed since (the host has written it
// again) is left as it is. Returns the lines said, "" when there was nothing.
std::string FinishCutShortReplacement(std::string_view last_path);

// Closes every file opened through this layer.
void CloseAllFiles();
// Forgets what OpenRemembered kept (tests).
void ForgetRememberedFiles();

}  // namespace kestrel
