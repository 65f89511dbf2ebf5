#pragma once
// The catalogue maker's readers, apart from the run itself (MakeCatalogue, in
// door.h), so each can be tried on any bytes: the board's lists, an archive's
// FILE_ID.DIZ, and the text of names and descriptions as the door shows it.
#include <map>
#include <string>
#include <string_view>

namespace tarnwick {

// FILES.BBS: a name at the start of a line, blanks, the description; a line that
// starts with blanks or "|" goes on with the entry above. Keys in upper case.
std::map<std::string, std::string> ParseFilesBbs(const std::string& bytes);
// DESCRIPT.ION: one line a file, its name (in double quotes when it holds
// blanks), a blank, the description; what follows a code 4 is another program's.
std::map<std::string, std::string> ParseDescriptIon(const std::string& bytes);
// The FILE_ID.DIZ of the archive open on `fd` (left open), its bytes as they
// are; "" when it has none or the bytes are no archive the library reads.
std::string DizOfArchive(int fd);
// Text as the door holds it, CP437: a text that is whole UTF-8 holding more than
// ASCII is converted (its C1 controls and what has no glyph above 127 become
// "?"); any other text is taken as CP437 already, as DOS-era lists are.
std::string TextAsCp437(std::string_view text);
// A text for the sysop's terminal: CP437 shown as its glyphs where the terminal
// speaks UTF-8 (a name that is UTF-8 already as it is), "?" for each byte above
// 127 elsewhere, and every control character "?" either way.
std::string ForTerminal(std::string_view text, bool utf8_terminal);

}  // namespace tarnwick
