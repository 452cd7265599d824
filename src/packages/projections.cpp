#include "packages/projections.h"

#include <algorithm>
#include <span>

#include "state/note_store.h"

namespace tovrin {
namespace {

using KeyList = std::span<const std::string_view>;

enum class CopyRule { present_key, non_null };

bool listed(KeyList keys, std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

// The copies below append their members without looking for the key
// first: a source's keys, and the keys of a list, are each there once, and
// the lookup made copying a record cost the square of its width.
void append_member(Json& out, std::string_view key, const Json& value) {
  out.get_ref<Json::object_t&>().emplace_back(std::string(key), value);
}

// The listed keys of `source` in the source's own order, except those in
// `own_rules` (the caller writes them).
Json copy_listed(const Json& source, KeyList keys, CopyRule rule, KeyList own_rules = {}) {
  Json out = Json::object();
  if (!source.is_object()) return out;
  out.get_ref<Json::object_t&>().reserve(std::min(source.size(), keys.size()));
  for (const auto& [key, value] : source.items()) {
    if (!listed(keys, key) || listed(own_rules, key)) continue;
    if (rule == CopyRule::non_null && value.is_null()) continue;
    append_member(out, key, value);
  }
  return out;
}

// The listed keys in the list's order (for records whose order is fixed).
Json copy_in_order(const Json& source, KeyList keys) {
  Json out = Json::object();
  for (const std::string_view key : keys) {
    const auto found = source.find(key);
    if (found != source.end()) append_member(out, key, *found);
  }
  return out;
}

// Each map element of a list projected; absent, null or not a list: none.
template <typename Projection>
Json project_records(const Json& list, Projection project) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const Json& element : list)
    if (element.is_object()) out.push_back(project(element));
  return out;
}

Json project_action(const Json& action) { return copy_listed(action, ACTION_FIELDS, CopyRule::present_key); }

Json project_actions(const Json& actions) { return project_records(actions, project_action); }

Json limitation_text(const Json& value) { return value.is_string() ? value : Json(plain_json(value, false)); }

Json project_snapshot(const Json& snapshot) {
  Json out = copy_in_order(snapshot, std::array<std::string_view, 3>{"turn_number", "label", "life_confidence"});
  const Json& life = json_member(snapshot, "life");
  if (life.is_object()) out["life"] = copy_in_order(life, std::array<std::string_view, 2>{"local", "opponent"});
  const Json& zones = json_member(snapshot, "zones");
  if (zones.is_object()) {
    Json kept = Json::object();
    for (const auto& [name, objects] : zones.items()) {
      const bool kept_zone = std::find(REPLAY_ZONES.begin(), REPLAY_ZONES.end(), name) != REPLAY_ZONES.end();
      if (!kept_zone || !objects.is_array()) continue;
      kept[name] = project_records(objects, [](const Json& object) {
        return copy_listed(object, REPLAY_OBJECT_FIELDS, CopyRule::present_key);
      });
    }
    out["zones"] = std::move(kept);
  }
  out["events"] = project_actions(json_member(snapshot, "events"));
  return out;
}

Json project_replay(const Json& replay) {
  Json out = Json::object();
  out["snapshots"] = project_records(json_member(replay, "snapshots"), project_snapshot);
  Json limitations = Json::array();
  const Json& source = json_member(replay, "limitations");
  if (source.is_array())
    for (const Json& limitation : source) limitations.push_back(limitation_text(limitation));
  out["limitations"] = std::move(limitations);
  return out;
}

Json project_coaching_item(const Json& item) {
  Json out = copy_listed(item, COACHING_ITEM_FIELDS, CopyRule::present_key, std::array<std::string_view, 1>{"evidence"});
  const Json& evidence = json_member(item, "evidence");
  if (evidence.is_object()) out["evidence"] = copy_listed(evidence, EVIDENCE_FIELDS, CopyRule::present_key);
  return out;
}

Json project_coaching(const Json& coaching) {
  Json out = Json::object();
  for (const std::string_view section : COACHING_SECTIONS)
    out[std::string(section)] = project_records(json_member(coaching, section), project_coaching_item);
  const Json& summary = json_member(coaching, "game_summary");
  if (summary.is_object()) out["game_summary"] = copy_in_order(summary, GAME_SUMMARY_FIELDS);
  const Json& methodology = json_member(coaching, "methodology");
  if (methodology.is_object()) out["methodology"] = copy_in_order(methodology, METHODOLOGY_FIELDS);
  return out;
}

Json project_face(const Json& face) { return copy_listed(face, CARD_FACE_FIELDS, CopyRule::non_null); }

bool non_empty_list(const Json& value) { return value.is_array() && !value.empty(); }

Json project_revision_card(const Json& card) {
  Json out = copy_listed(card, CARD_FIELDS, CopyRule::non_null, std::array<std::string_view, 1>{"faces"});
  const Json& faces = json_member(card, "faces");
  if (non_empty_list(faces)) out["faces"] = project_records(faces, project_face);
  return out;
}

// A text value, or `fallback` when it is absent, null or empty.
Json text_or_default(const Json& value, const char* fallback) {
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return fallback;
  return value.is_string() ? value : Json(plain_json(value, false));
}

constexpr std::array<std::string_view, 6> GAME_OWN_RULES = {"actions", "replay", "player_notes",
                                                            "integrity_diagnostics", "coaching", "game_quality"};

}  // namespace

Json project_game(const Json& game) {
  Json out = copy_listed(game, GAME_FIELDS, CopyRule::present_key, GAME_OWN_RULES);
  out["actions"] = project_actions(json_member(game, "actions"));
  const Json& replay = json_member(game, "replay");
  if (replay.is_object()) out["replay"] = project_replay(replay);
  if (game.is_object() && game.contains("player_notes"))
    out["player_notes"] = project_records(game["player_notes"], project_note);
  if (game.is_object() && game.contains("integrity_diagnostics")) {
    out["integrity_diagnostics"] = project_records(game["integrity_diagnostics"], [](const Json& diagnostic) {
      return copy_listed(diagnostic, INTEGRITY_DIAGNOSTIC_FIELDS, CopyRule::present_key);
    });
  }
  const Json& coaching = json_member(game, "coaching");
  if (coaching.is_object()) out["coaching"] = project_coaching(coaching);
  const Json& quality = json_member(game, "game_quality");
  if (quality.is_object()) out["game_quality"] = copy_listed(quality, GAME_QUALITY_FIELDS, CopyRule::present_key);
  return out;
}

Json project_deck(const Json& deck) {
  Json out = copy_listed(deck, DECK_FIELDS, CopyRule::present_key, std::array<std::string_view, 1>{"deck_revisions"});
  out["deck_revisions"] = project_records(json_member(deck, "deck_revisions"), project_revision);
  return out;
}

Json project_revision(const Json& revision) {
  Json out = copy_listed(revision, REVISION_FIELDS, CopyRule::present_key, std::array<std::string_view, 1>{"deck"});
  Json sections = Json::object();
  const Json& deck = json_member(revision, "deck");
  for (const std::string_view section : DECK_SECTION_FIELDS) {
    const Json& cards = json_member(deck, section);
    if (non_empty_list(cards)) sections[std::string(section)] = project_records(cards, project_revision_card);
  }
  out["deck"] = std::move(sections);
  return out;
}

Json project_note(const Json& note) {
  Json out = copy_listed(note, NOTE_FIELDS, CopyRule::present_key, std::array<std::string_view, 1>{"game_context"});
  const Json& context = json_member(note, "game_context");
  if (context.is_object()) out["game_context"] = copy_listed(context, NOTE_CONTEXT_FIELDS, CopyRule::present_key);
  return out;
}

Json project_card_definition(long long arena_id, const Json& card, const Json& lookup_metadata) {
  Json out = Json::object();
  out["arena_id"] = arena_id;
  for (const std::string_view key : CARD_DEFINITION_FIELDS) {
    const Json& value = json_member(card, key);
    if (!value.is_null()) out[std::string(key)] = value;
  }
  const Json& faces = json_member(card, "faces");
  if (non_empty_list(faces)) out["faces"] = project_records(faces, project_face);
  Json provenance = Json::object();
  provenance["source"] = text_or_default(json_member(card, "source"), "validated_local_lookup");
  provenance["lookup_source_sha256"] = text_or_default(json_member(lookup_metadata, "source_sha256"), "Unknown");
  provenance["lookup_updated_at"] = text_or_default(json_member(lookup_metadata, "updated_at"), "Unknown");
  out["definition_provenance"] = std::move(provenance);
  return out;
}

std::set<std::string> exportable_note_ids(const Json& game) {
  std::set<std::string> ids;
  const Json& notes = json_member(game, "player_notes");
  if (!notes.is_array()) return ids;
  for (const Json& note : notes) {
    if (!note_included_in_export(note)) continue;
    if (std::string id = id_text(json_member(note, "note_id")); !id.empty()) ids.insert(std::move(id));
  }
  return ids;
}

Json& strip_note_items(Json& game, const std::set<std::string>& allowed) {
  if (!game.is_object()) return game;
  auto not_allowed = [&allowed](const Json& entry) {
    return !allowed.contains(id_text(json_member(entry, "note_id")));
  };
  if (game.contains("player_notes") && game["player_notes"].is_array()) {
    Json& notes = game["player_notes"];
    Json kept = Json::array();
    for (Json& note : notes)
      if (!not_allowed(note)) kept.push_back(std::move(note));
    notes = std::move(kept);
  }
  if (!game.contains("coaching") || !game["coaching"].is_object()) return game;
  for (auto& [section, items] : game["coaching"].items()) {
    if (!items.is_array()) continue;
    Json kept = Json::array();
    for (Json& item : items)
      if (!(item.is_object() && item.contains("note_id") && not_allowed(item))) kept.push_back(std::move(item));
    items = std::move(kept);
  }
  return game;
}

}  // namespace tovrin
