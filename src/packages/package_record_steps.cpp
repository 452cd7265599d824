#include "packages/package_record_steps.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string_view>

#include "common/unicode_text.h"

namespace tovrin {

namespace {

using Keys = std::initializer_list<std::string_view>;

const Keys GAME_PLAIN_FIELDS = {
    "action_evidence_schema", "analysis_mode", "arena_profile_id", "arena_profile_label", "base_deck_identifier",
    "deck_identifier", "deck_revision_fingerprint", "detail_evidence", "ending_type", "event_id",
    "final_life_totals", "format", "game_id", "import_id", "local_commander", "local_commander_arena_id",
    "local_mulligans", "local_went_first", "max_turn", "opponent_commander", "opponent_commander_arena_id",
    "opponent_name", "outcome", "player_name", "result_confidence", "result_reason", "revision_id",
    "session_game_number", "started_at"};
const Keys ACTION_FIELDS = {
    "action_type", "active_player", "active_seat_id", "actor_name", "actor_seat_id", "amount", "arena_id",
    "card_name", "combat_number", "confidence", "detail", "display_identity_source", "display_name", "evidence",
    "identity_basis", "instance_id", "is_token", "line", "object_type", "observed_card_types", "observed_power",
    "observed_subtypes", "observed_toughness", "official_identity_status", "phase", "phase_label", "sequence",
    "source_arena_id", "source_instance_id", "source_name", "step", "step_label", "target_arena_id",
    "target_instance_id", "target_name", "timestamp_local", "turn_number"};
const Keys REPLAY_ZONES = {"battlefield", "command", "exile", "graveyard", "hand", "library", "stack"};
const Keys REPLAY_OBJECT_FIELDS = {
    "active_modifiers", "arena_id", "base_power", "base_toughness", "card_name", "confidence", "controller",
    "counters", "display_identity_source", "display_name", "effective_power", "effective_toughness", "instance_id",
    "is_token", "keyword_changes", "modifier_application", "observed_card_types", "observed_power",
    "observed_subtypes", "observed_toughness", "official_identity_status", "owner", "value_provenance", "zone"};
const Keys INTEGRITY_DIAGNOSTIC_FIELDS = {"classification",       "evidence_class",  "game_state_id",
                                          "limitation",           "line",            "missing_predecessor_state_id",
                                          "replacement_state_id", "rollback_target_state_id"};
const Keys NOTE_PLAIN_FIELDS = {
    "ai_attribution_instruction", "arena_profile_id", "associated_after_parse", "association_confidence",
    "association_hint", "association_method", "association_status", "created_at", "deck_identifier",
    "deck_identity_status", "evidence_status", "game_id", "include_in_export", "note_id", "note_type",
    "session_game_number", "source", "text", "timestamp", "turn_number", "updated_at"};
const Keys NOTE_CONTEXT_FIELDS = {"arena_profile_id", "arena_profile_label", "deck_identifier",
                                  "deck_revision_fingerprint", "event_id", "format", "game_id", "opponent_name",
                                  "outcome", "revision_id", "session_game_number", "started_at"};
const Keys COACHING_SECTIONS = {"turning_points",         "mistakes",       "review_opportunities", "successful_decisions",
                                "questionable_decisions", "player_context", "lessons"};
const Keys COACHING_ITEM_PLAIN_FIELDS = {
    "alternative", "answer_assessment", "assessment", "basis", "card", "category", "classification",
    "commander_context", "confidence", "decision_category", "direct_observation", "evidence_class",
    "evidence_lines", "evidence_relationship", "inferred_strategic_impact", "lesson", "line", "missed_lethal_status",
    "note_id", "observed", "phase", "player_feedback", "player_note_text", "potential_result", "review_language",
    "title", "turn_number", "uncertainty"};
const Keys EVIDENCE_FIELDS = {"conflicting_evidence", "evidence_class", "limitations", "score_meaning",
                              "scoring_method",       "support_band",   "support_score", "supporting_evidence"};
const Keys GAME_SUMMARY_FIELDS = {"player", "opponent", "result", "turns", "primary_win_condition",
                                  "win_condition_attribution"};
const Keys METHODOLOGY_FIELDS = {"missed_lethal", "language"};
const Keys GAME_QUALITY_FIELDS = {"card_performance_weight", "classification", "coaching_eligibility",
                                  "confidence",              "evidence",       "matchup_weight",
                                  "replay_recommended",      "strategic_weight", "uncertainty"};
const Keys DECK_PLAIN_FIELDS = {"colors",  "commander", "display_name", "events", "format", "formats",
                                "identifier", "improvement", "limited_gameplay", "matchups", "overall", "recent",
                                "replacement_candidates", "selected_game_scope", "top_cards", "trend"};
const Keys REVISION_PLAIN_FIELDS = {"fingerprint", "revision_date", "revision_id", "source"};
const Keys DECK_SECTIONS = {"command_zone", "main_deck", "sideboard", "companions"};
const Keys CARD_PLAIN_FIELDS = {"arena_id", "collector_number", "defense", "keywords", "layout", "loyalty",
                                "mana_cost", "name", "oracle_text", "power", "provenance", "quantity", "set",
                                "source", "toughness", "type_line"};
const Keys CARD_FACE_FIELDS = {"color_indicator", "colors", "defense", "keywords", "loyalty", "mana_cost",
                               "name", "oracle_text", "power", "toughness", "type_line"};
const Keys DEFINITION_FIELDS = {"name",    "mana_cost", "type_line", "oracle_text", "keywords", "power", "toughness",
                                "loyalty", "defense",   "layout",    "source",      "set",      "collector_number"};

// Present-key rule, or with `non_null` only the keys whose value is set.
void copy_keys(const Json& source, Json& target, Keys keys, bool non_null = false) {
  if (!source.is_object()) return;
  for (std::string_view key : keys) {
    auto found = source.find(key);
    if (found == source.end() || (non_null && found->is_null())) continue;
    target[std::string(key)] = *found;
  }
}

Json pick(const Json& source, Keys keys, bool non_null = false) {
  Json target = Json::object();
  copy_keys(source, target, keys, non_null);
  return target;
}

// Each map element of a list by `project`; other elements are dropped.
template <typename Project>
Json each(const Json& list, Project project) {
  Json result = Json::array();
  if (list.is_array())
    for (const Json& item : list)
      if (item.is_object()) result.push_back(project(item));
  return result;
}

Json project_actions(const Json& actions) {
  return each(actions, [](const Json& action) { return pick(action, ACTION_FIELDS); });
}

Json project_faces(const Json& card) {
  return each(json_member(card, "faces"), [](const Json& face) { return pick(face, CARD_FACE_FIELDS, true); });
}

Json project_replay(const Json& replay) {
  Json result = Json::object();
  result["snapshots"] = each(json_member(replay, "snapshots"), [](const Json& snapshot) {
    Json projected = pick(snapshot, {"turn_number", "label", "life_confidence"});
    if (const Json& life = json_member(snapshot, "life"); life.is_object()) projected["life"] = pick(life, {"local", "opponent"});
    if (const Json& zones = json_member(snapshot, "zones"); zones.is_object()) {
      Json kept = Json::object();
      for (const auto& [name, objects] : zones.items())
        if (objects.is_array() && std::find(REPLAY_ZONES.begin(), REPLAY_ZONES.end(), name) != REPLAY_ZONES.end())
          kept[name] = each(objects, [](const Json& object) { return pick(object, REPLAY_OBJECT_FIELDS); });
      projected["zones"] = std::move(kept);
    }
    projected["events"] = project_actions(json_member(snapshot, "events"));
    return projected;
  });
  Json limitations = Json::array();
  if (const Json& source = json_member(replay, "limitations"); source.is_array())
    for (const Json& item : source) limitations.push_back(item.is_string() ? item : Json(item.dump()));
  result["limitations"] = std::move(limitations);
  return result;
}

Json project_coaching(const Json& coaching) {
  Json result = Json::object();
  for (std::string_view section : COACHING_SECTIONS)
    result[std::string(section)] = each(json_member(coaching, section), [](const Json& item) {
      Json projected = pick(item, COACHING_ITEM_PLAIN_FIELDS);
      if (const Json& evidence = json_member(item, "evidence"); evidence.is_object())
        projected["evidence"] = pick(evidence, EVIDENCE_FIELDS);
      return projected;
    });
  if (const Json& summary = json_member(coaching, "game_summary"); summary.is_object())
    result["game_summary"] = pick(summary, GAME_SUMMARY_FIELDS);
  if (const Json& methodology = json_member(coaching, "methodology"); methodology.is_object())
    result["methodology"] = pick(methodology, METHODOLOGY_FIELDS);
  return result;
}

Json note_projection(const Json& note) {
  Json result = pick(note, NOTE_PLAIN_FIELDS);
  if (const Json& context = json_member(note, "game_context"); context.is_object())
    result["game_context"] = pick(context, NOTE_CONTEXT_FIELDS);
  return result;
}

Json game_projection(const Json& game) {
  Json result = pick(game, GAME_PLAIN_FIELDS);
  result["actions"] = project_actions(json_member(game, "actions"));
  if (const Json& replay = json_member(game, "replay"); replay.is_object()) result["replay"] = project_replay(replay);
  if (game.contains("player_notes")) result["player_notes"] = each(game["player_notes"], note_projection);
  if (game.contains("integrity_diagnostics"))
    result["integrity_diagnostics"] = each(game["integrity_diagnostics"], [](const Json& diagnostic) {
      return pick(diagnostic, INTEGRITY_DIAGNOSTIC_FIELDS);
    });
  if (const Json& coaching = json_member(game, "coaching"); coaching.is_object())
    result["coaching"] = project_coaching(coaching);
  if (const Json& quality = json_member(game, "game_quality"); quality.is_object())
    result["game_quality"] = pick(quality, GAME_QUALITY_FIELDS);
  return result;
}

Json revision_projection(const Json& revision) {
  Json result = pick(revision, REVISION_PLAIN_FIELDS);
  Json deck = Json::object();
  const Json& source = json_member(revision, "deck");
  for (std::string_view section : DECK_SECTIONS) {
    const Json& cards = json_member(source, section);
    if (!cards.is_array() || cards.empty()) continue;
    deck[std::string(section)] = each(cards, [](const Json& card) {
      Json projected = pick(card, CARD_PLAIN_FIELDS, true);
      if (const Json& faces = json_member(card, "faces"); faces.is_array() && !faces.empty())
        projected["faces"] = project_faces(card);
      return projected;
    });
  }
  result["deck"] = std::move(deck);
  return result;
}

Json deck_projection(const Json& deck) {
  Json result = pick(deck, DECK_PLAIN_FIELDS);
  result["deck_revisions"] = each(json_member(deck, "deck_revisions"), revision_projection);
  return result;
}

std::optional<long long> whole_id(const Json& value) {
  auto number = json_whole_number(value);
  if (number && *number > 0) return number;
  return std::nullopt;
}

// Tokens Arena left without an official identity are never looked up.
struct TokenProtection {
  std::set<long long> instances, arena_ids;
};

TokenProtection token_protection(const Json& game) {
  TokenProtection protection;
  std::set<long long> verified;
  for (const Json& action : json_member(game, "actions")) {
    if (json_member(action, "is_token") != true) continue;
    const Json& status = json_member(action, "official_identity_status");
    auto id = json_whole_number(json_member(action, "arena_id"));
    if (status == "unknown") {
      if (auto instance = json_whole_number(json_member(action, "instance_id"))) protection.instances.insert(*instance);
      if (id) protection.arena_ids.insert(*id);
    } else if (status == "verified" && id) {
      verified.insert(*id);
    }
  }
  for (long long id : verified) protection.arena_ids.erase(id);
  return protection;
}

std::set<long long> candidate_ids(const Json& games, const Json& deck) {
  std::set<long long> ids;
  if (games.is_array())
    for (const Json& game : games) {
      const TokenProtection protection = token_protection(game);
      auto add = [&](const Json& id_value, const Json& instance_value) {
        auto id = whole_id(id_value);
        if (!id || protection.arena_ids.count(*id)) return;
        if (auto instance = json_whole_number(instance_value); instance && protection.instances.count(*instance)) return;
        ids.insert(*id);
      };
      add(json_member(game, "local_commander_arena_id"), Json());
      add(json_member(game, "opponent_commander_arena_id"), Json());
      for (const Json& action : json_member(game, "actions")) {
        add(json_member(action, "arena_id"), json_member(action, "instance_id"));
        add(json_member(action, "target_arena_id"), json_member(action, "target_instance_id"));
        add(json_member(action, "source_arena_id"), json_member(action, "source_instance_id"));
      }
      for (const Json& snapshot : json_member(json_member(game, "replay"), "snapshots"))
        if (const Json& zones = json_member(snapshot, "zones"); zones.is_object())
          for (const auto& [zone, objects] : zones.items())
            if (zone != "library" && objects.is_array())
              for (const Json& object : objects) add(json_member(object, "arena_id"), json_member(object, "instance_id"));
    }
  for (const Json& revision : json_member(deck, "deck_revisions"))
    for (std::string_view section : DECK_SECTIONS)
      for (const Json& card : json_member(json_member(revision, "deck"), section))
        if (auto id = whole_id(json_member(card, "arena_id"))) ids.insert(*id);
  return ids;
}

std::string provenance_text(const Json& value, const char* fallback) {
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  if (value.is_null() || (value.is_string())) return fallback;
  return value.dump();
}

Json card_definition(long long arena_id, const Json& card, const Json& metadata) {
  Json definition = Json::object();
  definition["arena_id"] = arena_id;
  copy_keys(card, definition, DEFINITION_FIELDS, true);
  if (const Json& faces = json_member(card, "faces"); faces.is_array() && !faces.empty())
    definition["faces"] = project_faces(card);
  definition["definition_provenance"] = {
      {"source", provenance_text(json_member(card, "source"), "validated_local_lookup")},
      {"lookup_source_sha256", provenance_text(json_member(metadata, "source_sha256"), "Unknown")},
      {"lookup_updated_at", provenance_text(json_member(metadata, "updated_at"), "Unknown")}};
  return definition;
}

Json definitions(const Json& games, const CardLookup& lookup, const Json& deck) {
  std::map<std::string, Json> by_name;
  for (long long id : candidate_ids(games, deck)) {
    const Json* record = lookup.get(id);
    if (!record || !record->is_object()) continue;
    const Json& name = json_member(*record, "name");
    const std::string key = name.is_string() ? case_folded(strip_white_space(name.get<std::string>())) : std::to_string(id);
    by_name[key] = card_definition(id, *record, lookup.metadata());
  }
  std::vector<std::pair<std::string, Json>> sorted(by_name.begin(), by_name.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second["arena_id"].template get<long long>() < b.second["arena_id"].template get<long long>();
  });
  Json list = Json::array();
  for (auto& [key, definition] : sorted) list.push_back(std::move(definition));
  return list;
}

}  // namespace

const PackageRecordSteps& package_record_steps() {
  static const PackageRecordSteps steps{
      game_projection,
      note_projection,
      deck_projection,
      revision_projection,
      candidate_ids,
      [](Json&, Json&, const CardLookup&) {},
      definitions,
      [](const Json&) { return Json::array(); },
      [](const Json&) { return std::string("No opponent cards were publicly identified in the selected games.\n"); },
      [](Json&, const Json&) {},
  };
  return steps;
}

}  // namespace tovrin
