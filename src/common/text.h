// Case folding and blank trimming for the ASCII keys and labels of Arena's
// records and of the user's settings.  Byte by byte in the C locale: bytes
// outside ASCII pass through unchanged, so UTF-8 names stay intact.
#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// `text` with ASCII letters in lower case.
std::string lower(std::string_view text);

// `text` without leading and trailing blanks (space, tab, line ends).
std::string trimmed(std::string_view text);

}  // namespace tovrin
