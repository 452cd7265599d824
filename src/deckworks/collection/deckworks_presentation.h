// What the Zira Rezed windows show or pass on, computed from stored data
// without writing anything: the profile choices from the game database's
// Arena profiles, the profile id of a profile number, the collection
// definitions projected from the card lookup, the status of a profile's
// saved collection, a stored UTC time in the device's time zone, and the
// suggested request text of Draft and Sealed builds.  The Zira Rezed hub
// and its collection import use most of them, the build request window the
// request-text rule, the saved-revision labels the time display and the
// collection capture the definitions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/collection/collection_holdings.h"
#include "state/game_database.h"

namespace date {
class time_zone;
}

namespace tovrin {

class CardLookup;

class DeckworksPresentationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct ProfileChoice {
  std::string profile_id;  // "arena-profile:<n>"
  std::int64_t database_profile_id = 0;
  std::string label;  // as the profile box shows it
};

struct CollectionStatus {
  std::string state;  // "needs_attention", "missing", "ready" or "limited"
  bool ready = false;
  std::string headline;
  std::string detail;
  std::optional<Json> snapshot;  // the current snapshot when "ready" or "limited"
};

struct RequestTextChange {
  std::string text;                                 // the request text to show
  std::optional<std::string> automatic_suggestion;  // the suggestion now in force
};

// "arena-profile:<n>".
std::string profile_scope_id(std::int64_t profile_number);
// The same for a value read from outside: a JSON whole number (a truth
// value or a float is none); DeckworksPresentationError "Arena profile ID
// must be an integer." otherwise.
std::string profile_scope_id(const Json& profile_number);

// One choice per row, in the rows' order.  A label shared by several
// profiles, compared with full case folding, gets " · Profile <n>".
std::vector<ProfileChoice> profile_choices(const std::vector<ArenaProfileRow>& rows);

// The definitions a collection import resolves Arena ids against: per card
// of the lookup whose key reads as a whole number, its name, logical card id
// (oracle_id), printing id (scryfall_id), set and collector number.  Cards
// from Arena's own database have no oracle or Scryfall id, so those stay
// absent.
CollectionDefinitions collection_definitions(const CardLookup& lookup);

// The profile's saved collection as the hub shows it.  A stored state that
// fails verification is "needs_attention" with the store's sentence, never
// ready.  Times show in `zone` (the device's when null).
CollectionStatus collection_status(const std::filesystem::path& data_root, std::string_view profile_id,
                                   const date::time_zone* zone = nullptr);

// "March 5, 2026 at 9:07:03 PM" in `zone` (the device's when null) for a
// stored ISO 8601 time with "Z" or an offset; any other text is shown as it
// is, with "T" as a blank and "Z" as " UTC".  Never fails.
std::string local_timestamp_display(std::string_view stored, const date::time_zone* zone = nullptr);

// The request text suggested for a Draft or Sealed pool; empty for other
// formats.
std::string limited_request_suggestion(std::string_view format_id);

// The request text after the player picks another format: a text the
// player has written stays theirs; a blank one, or the untouched automatic
// suggestion, becomes the new format's suggestion.
RequestTextChange request_text_after_format_change(std::string_view current_text,
                                                   const std::optional<std::string>& automatic_suggestion,
                                                   std::string_view new_format_id);

}  // namespace tovrin
