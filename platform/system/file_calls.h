#pragma once
// The calls on files that every file pair of this folder makes alike: made
// again when a signal interrupts them, writes and reads of every byte, and the
// account of a write that failed part way, for the sysop's line. Every file
// opened through this layer is on one list, which CloseAllFiles empties: that
// is the one thing here for the other rooms.
// May use: errors and the system's calls; nothing else of this folder.

#include <sys/types.h>

#include <cerrno>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// Closes every file opened through this layer.
void CloseAllFiles();

// For the file pairs of this folder only.
namespace file_parts {

// A call interrupted by a signal is made again: a signal that came at the
// wrong moment is no failure of the disk.
template <typename Call>
auto Retried(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Every reader and appender that holds a descriptor, so CloseAllFiles can reach them.
std::set<int*>& OpenDescriptors();

// Closes the descriptor in `slot`, if any, and takes it off the list.
void CloseTracked(int& slot);

// Linux frees the descriptor even when close is interrupted, so that is no
// failure, and a second close could end another file's descriptor.
int CloseFile(int fd);

// A file-size limit would otherwise kill the process mid-write; with the signal
// ignored the write fails with EFBIG and is reported as a full disk.
void IgnoreFileSizeSignal();

// Writes every byte or reports the errno of the failure.
int WriteAll(int fd, std::string_view bytes);

// Reads into `into` until `size` bytes or the end of the file, from `offset`
// or, when it is negative, from where the file stands; gives back the count.
// A failed read closes `fd` and is raised, naming `resolved`.
size_t ReadUpTo(int fd, char* into, size_t size, off_t offset, const std::string& resolved);

// Every byte to the end; a failed read closes `fd` and is raised, naming `resolved`.
std::string ReadAll(int fd, const std::string& resolved);

// What went wrong in the replacement under way, in words for the sysop's line:
// the step and the file it was done on ("flushing /bbs/.door.sys.x1Y2z3"), and
// every clean-up that failed on the way (a copy that could not be removed).
struct ReplacementTrouble {
  std::string step;
  std::vector<std::string> cleanups;
  int cleanup_err = 0;
};

// The account of the write under way, begun afresh by each write.
ReplacementTrouble& Trouble();

// Notes that `step` failed on `path` with `err`, and gives back `err`.
int Failed(const std::string& step, const std::string& path, int err);

// Writes `bytes` at `offset` of an open file, every byte or the errno of the failure.
int WriteAllAt(int fd, std::string_view bytes, off_t offset);

// Raises the failed write-back of `target`: the step, the system's error and
// every clean-up that failed.
[[noreturn]] void RaiseReplacementError(const std::string& target, int err);

}  // namespace file_parts

}  // namespace kestrel
