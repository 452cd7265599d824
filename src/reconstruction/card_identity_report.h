// Card identities: every card id (grpId) that occurs anywhere in a log,
// with the raw facts the log states about it (name id, types, colours,
// power, toughness, abilities), and how surely each is identified: by an
// explicit override, by the card index, by a unique match against the
// session's own deck, or not at all.
//
// The ids that the card index alone does not identify (overridden,
// inferred or unresolved) form the CardIdentityReport, which the parse
// writes as reports/unresolved_cards.json and passes to the database
// import.  Reads the parse's LogSnapshot once.
#pragma once

#include <filesystem>
#include <map>
#include <utility>

#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/log_snapshot.h"
#include "reconstruction/match_records.h"

namespace tovrin {

// Raw metadata records by card id: grpId, occurrences, then the observed
// fields (localization_name_id, card_types, subtypes, colors, power,
// toughness, abilities) in the order they were first seen.
using RawCardMetadata = std::map<long long, Json>;

RawCardMetadata collect_raw_metadata(const LogSnapshot& log);
RawCardMetadata collect_raw_metadata(const std::filesystem::path& log_path);

// The list of identity records (grpId, resolved_as, confidence, reason,
// source, identity_source, metadata) not identified by the card index
// alone, in ascending card id order.
using CardIdentityReport = Json;

struct CardIdentities {
  // Every card id seen, with its identity record.
  std::map<long long, Json> records;
  CardIdentityReport report = Json::array();
};

CardIdentities resolve_card_identities(const LogSnapshot& log, const CardIndex& cards, const LatestDeck& deck,
                                       const CardOverrides& overrides);
// The same from metadata collected already (collect_raw_metadata).
CardIdentities resolve_card_identities(const RawCardMetadata& metadata, const CardIndex& cards, const LatestDeck& deck,
                                       const CardOverrides& overrides);
// The same over a log file and an overrides file (read with
// load_overrides, whose errors propagate).
CardIdentities resolve_card_identities(const std::filesystem::path& log_path, const CardIndex& cards,
                                       const LatestDeck& deck, const std::filesystem::path& overrides_path);

// The identity record of one card id from its raw metadata.
Json identify_card(long long grp_id, const Json& metadata, const CardIndex& cards, const LatestDeck& deck,
                   const CardOverrides& overrides);

// Creates `folder` when needed and writes unresolved_cards.json.
void write_identity_reports(const CardIdentityReport& report, const std::filesystem::path& folder);

}  // namespace tovrin
