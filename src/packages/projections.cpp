/*
 * Rebuilds records from fixed key lists with one set of templates that either copies or moves. The
 * type of the source alone decides which: a const Json is copied, a plain Json is emptied as it is
 * read. The game, deck, revision and note projections first take their plain keys through
 * copy_listed and then write each nested record by that record's own list, so the nested ones come
 * last. The note functions at the end edit a game in place; they work on a projected game too,
 * since NOTE_FIELDS and COACHING_ITEM_FIELDS both list note_id.
 */
#include "packages/projections.h"

#include <algorithm>
#include <span>
#include <type_traits>
#include <utility>

#include "state/note_store.h"

namespace tovrin {
namespace {

using KeyList = std::span<const std::string_view>;

// present_key keeps a listed key even when its value is null; non_null drops it then.
enum class CopyRule { present_key, non_null };

bool listed(KeyList keys, std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

// The projections below read a `Source`: a `const Json`, whose values they
// copy, or a `Json` the caller gives up, whose values they move; one set of
// rules serves both.
Json take(const Json& value) { return value; }
// Overload resolution picks this one for any non-const source. The value left behind is null, so a
// member must be taken once at most, and after every other read of it.
Json take(Json& value) { return std::move(value); }

// The member `key` of a map; nullptr when it is absent or `record` is no map.
template <typename Source>
Source* member(Source& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

bool is_map(const Json* value) { return value != nullptr && value->is_object(); }

// The copies below append their members without looking for the key
// first (append_member): a source's keys, and the keys of a list, are each
// there once.

// Whether the listed keys of `source` are all of its keys (and, under the
// non-null rule, none of them null): then its projection is itself.
bool keeps_every_key(const Json& source, KeyList keys, CopyRule rule) {
  // An action with only line, phase and turn_number passes; one more key outside the list fails
  // it, and copy_listed then rebuilds the map without that key. An empty map passes. The caller
  // must have checked that `source` is a map.
  for (auto it = source.begin(); it != source.end(); ++it)
    if (!listed(keys, it.key()) || (rule == CopyRule::non_null && it->is_null())) return false;
  return true;
}

// The listed keys of `source` in the source's own order, except those in
// `own_rules` (the caller writes them).
template <typename Source>
Json copy_listed(Source& source, KeyList keys, CopyRule rule, KeyList own_rules = {}) {
  Json out = Json::object();
  if (!source.is_object()) return out;
  // A source given up that is its own projection is taken whole instead
  // of rebuilt key by key: most actions and replay objects are.
  if constexpr (!std::is_const_v<Source>)
    if (own_rules.empty() && keeps_every_key(source, keys, rule)) return std::move(source);
  // The result can't outgrow either side: a source of 5 keys against a list of 37 reserves 5.
  out.get_ref<Json::object_t&>().reserve(std::min(source.size(), keys.size()));
  for (auto it = source.begin(); it != source.end(); ++it) {
    // Keys in `own_rules` are skipped before take, so in a source given up they are still whole
    // when the caller projects them afterwards.
    if (!listed(keys, it.key()) || listed(own_rules, it.key())) continue;
    if (rule == CopyRule::non_null && it->is_null()) continue;
    append_member(out, it.key(), take(*it));
  }
  return out;
}

// The listed keys in the list's order (for records whose order is fixed).
template <typename Source>
Json copy_in_order(Source& source, KeyList keys) {
  // A listed key that the source lacks is left out, while one holding null is copied as null. A
  // source that is no map gives an empty map.
  Json out = Json::object();
  for (const std::string_view key : keys)
    if (Source* value = member(source, key)) append_member(out, key, take(*value));
  return out;
}

// Each map element of a list projected; absent, null or not a list: none.
template <typename Source, typename Projection>
Json project_records(Source* list, Projection project) {
  // The result is a list in every case, so callers that must leave a key out when the source lacks
  // it have to test for that themselves.
  Json out = Json::array();
  if (list == nullptr || !list->is_array()) return out;
  for (Source& element : *list)
    if (element.is_object()) out.push_back(project(element));
  return out;
}

template <typename Source>
Json project_action(Source& action) {
  return copy_listed(action, ACTION_FIELDS, CopyRule::present_key);
}

template <typename Source>
Json project_actions(Source* actions) {
  return project_records(actions, project_action<Source>);
}

// Limitations leave as text: a string is taken as it is, and a value of any other kind is replaced
// by its plain_json text instead of being dropped.
template <typename Source>
Json limitation_text(Source& value) {
  return value.is_string() ? take(value) : Json(plain_json(value, false));
}

template <typename Source>
Json project_snapshot(Source& snapshot) {
  // These keys come out in this order, whatever the order in the snapshot; zones keep the source's
  // order.
  Json out = copy_in_order(snapshot, std::array<std::string_view, 3>{"turn_number", "label", "life_confidence"});
  if (Source* life = member(snapshot, "life"); is_map(life))
    out["life"] = copy_in_order(*life, std::array<std::string_view, 2>{"local", "opponent"});
  if (Source* zones = member(snapshot, "zones"); is_map(zones)) {
    Json kept = Json::object();
    for (auto zone = zones->begin(); zone != zones->end(); ++zone) {
      const std::string& name = zone.key();
      // A zone must both be named in REPLAY_ZONES and hold a list. One that fails either test is
      // left out, while a kept zone with no objects stays as an empty list.
      const bool kept_zone = std::find(REPLAY_ZONES.begin(), REPLAY_ZONES.end(), name) != REPLAY_ZONES.end();
      if (!kept_zone || !zone->is_array()) continue;
      kept[name] = project_records(
          &*zone, [](Source& object) { return copy_listed(object, REPLAY_OBJECT_FIELDS, CopyRule::present_key); });
    }
    out["zones"] = std::move(kept);
  }
  // Written even when the snapshot has no events, as an empty list. Events go through the same
  // allow-list as the game's actions.
  out["events"] = project_actions(member(snapshot, "events"));
  return out;
}

template <typename Source>
Json project_replay(Source& replay) {
  Json out = Json::object();
  // Both keys of a replay are written even when the source lacks them, each as an empty list.
  out["snapshots"] = project_records(member(replay, "snapshots"), project_snapshot<Source>);
  Json limitations = Json::array();
  if (Source* source = member(replay, "limitations"); source != nullptr && source->is_array())
    for (Source& limitation : *source) limitations.push_back(limitation_text(limitation));
  out["limitations"] = std::move(limitations);
  return out;
}

// The listed keys of `record`, and its map under `nested` by that map's
// own list (a `nested` of another kind is dropped).
template <typename Source>
Json copy_with_nested(Source& record, KeyList keys, std::string_view nested, KeyList nested_keys) {
  // Naming `nested` as an own rule does two things: it keeps the unfiltered inner map out of this
  // copy, and it turns off the shortcut in copy_listed that would take the whole record, inner map
  // included.
  Json out = copy_listed(record, keys, CopyRule::present_key, std::array<std::string_view, 1>{nested});
  if (Source* inner = member(record, nested); is_map(inner))
    out[std::string(nested)] = copy_listed(*inner, nested_keys, CopyRule::present_key);
  return out;
}

template <typename Source>
Json project_coaching_item(Source& item) {
  return copy_with_nested(item, COACHING_ITEM_FIELDS, "evidence", EVIDENCE_FIELDS);
}

template <typename Source>
Json project_coaching(Source& coaching) {
  Json out = Json::object();
  // Each section is written, empty ones as [], and in the order of COACHING_SECTIONS. The summary
  // and methodology below appear only when the source has them as maps.
  for (const std::string_view section : COACHING_SECTIONS)
    out[std::string(section)] = project_records(member(coaching, section), project_coaching_item<Source>);
  if (Source* summary = member(coaching, "game_summary"); is_map(summary))
    out["game_summary"] = copy_in_order(*summary, GAME_SUMMARY_FIELDS);
  if (Source* methodology = member(coaching, "methodology"); is_map(methodology))
    out["methodology"] = copy_in_order(*methodology, METHODOLOGY_FIELDS);
  return out;
}

template <typename Source>
Json project_note_from(Source& note) {
  return copy_with_nested(note, NOTE_FIELDS, "game_context", NOTE_CONTEXT_FIELDS);
}

// The keys of GAME_FIELDS that project_game_from writes by a narrower list. A listed key that is
// missing here, such as final_life_totals, is copied whole with everything nested in it, so a new
// key that holds records needs an entry here and a rule of its own below.
constexpr std::array<std::string_view, 6> GAME_OWN_RULES = {
    "actions", "replay", "player_notes", "integrity_diagnostics", "coaching", "game_quality"};

template <typename Source>
Json project_game_from(Source& game) {
  // Must skip the nested records, since with a source given up the lines below still have to read
  // them.
  Json out = copy_listed(game, GAME_FIELDS, CopyRule::present_key, GAME_OWN_RULES);
  out["actions"] = project_actions(member(game, "actions"));
  if (Source* replay = member(game, "replay"); is_map(replay)) out["replay"] = project_replay(*replay);
  // Only the key's presence is tested: player_notes holding null comes out as [], whereas a null
  // replay, coaching or game_quality is left out. The diagnostics below follow the notes' rule.
  if (Source* notes = member(game, "player_notes"))
    out["player_notes"] = project_records(notes, project_note_from<Source>);
  if (Source* diagnostics = member(game, "integrity_diagnostics")) {
    out["integrity_diagnostics"] = project_records(diagnostics, [](Source& diagnostic) {
      return copy_listed(diagnostic, INTEGRITY_DIAGNOSTIC_FIELDS, CopyRule::present_key);
    });
  }
  if (Source* coaching = member(game, "coaching"); is_map(coaching)) out["coaching"] = project_coaching(*coaching);
  if (Source* quality = member(game, "game_quality"); is_map(quality))
    out["game_quality"] = copy_listed(*quality, GAME_QUALITY_FIELDS, CopyRule::present_key);
  return out;
}

Json project_face(const Json& face) { return copy_listed(face, CARD_FACE_FIELDS, CopyRule::non_null); }

bool non_empty_list(const Json& value) { return value.is_array() && !value.empty(); }

Json project_revision_card(const Json& card) {
  Json out = copy_listed(card, CARD_FIELDS, CopyRule::non_null, std::array<std::string_view, 1>{"faces"});
  const Json& faces = json_member(card, "faces");
  // Tested before the elements are filtered: an empty faces list leaves the key out, but a list
  // holding no maps still writes an empty one.
  if (non_empty_list(faces)) out["faces"] = project_records(&faces, project_face);
  return out;
}

// A text value, or `fallback` when it is absent, null or empty.
Json text_or_default(const Json& value, const char* fallback) {
  // Only null and the empty string fall back. Any other value that is no string, zero and false
  // included, becomes its plain_json text.
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return fallback;
  return value.is_string() ? value : Json(plain_json(value, false));
}

}  // namespace

Json project_game(const Json& game) { return project_game_from(game); }

// The named parameter is an lvalue of plain Json, so the template is instantiated with a non-const
// source and moves, where project_game above copies.
Json project_owned_game(Json&& game) { return project_game_from(game); }

// Asks the same keeps_every_key that copy_listed uses for its shortcut, under the same list and
// rule, so the two can't disagree. An empty list of actions counts as kept.
bool projection_keeps_actions(const Json& game) {
  const Json& actions = json_member(game, "actions");
  if (!actions.is_array()) return false;
  return std::all_of(actions.begin(), actions.end(), [](const Json& action) {
    return action.is_object() && keeps_every_key(action, ACTION_FIELDS, CopyRule::present_key);
  });
}

Json project_deck(const Json& deck) {
  Json out = copy_listed(deck, DECK_FIELDS, CopyRule::present_key, std::array<std::string_view, 1>{"deck_revisions"});
  // json_member stands in for a missing key with a value that is no list, so a deck without
  // revisions gets [].
  out["deck_revisions"] = project_records(&json_member(deck, "deck_revisions"), project_revision);
  return out;
}

Json project_revision(const Json& revision) {
  Json out = copy_listed(revision, REVISION_FIELDS, CopyRule::present_key, std::array<std::string_view, 1>{"deck"});
  Json sections = Json::object();
  const Json& deck = json_member(revision, "deck");
  // Walking the fixed list, not the deck's own keys, sets the order of the sections and drops any
  // other section. With none filled, `deck` is written as an empty map.
  for (const std::string_view section : DECK_SECTION_FIELDS) {
    const Json& cards = json_member(deck, section);
    if (non_empty_list(cards)) sections[std::string(section)] = project_records(&cards, project_revision_card);
  }
  out["deck"] = std::move(sections);
  return out;
}

Json project_note(const Json& note) { return project_note_from(note); }

Json project_card_definition(long long arena_id, const Json& card, const Json& lookup_metadata) {
  Json out = Json::object();
  out["arena_id"] = arena_id;
  // The list names neither arena_id nor faces: the id was set above from the argument, and the
  // faces need their own projection below.
  for (const std::string_view key : CARD_DEFINITION_FIELDS) {
    const Json& value = json_member(card, key);
    if (!value.is_null()) out[std::string(key)] = value;
  }
  const Json& faces = json_member(card, "faces");
  if (non_empty_list(faces)) out["faces"] = project_records(&faces, project_face);
  Json provenance = Json::object();
  // The card's source can appear twice: as it stands among the keys above, and here as text with a
  // fallback.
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
    // An id with no text is never put in the set. strip_note_items, given this set, therefore
    // removes a note without a usable id even when the player lets it into packages.
    if (std::string id = id_text(json_member(note, "note_id")); !id.empty()) ids.insert(std::move(id));
  }
  return ids;
}

Json& strip_note_items(Json& game, const std::set<std::string>& allowed) {
  if (!game.is_object()) return game;
  // Ids are compared through id_text, the form in which exportable_note_ids collects them; a set
  // built in another form would match nothing and strip every note.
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
  // Goes through whatever the coaching map holds, not just COACHING_SECTIONS, so an unprojected
  // game is covered too. Values that are no lists, such as game_summary, stay untouched.
  for (auto& [section, items] : game["coaching"].items()) {
    if (!items.is_array()) continue;
    Json kept = Json::array();
    // An item goes only if it carries a note_id that isn't allowed. With {"n1"} allowed, items for
    // n1 and items with no note_id stay in their order, and one for n2 is dropped.
    for (Json& item : items)
      if (!(item.is_object() && item.contains("note_id") && not_allowed(item))) kept.push_back(std::move(item));
    items = std::move(kept);
  }
  return game;
}

// The allowed set is complete, and a copy of its own, before strip_note_items starts moving notes
// out of the game it was read from.
Json& strip_local_only_notes(Json& game) { return strip_note_items(game, exportable_note_ids(game)); }

}  // namespace tovrin
