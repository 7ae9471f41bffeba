// Reader of the .strings format of localisation tables:
//   /* comment */  // comment
//   "key" = "value";   key = value;   "key";   (the last means key = key)
// with the escapes \" \\ \' \n \t \r \a \b \f \v \0-\377 (octal) and
// \Uxxxx / \uxxxx (UTF-16, surrogate pairs joined). Text is UTF-8, or UTF-16
// when it starts with a byte-order mark. A later duplicate key wins.
#pragma once
#include <map>
#include <string>
#include <string_view>

namespace platform {

using StringsTable = std::map<std::string, std::string>;

// Parses a whole file. On error returns false, leaves `out` empty and, when
// `error` is given, says what went wrong and at which line.
bool parseStringsFile(std::string_view text, StringsTable& out, std::string* error = nullptr);

}  // namespace platform
