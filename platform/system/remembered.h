#pragma once
// A file remembered by its status, so that one read afresh each time it is
// wanted (the catalogue) is not read again while it is unchanged. Owns the
// last such file's names, status and bytes; TextReader::OpenRemembered is the
// way in.
// May use: paths, file_calls, errors.

#include <string>
#include <string_view>

namespace kestrel {

// Forgets what OpenRemembered kept (tests).
void ForgetRememberedFiles();

// For the file pairs of this folder only.
namespace file_parts {

// The bytes of `path` (raising as TextReader::Open does), read again only when
// the file is not the one remembered; `on_disk` is given the name they were read under.
const std::string& RememberedBytes(std::string_view path, std::string& on_disk);

}  // namespace file_parts

}  // namespace kestrel
