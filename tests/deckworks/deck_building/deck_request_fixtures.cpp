/*
 * Provides the snapshot, revision, ids and request inputs that tests adjust. The reference input
 * is built on the describe input, so a change to the latter reaches both.
 */
#include "deckworks/deck_building/deck_request_fixtures.h"

namespace tovrin::deck_request_fixtures {

Json snapshot() { return contract_fixtures::collection_snapshot(); }

Json revision(const std::string& profile_id) {
  Json record = contract_fixtures::selected_deck_revision();
  record["profile_id"] = profile_id;
  return record;
}

IdFactory fixed_ids(std::vector<std::string> ids) {
  // The shared counter lets copies of the factory continue one sequence instead of each
  // restarting, and lets the non-mutable lambda advance it.
  auto next = std::make_shared<std::size_t>(0);
  return [ids = std::move(ids), next]() {
    const std::size_t index = (*next)++;
    if (index < ids.size()) return ids[index];
    // Zero padding keeps the last group at 12 digits: with three ids given, the fourth call has
    // index 3 and ends in 000000000003.
    return "dddddddd-dddd-4ddd-8ddd-" + std::string(12 - std::to_string(index).size(), '0') + std::to_string(index);
  };
}

BuildRequestInput describe_input() {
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

BuildRequestInput reference_input(const std::string& format_id, const std::string& text) {
  BuildRequestInput input = describe_input();
  input.build_path = "use_reference_deck";
  input.format_id = format_id;
  input.play_mode = "best_of_one";
  input.reference_text = text;
  return input;
}

}  // namespace tovrin::deck_request_fixtures
