/*
 * Builds a game record seeded with marker strings and supplies the means to show which of them, or
 * which unexpected keys, survive in an output. The record can be taken raw or after annotation,
 * and a text search counts markers in any serialized result. For structure, one function fills a
 * table of permitted keys per object path, and a recursive walker compares a JSON value with that
 * table. The two agree only through the spelling of paths, so the table must be filled before the
 * walk and both must write list elements and zone names alike.
 */
#include "support/privacy_canary.h"

namespace tovrin::testing {

Json canary_game() {
  return Json::parse(R"({
    "game_id": "g1", "match_id": "CANARY-match_id", "ended_at": "CANARY-ended_at",
    "completion_status": "CANARY-completion_status", "companion_path": "CANARY-companion_path",
    "turn_presentation_schema": "CANARY-turn_presentation_schema",
    "turn_presentations": [{"readable_turn_summary": "CANARY-turn_presentations"}],
    "deck_identifier": "Deck_A", "player_name": "Me", "opponent_name": "Rival", "analysis_mode": "tracked",
    "local_mulligans": 0, "unknown_game_key": {"nested": "CANARY-unknown_game_key"},
    "actions": [{"sequence": 1, "line": 4, "turn_number": 1, "action_type": "spell_cast", "actor_name": "Me",
                 "card_name": "Lightning Bolt", "arena_id": 100, "extra_action_key": "CANARY-extra_action_key"}],
    "replay": {"snapshots": [{"turn_number": 1, "label": "Turn 1", "life_confidence": "high",
                              "hidden_snapshot_key": "CANARY-snapshot",
                              "life": {"local": 20, "opponent": 17, "history": "CANARY-life"},
                              "zones": {"battlefield": [{"card_name": "Mountain", "controller": "Me",
                                                         "image": "CANARY-replay_object"}],
                                        "revealed_hand": [{"card_name": "CANARY-revealed_hand"}],
                                        "hand": "CANARY-zone_not_a_list"},
                              "events": [{"sequence": 1, "raw_message": "CANARY-event"}]}],
               "limitations": ["partial"], "replay_cache": "CANARY-replay_cache"},
    "integrity_diagnostics": [{"line": 2, "classification": "rollback", "raw_state": "CANARY-diagnostic"}],
    "coaching": {"game_id": "CANARY-coaching_game_id",
                 "mistakes": [{"category": "missed_attack", "turn_number": 1, "title": "Attack", "evidence_lines": [4],
                               "confidence": "medium", "debug": "CANARY-coaching_item"}],
                 "game_summary": {"player": "Me", "turns": 1, "raw": "CANARY-game_summary"},
                 "methodology": {"language": "plain", "internal": "CANARY-methodology"},
                 "internal_notes": "CANARY-coaching_key"},
    "game_quality": {"classification": "standard", "debug": "CANARY-game_quality"},
    "player_notes": [
      {"note_id": "shared", "note_type": "observation", "text": "Shared note", "include_in_export": true,
       "association_history": [{"reason": "CANARY-association_history"}],
       "association_history_recovery": "CANARY-association_history_recovery",
       "game_context": {"opponent_name": "Rival", "companion_path": "CANARY-game_context"}},
      {"note_id": "local", "note_type": "possible_mistake", "text": "CANARY-local_only_note_text",
       "include_in_export": false}]
  })");
}

Json annotated_canary_game() {
  // The annotation works in place on a list of games, hence the one-element array that is
  // unwrapped again below.
  Json games = Json::array({canary_game()});
  annotate_coaching_games(games);
  return games[0];
}

std::size_t occurrences(const std::string& text, const std::string& marker) {
  std::size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++count;
  return count;
}

void add_game_keys(AllowedKeys& allowed, const std::string& prefix, std::set<std::string> game_keys) {
  // Assignment replaces an earlier rule for the same path; keys from two calls with one prefix are
  // not merged.
  allowed[prefix] = std::move(game_keys);
  allowed[prefix + ".actions[]"] = key_set(ACTION_FIELDS);
  allowed[prefix + ".replay"] = {"snapshots", "limitations"};
  allowed[prefix + ".replay.snapshots[]"] = {"turn_number", "label", "life_confidence", "life", "zones", "events"};
  allowed[prefix + ".replay.snapshots[].life"] = {"local", "opponent"};
  allowed[prefix + ".replay.snapshots[].zones"] = key_set(REPLAY_ZONES);
  allowed[prefix + ".replay.snapshots[].zones.*[]"] = key_set(REPLAY_OBJECT_FIELDS);
  allowed[prefix + ".replay.snapshots[].events[]"] = key_set(ACTION_FIELDS);
  allowed[prefix + ".integrity_diagnostics[]"] = key_set(INTEGRITY_DIAGNOSTIC_FIELDS);
  allowed[prefix + ".player_notes[]"] = key_set(NOTE_FIELDS);
  allowed[prefix + ".player_notes[].game_context"] = key_set(NOTE_CONTEXT_FIELDS);
  std::set<std::string> coaching = key_set(COACHING_SECTIONS);
  // These two are single objects with rules of their own below, while the sections looped over
  // next are lists.
  coaching.insert({"game_summary", "methodology"});
  allowed[prefix + ".coaching"] = coaching;
  for (const auto section : COACHING_SECTIONS) {
    const std::string items = prefix + ".coaching." + std::string(section) + "[]";
    allowed[items] = key_set(COACHING_ITEM_FIELDS);
    allowed[items + ".evidence"] = key_set(EVIDENCE_FIELDS);
  }
  allowed[prefix + ".coaching.game_summary"] = key_set(GAME_SUMMARY_FIELDS);
  allowed[prefix + ".coaching.methodology"] = key_set(METHODOLOGY_FIELDS);
  allowed[prefix + ".game_quality"] = key_set(GAME_QUALITY_FIELDS);
  // The groups key is permitted but its elements get no rule, so the walker does not look inside
  // them.
  allowed[prefix + ".turn_presentations[]"] = {"turn_number", "readable_turn_summary", "exact_turn_evidence",
                                               "exact_turn_evidence_groups"};
  allowed[prefix + ".turn_presentations[].exact_turn_evidence[]"] = key_set(ACTION_FIELDS);
}

void stray_keys(const Json& value, const std::string& path, const std::string& root, const AllowedKeys& allowed,
                std::vector<std::string>& strays, std::size_t& checked) {
  // An array adds "[]" to the path and is not counted itself; its elements all share one rule.
  if (value.is_array()) {
    for (const Json& element : value) stray_keys(element, path + "[]", root, allowed, strays, checked);
    return;
  }
  if (!value.is_object()) return;
  // `root` only selects the rule of the top object. Child paths grow from the empty path, so
  // "games" holding a list leads to ".games[]".
  const auto rule = allowed.find(path.empty() ? root : path);
  // Without a rule the whole subtree is skipped, even where a deeper path has one.
  if (rule == allowed.end()) return;
  // A caller can use this count to tell a walk without strays from one that matched no rule at
  // all.
  ++checked;
  for (const auto& [key, child] : value.items()) {
    if (!rule->second.contains(key)) strays.push_back(path + "." + key);
    // The zone's real name is checked above before "*" replaces it, so "battlefield" continues as
    // ".zones.*" and its cards meet the shared ".zones.*[]" rule.
    const bool zone = path.ends_with(".zones");
    stray_keys(child, path + "." + (zone ? std::string("*") : key), root, allowed, strays, checked);
  }
}

}  // namespace tovrin::testing
