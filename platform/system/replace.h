#pragma once
// Replacing files whole: each new file staged and flushed before any old one
// is touched, a set committed together or rolled back, its journal for the
// next start to finish or put back a set a kill cut short, a killed door's
// leftovers swept, and a file rewritten in place where no new one could keep
// who may read it.
// May use: paths, file_calls, records, diagnostics, errors.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel {

class RecordUpdate;

// Replaces a text file atomically with `lines`, each ended by CR LF: a new file
// beside it (made 0600), flushed to disk, renamed over the old one, with exactly
// the old file's mode, owner and group, and its name as it is on disk. A
// failure leaves the old file as it was. Where the directory lets the door make
// no file, or a new file could not keep the owner, group or mode, the file is
// rewritten in place, flushed, with a journal as ReplaceBinaryFiles keeps one. A temporary file of a killed door (the door's
// name pattern, the door's user, older than a minute) is removed on the way.
void ReplaceTextFile(std::string_view path, const std::vector<std::string>& lines);

// A binary file replaced whole, atomically, as ReplaceTextFile replaces one.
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

}  // namespace kestrel
