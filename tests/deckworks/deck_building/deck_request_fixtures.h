// What the deck-building tests start from: the contract fixtures' snapshot
// and revision, fixed ids, and the request input a test changes one field
// of.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "state/contract_fixtures.h"

namespace tovrin::deck_request_fixtures {

using contract_fixtures::PROFILE_ID;
using contract_fixtures::REVISION_ID;
using contract_fixtures::SNAPSHOT_ID;
inline const std::string CREATED_AT = "2026-03-22T12:32:00Z";
inline const std::vector<std::string> DRAWN_IDS = {"d1d1d1d1-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
                                                   "d2d2d2d2-bbbb-4bbb-8bbb-bbbbbbbbbbbb",
                                                   "d3d3d3d3-cccc-4ccc-8ccc-cccccccccccc"};

inline Json snapshot() { return contract_fixtures::collection_snapshot(); }

inline Json revision(const std::string& profile_id = PROFILE_ID) {
  Json record = contract_fixtures::selected_deck_revision();
  record["profile_id"] = profile_id;
  return record;
}

// Hands out `ids` in order, then more fresh-looking ones.
inline IdFactory fixed_ids(std::vector<std::string> ids = DRAWN_IDS) {
  auto next = std::make_shared<std::size_t>(0);
  return [ids = std::move(ids), next]() {
    const std::size_t index = (*next)++;
    if (index < ids.size()) return ids[index];
    return "dddddddd-dddd-4ddd-8ddd-" + std::string(12 - std::to_string(index).size(), '0') + std::to_string(index);
  };
}

inline BuildRequestInput describe_input() {
  BuildRequestInput input;
  input.snapshot = snapshot();
  input.build_path = "describe_deck";
  input.format_id = "historic";
  input.play_mode = "best_of_three";
  input.player_request_text = "  A red aggro deck  ";
  input.requested_outcomes = {"no_crafts", "within_budget"};
  input.created_at_utc = CREATED_AT;
  input.new_id = fixed_ids();
  return input;
}

inline BuildRequestInput reference_input(const std::string& format_id, const std::string& text) {
  BuildRequestInput input = describe_input();
  input.build_path = "use_reference_deck";
  input.format_id = format_id;
  input.play_mode = "best_of_one";
  input.reference_text = text;
  return input;
}

}  // namespace tovrin::deck_request_fixtures
