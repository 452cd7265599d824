// The check of a set of deck-building records against each other: every
// record passes its own contract, no id is used twice, every source record
// is known and belongs to the same profile, and the revisions, briefings,
// validation results and debriefs name each other consistently.  Reads the
// records and a map of outside records (a sharing preview, a game record, a
// record not supplied) to the profile that owns each; writes nothing.  Deck
// building calls it before it trusts a chain of records as one deck's story.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>

#include "common/json.h"

namespace tovrin {

// Outside record id (a UUID text) -> the id of the profile that owns it,
// none for a record that belongs to no profile.
using ExternalProfiles = std::map<std::string, std::optional<std::string>>;

// Returns when the set is consistent; otherwise raises
// ContractValidationError for the first fault, with paths "$[<index>]"
// naming a record's place in `records` (a record's own contract fault keeps
// its own path from "$").  Unknown references always fail.
void validate_profile_lineage(std::span<const Json> records, const ExternalProfiles& external_profiles = {});

}  // namespace tovrin
