// HTML character references ("&amp;", "&mdash;", "&#8212;", "&#x2014;")
// decoded by the HTML5 rules: the standard's named table (with the legacy
// names that need no ";"), the longest known name as a prefix, and the
// standard's replacements for numbers outside Unicode or in the
// Windows-1252 range.  Used where outside text carries markup: the titles
// and rules texts of Arena's card database.
#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// `text` with every character reference replaced by its characters; text
// that is not a reference is kept byte for byte.
std::string decode_html_character_references(std::string_view text);

}  // namespace tovrin
