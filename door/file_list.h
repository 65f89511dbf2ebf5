#pragma once
// The file list's pieces that the extended file area's screens share with it
// (door/catalogue.cpp owns the list's pages and the catalogue kept parsed).
#include <string>
#include <string_view>
#include <vector>

#include "door/file_area.h"

namespace tarnwick {

constexpr int kLastRow = 23;  // the door's last row: 24 and 25 are the sysop's status line

// Where `lines` more rows under the row counter would pass the last row, the
// screen is cleared and the counter set to `top`: no line lands over another.
void RoomBelow(int lines, int top);
// A line of the list at the door's counters, cut at column 80.
void ListLine(std::string_view text, int fg);
// A line two rows under the prompt's (a refusal, a notice); the prompt asked
// again follows under it. A line that would pass the last row starts a cleared screen.
void NoticeLine(const std::string& text, int fg);
// A paged list of only `entries` (catalogue numbers, in order), `title` on row 1,
// its first page on a cleared screen; the list's prompts follow as for the whole list.
void ListOnly(std::vector<int> entries, const std::string& title);
// The find's index of the catalogue now loaded, made at its first find.
const FindIndex& CatalogueIndex();

}  // namespace tarnwick
