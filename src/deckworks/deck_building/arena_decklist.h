// The text MTG Arena imports a deck from: every card of every zone under
// Arena's headings, names taken only from the local card references, never
// from the AI's words.  Built for a returned proposal that passed local
// validation, or for a selected deck revision.  Reads the record it is
// given and writes nothing; the proposal review and deck confirmation
// windows put the text on the clipboard.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace tovrin {

class ArenaDecklistError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Arena's heading of each zone, in the order the zones are written.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> ARENA_ZONE_HEADINGS = {{
    {"commanders", "Commander"},
    {"companions", "Companion"},
    {"mainboard", "Deck"},
    {"sideboard", "Sideboard"},
}};

// One proposal of an imported tovrin.ai_deck_proposal.  The caller offers it
// only for a proposal whose validation passed without blocking findings.
// Throws ArenaDecklistError.
std::string canonical_arena_proposal_decklist(const Json& proposal);

// A tovrin.selected_deck_revision, which must pass its contract and be
// "ready_to_build".  Throws ArenaDecklistError.
std::string canonical_arena_decklist(const Json& revision);

}  // namespace tovrin
