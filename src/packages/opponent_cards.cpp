/*
 * Builds, for each game, a summary of the cards seen under the opponent's name, and renders such
 * summaries as plain text. Sightings come from three places in a game, in this order: the
 * commander label, the recorded actions and the replay snapshots. They are grouped by trimmed,
 * case-folded card name, and each group is condensed into one card entry that keeps its sightings
 * as evidence. The text function works on the finished summaries alone and never goes back to the
 * games. Nothing is shared between games or calls.
 */
#include "packages/opponent_cards.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/unicode_text.h"

namespace tovrin {
namespace {

// Also stands in as the name to match: in a game without an opponent name, actions and objects
// count only if they carry this very text.
constexpr const char* UNKNOWN_OPPONENT = "Unknown opponent";
// The spaces are part of the separator, so a label such as "A // B" or "A/B" stays one name.
constexpr std::string_view PARTNER_SEPARATOR = " / ";

Json whole_number_or_null(const Json& value) {
  const auto number = json_whole_number(value);
  return number ? Json(*number) : Json(nullptr);
}

std::string confidence_or_observed(const Json& record) {
  const std::string confidence = member_text_or_empty(record, "confidence");
  return confidence.empty() ? "observed" : confidence;
}

// Sets all six keys every time, with null for what is unknown, because later steps read `arena_id`
// and `instance_id` by const operator[], which needs the key to exist. Callers add
// `classification` and `confidence`, and snapshot sightings also get `snapshot_index`.
Json observation(const std::string& card_name, Json arena_id, Json instance_id, const std::string& basis,
                 Json turn_number, const std::string& zone) {
  Json seen = Json::object();
  seen["card_name"] = card_name;
  seen["arena_id"] = std::move(arena_id);
  seen["instance_id"] = std::move(instance_id);
  seen["basis"] = basis;
  seen["turn_number"] = std::move(turn_number);
  seen["zone"] = zone;
  return seen;
}

// The names of a commander label: a partner pair "A / B" is two cards.
std::vector<std::string> commander_names(const std::string& label) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // For "A / B" the first pass finds the separator at 1, keeps "A" and moves to 4; the second
  // finds none, keeps "B" and ends. Empty pieces are dropped, so a label may yield no names.
  while (true) {
    const std::size_t at = label.find(PARTNER_SEPARATOR, start);
    std::string part = strip_white_space(label.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (!part.empty()) names.push_back(std::move(part));
    if (at == std::string::npos) break;
    start = at + PARTNER_SEPARATOR.size();
  }
  return names;
}

// The instances that any of the game's actions records as a token.
std::unordered_set<long long> token_instances(const Json& actions) {
  // One action marking an instance as a token is enough for the whole game, whatever other actions
  // say of it.
  std::unordered_set<long long> tokens;
  if (!actions.is_array()) return tokens;
  for (const Json& action : actions) {
    const Json& token = json_member(action, "is_token");
    const auto instance = json_whole_number(json_member(action, "instance_id"));
    if (instance && token.is_boolean() && token.get<bool>()) tokens.insert(*instance);
  }
  return tokens;
}

bool is_token(const Json& object, const std::unordered_set<long long>& tokens) {
  const Json& token = json_member(object, "is_token");
  // The object's own flag wins, even when it is false; the actions are consulted only if the
  // object has no boolean.
  if (token.is_boolean()) return token.get<bool>();
  const auto instance = json_whole_number(json_member(object, "instance_id"));
  return instance && tokens.contains(*instance);
}

std::vector<Json> game_sightings(const Json& game, const std::string& opponent) {
  std::vector<Json> sightings;
  const std::string commander = member_text_or_empty(game, "opponent_commander");
  if (!commander.empty()) {
    const std::vector<std::string> names = commander_names(commander);
    // One id cannot name both partners.
    const Json arena_id =
        names.size() == 1 ? whole_number_or_null(json_member(game, "opponent_commander_arena_id")) : Json();
    for (const std::string& name : names) {
      // Without an instance id or snapshot, a commander sighting never raises the count of copies.
      Json seen = observation(name, arena_id, nullptr, "identified commander", nullptr, "command");
      seen["classification"] = "commander";
      seen["confidence"] = "observed_public_identity";
      sightings.push_back(std::move(seen));
    }
  }
  const Json& actions = json_member(game, "actions");
  if (actions.is_array()) {
    for (const Json& action : actions) {
      // The comparison is exact, so a difference in case or spacing leaves the action out.
      if (!action.is_object() || member_text_or_empty(action, "actor_name") != opponent) continue;
      const std::string type = member_text_or_empty(action, "action_type");
      const std::string name = member_text_or_empty(action, "card_name");
      if (name.empty() || std::find(PUBLIC_ACTIONS.begin(), PUBLIC_ACTIONS.end(), type) == PUBLIC_ACTIONS.end())
        continue;
      Json seen = observation(name, whole_number_or_null(json_member(action, "arena_id")),
                              whole_number_or_null(json_member(action, "instance_id")), type,
                              whole_number_or_null(json_member(action, "turn_number")), "public action");
      seen["classification"] = "observed card";
      seen["confidence"] = confidence_or_observed(action);
      sightings.push_back(std::move(seen));
    }
  }
  const std::unordered_set<long long> tokens = token_instances(actions);
  const Json& snapshots = json_member(json_member(game, "replay"), "snapshots");
  if (!snapshots.is_array()) return sightings;
  for (std::size_t index = 0; index < snapshots.size(); ++index) {
    const Json& snapshot = snapshots[index];
    const Json& zones = json_member(snapshot, "zones");
    if (!zones.is_object()) continue;
    for (const auto& [zone, objects] : zones.items()) {
      // Names found in a hand or library are skipped even when they are resolved, as these zones
      // are not public.
      if (zone == "hand" || zone == "library" || !objects.is_array()) continue;
      for (const Json& object : objects) {
        // Control decides, not ownership: a card the opponent has taken over is listed, while one
        // of their own under another's control is not.
        if (!object.is_object() || member_text_or_empty(object, "controller") != opponent) continue;
        const std::string name = member_text_or_empty(object, "card_name");
        if (name.empty() || member_text_or_empty(object, "confidence") == "hidden_or_unresolved") continue;
        const std::string owner = member_text_or_empty(object, "owner");
        Json seen = observation(name, whole_number_or_null(json_member(object, "arena_id")),
                                whole_number_or_null(json_member(object, "instance_id")), "public zone observation",
                                whole_number_or_null(json_member(snapshot, "turn_number")), zone);
        // The position in the full list, so skipped snapshots still use up a number. It ties
        // together the objects that were visible at the same moment.
        seen["snapshot_index"] = index;
        // The token test comes first, so a token with another owner is still "token". A missing
        // owner is no evidence against ownership and gives "observed card".
        seen["classification"] = is_token(object, tokens)              ? "token"
                                 : !owner.empty() && owner != opponent ? "controlled_not_proven_owned"
                                                                       : "observed card";
        seen["confidence"] = confidence_or_observed(object);
        sightings.push_back(std::move(seen));
      }
    }
  }
  return sightings;
}

// Copies proven at once: the most distinct instances one snapshot shows.
long long minimum_distinct_copies(const std::vector<Json>& sightings) {
  // Instances are compared only within one snapshot. If one shows 101 and 102 and the next 102 and
  // 205, the result is 2, not 3, since 205 need not be a further copy.
  std::map<long long, std::set<long long>> by_snapshot;
  for (const Json& seen : sightings) {
    if (!seen.contains("snapshot_index")) continue;
    std::set<long long>& instances = by_snapshot[seen["snapshot_index"].get<long long>()];
    if (seen["instance_id"].is_number_integer()) instances.insert(seen["instance_id"].get<long long>());
  }
  // Starts at 1 because a group holds at least one sighting, even if it has no snapshot or
  // instance id.
  std::size_t most = 1;
  for (const auto& [index, instances] : by_snapshot) most = std::max(most, instances.size());
  return static_cast<long long>(most);
}

// Empties the sightings it is given: they are moved into `observations` at the end, so everything
// derived from them must be worked out before that.
Json observed_card(std::vector<Json>& sightings) {
  std::set<long long> arena_ids;
  std::set<std::string> classifications;
  std::string name;
  for (const Json& seen : sightings) {
    // Spellings in a group may differ in case; the first one shown wins, which favours the
    // commander label, then the actions.
    if (name.empty()) name = member_text_or_empty(seen, "card_name");
    if (seen["arena_id"].is_number_integer()) arena_ids.insert(seen["arena_id"].get<long long>());
    classifications.insert(member_text_or_empty(seen, "classification"));
  }
  Json card = Json::object();
  card["card_name"] = name;
  // A single id is given only when all known ids agree. With 10 and 20 it is null, and `arena_ids`
  // lists both in ascending order.
  card["arena_id"] = arena_ids.size() == 1 ? Json(*arena_ids.begin()) : Json(nullptr);
  card["arena_ids"] = Json(std::vector<long long>(arena_ids.begin(), arena_ids.end()));
  card["minimum_distinct_copies_observed"] = minimum_distinct_copies(sightings);
  card["sighting_count"] = sightings.size();
  card["classifications"] = Json(std::vector<std::string>(classifications.begin(), classifications.end()));
  card["observations"] = Json::array();
  for (Json& seen : sightings) card["observations"].push_back(std::move(seen));
  return card;
}

std::string id_or_unknown(const Json& value) {
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return "Unknown";
}

}  // namespace

Json observed_opponent_cards(const Json& games) {
  Json observed = Json::array();
  if (!games.is_array()) return observed;
  for (const Json& game : games) {
    std::string opponent = member_text_or_empty(game, "opponent_name");
    if (opponent.empty()) opponent = UNKNOWN_OPPONENT;
    std::map<std::string, std::vector<Json>> groups;  // by folded name, which orders them
    // Folding and trimming bring "Island" and "island " into one group, so they are not listed as
    // two cards.
    for (Json& seen : game_sightings(game, opponent))
      groups[case_folded(strip_white_space(member_text_or_empty(seen, "card_name")))].push_back(std::move(seen));
    Json cards = Json::array();
    for (auto& [folded, sightings] : groups) cards.push_back(observed_card(sightings));

    Json record = Json::object();
    record["game_id"] = json_member(game, "game_id");
    record["opponent_name"] = opponent;
    record["partial_list"] = true;
    record["limitation"] = OBSERVED_CARDS_LIMITATION;
    // Must be read before the next line moves the cards away.
    record["observed_card_count"] = cards.size();
    record["cards"] = std::move(cards);
    observed.push_back(std::move(record));
  }
  return observed;
}

std::string observed_opponent_cards_text(const Json& observed_games) {
  std::vector<std::string> lines = {"Observed Opponent Cards", "",
                                    "These are partial public observations, not complete opponent decklists.", ""};
  if (observed_games.is_array()) {
    for (const Json& game : observed_games) {
      lines.push_back("Game: " + id_or_unknown(json_member(game, "game_id")));
      const std::string opponent = member_text_or_empty(game, "opponent_name");
      lines.push_back("Opponent: " + (opponent.empty() ? std::string(UNKNOWN_OPPONENT) : opponent));
      const Json& cards = json_member(game, "cards");
      if (!cards.is_array() || cards.empty()) lines.push_back("- No identified public opponent cards were observed.");
      if (cards.is_array()) {
        for (const Json& card : cards) {
          const std::string name = member_text_or_empty(card, "card_name");
          // A missing or unusable count prints as 1, the least a listed card can prove.
          const auto copies = json_whole_number(json_member(card, "minimum_distinct_copies_observed"));
          std::string line =
              "- " + (name.empty() ? std::string("Unknown") : name) + " (" + std::to_string(copies.value_or(1)) + ")";
          const Json& classifications = json_member(card, "classifications");
          if (classifications.is_array() && !classifications.empty()) {
            // Gives lines such as "- Island (2) — observed card, token".
            std::string joined;
            for (const Json& classification : classifications)
              joined += (joined.empty() ? "" : ", ") +
                        (classification.is_string() ? classification.get<std::string>() : classification.dump());
            line += " \u2014 " + joined;
          }
          lines.push_back(std::move(line));
        }
      }
      lines.emplace_back();
    }
  }
  lines.push_back(
      "Count legend: the number in parentheses is the minimum distinct copies publicly observed, not sightings, "
      "registered deck quantity, or inferred copies.");
  std::string text;
  // Line breaks go between lines only, so the text ends without one.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
  return text;
}

}  // namespace tovrin
