// What the privacy canary tests share: a dashboard game in which every key
// outside the package allow-lists, at every depth, holds a "CANARY-" marker,
// with a shared note and a Local Only note whose review items the evidence
// annotation builds; the allowed keys of a projected game by the path of
// each object; and a walker that lists every key found outside them.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/evidence_support.h"
#include "common/json.h"
#include "packages/projections.h"

namespace tovrin::testing {

inline constexpr const char* CANARY = "CANARY";
inline constexpr const char* LOCAL_ONLY_NOTE_TEXT = "CANARY-local_only_note_text";

// A game named "g1" of deck "Deck_A" between "Me" and "Rival", not yet
// annotated.
Json canary_game();

// The game as the dashboard data stores it: the evidence annotation has
// built the review, context and questionable items from both notes.
Json annotated_canary_game();

std::size_t occurrences(const std::string& text, const std::string& marker);

// Allowed keys by the path of an object: list elements as "[]", the
// replay's zone names as "*".  Objects at paths not listed are values the
// lists copy whole.
using AllowedKeys = std::map<std::string, std::set<std::string>>;

template <typename Keys>
std::set<std::string> key_set(const Keys& keys) {
  return std::set<std::string>(keys.begin(), keys.end());
}

// The keys of a projected game at `prefix` (".games[]", ".game") and below;
// `game_keys` are the keys of the game itself.
void add_game_keys(AllowedKeys& allowed, const std::string& prefix, std::set<std::string> game_keys);

// Walks `value` (a member whose top object has the path `root`) and lists
// in `strays` every key outside the allowed keys of its object's path;
// `checked` counts the objects that had a rule.
void stray_keys(const Json& value, const std::string& path, const std::string& root, const AllowedKeys& allowed,
                std::vector<std::string>& strays, std::size_t& checked);

}  // namespace tovrin::testing
