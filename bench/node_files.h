#pragma once
// The plain bench programs lay out node directories as a host would; these write
// their files (text lines end with CR LF, as the drop files and catalogue want).
#include <fstream>
#include <string>
#include <vector>

namespace bench {

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

}  // namespace bench
