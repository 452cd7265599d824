// The player's dismissals of card replacement suggestions, kept in
// recommendation_dismissals.json beside the game database: one object
// whose keys are "<deck identifier>|<scope>|<card name>" (scope "version"
// or "all") and whose values are {scope, observations, dismissedAt, note}.
//
// The card performance page reads them (GET) and saves or restores one
// (POST) through the dashboard server, which serialises the file with its
// dismissal lock; nothing here locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "state/app_paths.h"  // DISMISSALS_FILE_NAME

namespace tovrin {

inline constexpr std::size_t MAX_DISMISSAL_DECK = 120;

struct DismissalRecord {
  std::string deck;
  std::string card;
  std::string scope;  // "all", "version" or "restore"
  std::int64_t observations = 0;
  std::string dismissed_at;
  std::string note;
};

enum class DismissalCheck { valid, unsupported_fields, invalid };

// Checks one posted record: only the six known keys; deck 1..120 and card
// 1..200 characters without "|" (a key must name one deck and one card);
// scope one of the three; observations a whole number 0..1,000,000 (not a
// truth value, default 0); dismissedAt at most 50 and note at most 300
// characters (default empty).
DismissalCheck check_dismissal(const Json& body, DismissalRecord* record);

// The stored map; a missing, unreadable or malformed file, or one whose
// top level is no object, reads as an empty map.
Json read_dismissals(const std::filesystem::path& file);

// The entries of one deck (keys starting "<deck>|"), or all of them.
Json dismissals_of_deck(const Json& dismissals, const std::optional<std::string>& deck);

// Reads the file, removes both of the card's keys for "restore" or sets
// "<deck>|<scope>|<card>", and replaces the file in one step (creating its
// folder).  Throws on a file-system error; the file then keeps its content.
void save_dismissal(const std::filesystem::path& file, const DismissalRecord& record);

}  // namespace tovrin
