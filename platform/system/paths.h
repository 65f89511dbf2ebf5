#pragma once
// Finding a file whatever the case of its names, and opening it. Paths take
// "\" and "/" as separators; a component that does not exist as spelled is
// matched without regard to case. Every file pair of this folder names its
// files through here, and raises its failures as run-time errors (53 missing
// file, 76 missing directory, 70 no permission, 61 disk full, 62 reading past
// the end, 63 bad record number, 64 bad name, 57 other). Owns the spelling
// PreferSpelling was given.
// May use: file_calls, errors.

#include <string>
#include <string_view>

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

// For the file pairs of this folder only.
namespace file_parts {

// True when `path` is a directory or a link to one.
bool IsDirectory(const std::string& path);

// `name` in the directory `base` ("" the current one).
std::string Join(const std::string& base, std::string_view name);

// The directory `path` is in ("." for a bare name).
std::string ParentOf(const std::string& path);

// A name the system can take: not empty, no NUL.
bool UsableName(std::string_view path);

// The error for a failed open of `resolved`: a missing file is told apart from a
// missing directory on the way to it.
[[noreturn]] void RaiseOpenError(const std::string& resolved, int err);

// Opens a file for reading; directories are not files.
int OpenForReading(std::string_view path, std::string& resolved);

// The error says nothing is there.
bool Missing(int err);

// Opens `path` for writing with `flags` into `slot`, where CloseAllFiles finds it.
void OpenForWriting(std::string_view path, int flags, int& slot);

}  // namespace file_parts

}  // namespace kestrel
