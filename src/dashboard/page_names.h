// The file names and small texts the dashboard pages share: a game's
// Coaching Companion file name, a deck's page and report folder name (the
// identifier itself when it is one safe path component), their links, and
// the title-cased and blank-spaced forms of stored words.  Pure functions;
// called by the dashboard page writer and the companion pages.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tovrin {

// The game id (text, or a number's digits; "unknown" when there is none)
// with every run of characters other than ASCII letters, digits, ".", "_"
// and "-" replaced by one "_", leading and trailing "_" removed, and
// ".html" added.  "unknown" stands in when nothing is left, so a name is
// never hidden (".html") or empty.
std::string companion_file_name(const Json& game_id);

// The identifier unchanged when it is one safe path component everywhere
// the folder may be copied to (no separator, control character or
// character Windows refuses, not "." or "..", no trailing dot or blank);
// else the companion cleaning of it; either bounded as bounded_file_name
// bounds a deck folder's name.
std::string deck_file_stem(const std::string& identifier);

// `name` (a stem, or a file name whose extension starts at its last ".")
// made unique against `taken` (compared without regard to ASCII case, as
// the player's file system may) with "_2", "_3" before the extension; the
// chosen name is added to `taken`.
std::string unique_file_name(const std::string& name, std::set<std::string>& taken);

// A path component for a relative link: every byte outside the unreserved
// ASCII set percent-encoded.
std::string link_component(std::string_view component);

// "_" as blanks.
std::string underscores_as_blanks(std::string text);

// Every blank-separated word with its first ASCII letter upper-cased and
// the rest lower-cased ("long_attrition" stays one word; pass it through
// underscores_as_blanks first).
std::string title_cased(std::string_view text);

// The member as text when it is a non-empty string, else `fallback`.
std::string text_or(const Json& object, std::string_view key, std::string_view fallback);

}  // namespace tovrin
