// Local validation of a returned deck proposal: card identity, copies owned
// and missing, deck construction, format legality, wildcard crafts against
// the player's stated budget, and whether the briefing draft cites only
// cards of the proposed deck, all recalculated from what the caller hands
// over (the proposal, the collection snapshot and the build request it
// answers, and the package's card facts and format rules).  Looks nothing
// up, reads no file and contacts nothing; a fact that is missing or not
// current makes the answer "unknown", never a guess.  Builds one
// tovrin.deck_validation_result record per proposal, in memory.  The answer
// import calls it once per proposal; the selection keeps the result's id.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"

namespace tovrin {

// The inputs do not form one exact decision.  What is wrong with the
// proposal itself is never an error but a finding of the result.
class DeckLocalValidationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A card quantity as zone entries, pools and claims write it: a JSON whole
// number from 1 to 2^63-1.  Booleans, floats (1.0 and 1e30 included),
// texts and numbers beyond 64 bits are none.
std::optional<std::int64_t> positive_quantity(const Json& value);

// Validates one proposal (an element of a tovrin.ai_deck_proposal's
// `proposals`) of the proposal set `proposal_set_id`.  `card_facts` maps
// card keys to facts and `format_rules` is the rules record, both from the
// package's FactProjection.  Without `validation_id` a new UUID is drawn,
// without `created_at_utc` the current time is used.  Throws
// DeckLocalValidationError for inputs that do not belong together, and
// ContractValidationError unchanged for a snapshot or request that breaks
// its contract.
Json validate_deck_proposal_locally(const Json& proposal, const std::string& proposal_set_id, const Json& snapshot,
                                    const Json& request, const Json& card_facts, const Json& format_rules,
                                    const std::optional<std::string>& validation_id = std::nullopt,
                                    const std::optional<std::string>& created_at_utc = std::nullopt);

// The crafts that two or more validations of one request share, and all of
// them together: {evidence_label, profile_id, snapshot_id, format_id,
// source_validation_ids, proposal_count, shared_crafts,
// combined_unique_crafts}.  Throws DeckLocalValidationError for fewer than
// two results, results of other profiles, snapshots or formats, repeated
// subjects or conflicting rarities.
Json calculate_proposal_craft_overlap(const std::vector<Json>& validations);

}  // namespace tovrin
