// The download records' journal line against any bytes. The journal is read
// back by the next door to open the database, so whatever a line holds must
// either be refused or give a row that writes out as one line and reads back
// the same. And a row of any caller's name, alias or file name, written as a
// line, stays one line and reads back field for field: a name cannot move a
// field or split the row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/records.h"
#include "fuzz_support.h"

namespace {

using tarnwick::DownloadRow;

bool Same(const DownloadRow& a, const DownloadRow& b) {
  return a.key == b.key && a.started == b.started && a.ended == b.ended && a.day == b.day && a.board == b.board &&
         a.node == b.node && a.user_name == b.user_name && a.alias == b.alias && a.file_name == b.file_name &&
         a.file_path == b.file_path && a.size == b.size && a.protocol == b.protocol &&
         a.exit_status == b.exit_status && a.hung_up == b.hung_up && a.bytes == b.bytes;
}

// The line a row writes is one line, and reads back as the same row.
void RoundTrips(const DownloadRow& row) {
  const std::string line = tarnwick::JournalLine(row);
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  FUZZ_CHECK(line.find('\r') == std::string::npos);
  DownloadRow back;
  FUZZ_CHECK(tarnwick::ParseJournalLine(line, back));
  FUZZ_CHECK(Same(row, back));
}

// Takes the next piece of the input, up to a byte of 0xFF or the end.
std::string Piece(std::string_view& rest) {
  const size_t end = rest.find('\xff');
  std::string piece(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  std::string_view rest = in.Rest();
  if (mode % 2 == 0) {
    // Any bytes as a line of the journal.
    DownloadRow row;
    if (tarnwick::ParseJournalLine(rest, row)) {
      FUZZ_CHECK(!row.key.empty());
      RoundTrips(row);
    }
    return 0;
  }
  // A row whose text fields are the input's pieces, as a hostile caller or a
  // sysop's odd file name may give them.
  DownloadRow row;
  row.key = "0123456789abcdef0123456789abcdef";
  row.started = 1767225600;
  row.ended = row.started + static_cast<int64_t>(mode);
  row.day = "2026-01-01";
  row.board = Piece(rest);
  row.node = mode;
  row.user_name = Piece(rest);
  row.alias = Piece(rest);
  row.file_name = Piece(rest);
  row.file_path = Piece(rest);
  row.size = static_cast<int64_t>(size) - 1;
  row.protocol = Piece(rest);
  row.exit_status = (mode & 4) ? -1 : 0;
  row.hung_up = (mode & 8) != 0;
  row.bytes = (mode & 16) ? -1 : row.size;
  RoundTrips(row);
  return 0;
}
