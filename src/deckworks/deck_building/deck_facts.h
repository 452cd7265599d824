// The card and format facts of a deck-build request: from the card lookup
// and the card-data update state (scryfall-update.json), a fact per logical
// card the request may use, the exact CardRef of every Arena id, the rules
// of the format and play mode, and the warnings the player reads.  Rules
// fail closed: legality or freshness the local data cannot prove stays
// unknown, never current.  Reads only what it is given; changes no card data
// and contacts nothing.  The package turns the facts into its card
// definitions, the workflow record keeps them whole, and the answer import
// and local validation check proposals against them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/deck_building/deck_build_request.h"

namespace tovrin {

class CardLookup;

class DeckFactAdapterError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct FormatProfile {
  std::string_view format_id;
  std::optional<std::string_view> legality_key;  // the card record's legalities entry
  int mainboard_min;
  std::optional<int> mainboard_max;
  int commander_count;
  bool singleton;
  bool limited_pool;
};

inline constexpr std::array<FormatProfile, 9> FORMAT_PROFILES = {{
    {"standard", "standard", 60, std::nullopt, 0, false, false},
    {"alchemy", "alchemy", 60, std::nullopt, 0, false, false},
    {"explorer", "explorer", 60, std::nullopt, 0, false, false},
    {"historic", "historic", 60, std::nullopt, 0, false, false},
    {"timeless", "timeless", 60, std::nullopt, 0, false, false},
    {"brawl", "brawl", 99, 99, 1, true, false},
    {"standard_brawl", "standardbrawl", 99, 99, 1, true, false},
    {"draft", std::nullopt, 40, std::nullopt, 0, false, true},
    {"sealed", std::nullopt, 40, std::nullopt, 0, false, true},
}};

// The formats the player can choose: those the build request accepts.
inline constexpr const auto& SUPPORTED_UI_FORMATS = FORMAT_IDS;

// "one" to "twelve", for the copy limits the rules text spells out.
inline constexpr std::array<std::string_view, 12> NUMBER_WORDS = {
    "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve"};

inline constexpr long long DEFAULT_FRESHNESS_DAYS = 14;
// The copy limit of "any number of cards named" and of every basic land.
inline constexpr long long ANY_NUMBER_COPY_LIMIT = 250;

// The profile of `format_id`, or null.
const FormatProfile* format_profile(std::string_view format_id);

struct FactProjectionOptions {
  std::string format_id;
  std::string play_mode;
  // The parsed scryfall-update.json, or none.
  std::optional<Json> update_state;
  // Arena id -> pool quantity; required for Draft and Sealed, refused
  // otherwise.
  std::optional<std::map<long long, long long>> limited_pool_quantities;
  // Default: the current time.
  std::optional<std::chrono::system_clock::time_point> now;
  long long maximum_age_days = DEFAULT_FRESHNESS_DAYS;
};

struct FactProjection {
  Json card_facts = Json::object();             // logical card key -> card fact
  Json card_refs_by_arena_id = Json::object();  // Arena id text -> CardRef
  Json format_rules = Json::object();
  Json warnings = Json::array();   // sentences, in the order they are raised
  std::optional<Json> provenance;  // absent only for an unsupported format

  // The record kept in the workflow: the five entries, or four without
  // provenance.
  Json to_json() const;
};

// The facts of `arena_ids` (ids below 1 are ignored; for Draft and Sealed
// the pool's ids are used instead) and of the format's universal basic
// lands.  A format without a profile returns the unsupported result before
// any check.  Throws DeckFactAdapterError for a bad play mode, pool or
// freshness window.
FactProjection project_deck_validation_facts(const CardLookup& lookup, const std::vector<long long>& arena_ids,
                                             const FactProjectionOptions& options);

struct FormatCoverage {
  std::vector<std::string> supported_ui_formats;  // sorted
  std::vector<std::string> configured_profiles;   // sorted
  std::vector<std::string> missing_profiles;
  std::vector<std::string> unexpected_profiles;
  bool complete = false;
};

// Whether every selectable format has exactly one profile and every profile
// a selectable format.
FormatCoverage audit_format_coverage();

// The copy limit the rules text of a card sets: "A deck can have up to
// <word> cards named" (digits or NUMBER_WORDS), else 250 for "any number
// of cards named", else none.  Letter case aside.
std::optional<long long> rules_text_copy_limit(std::string_view oracle_text);

}  // namespace tovrin
