/*
 * Turns a package request into prepared data in two stages. prepare_package picks the deck context
 * and games, resolves card identities in both, then cleans and relabels copies of the games and
 * attaches the chosen notes. package_deck_section takes that result and adds the record and scope
 * of the selection. The deck and selected_games in PreparedPackage still carry the opponents' real
 * names, because matchups are grouped by them; the deck section replaces names only at its end.
 * Projection and identity resolution are supplied by the caller through PackageRecordSteps.
 */
#include "packages/package_content.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "common/unicode_text.h"
#include "reconstruction/turn_presentation.h"

namespace tovrin {

namespace {

constexpr std::array<const char*, 4> DECK_SECTIONS = {"command_zone", "main_deck", "sideboard", "companions"};
// Deck keys computed over all of a deck's games. They are erased for a partial selection, after
// which "overall" and "matchups" are rebuilt from the selected games alone.
constexpr std::array<const char*, 8> WHOLE_DECK_AGGREGATES = {
    "trend", "events", "recent", "overall", "matchups", "top_cards", "improvement", "replacement_candidates"};

// The returned pointer refers into the list, so it is valid only while that list lives unchanged.
// It is null when the list is not an array or no entry matches.
const Json* first_with_identifier(const Json& list, const std::string& identifier) {
  if (list.is_array())
    for (const Json& entry : list)
      if (entry.is_object() && member_text_or_empty(entry, "identifier") == identifier) return &entry;
  return nullptr;
}

std::string blanks_for_underscores(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

bool has_cards(const Json& revision) {
  const Json& deck = json_member(revision, "deck");
  return std::any_of(DECK_SECTIONS.begin(), DECK_SECTIONS.end(), [&](const char* section) {
    const Json& cards = json_member(deck, section);
    return cards.is_array() && !cards.empty();
  });
}

// Looks among the decks first, then the limited events, then the package events. An event, or an
// identifier found nowhere, yields a small built context marked as limited gameplay. Without a
// display name the identifier serves as one, so "my_draft_1" reads "my draft 1".
Json deck_context(const Json& data, const AnalysisPackageRequest& request) {
  const std::string& identifier = request.deck_identifier;
  const std::string label = request.selection_label.value_or("");
  if (const Json* deck = first_with_identifier(json_member(data, "decks"), identifier)) {
    Json context = *deck;
    if (request.selection_kind == "direct_challenge_match" && !label.empty()) context["display_name"] = label;
    return context;
  }
  const Json* event = first_with_identifier(json_member(data, "limited_events"), identifier);
  if (!event) event = first_with_identifier(json_member(data, "package_events"), identifier);
  const Json none = Json::object();
  const Json& source = event ? *event : none;
  Json context = Json::object();
  context["identifier"] = identifier;
  const std::string name = member_text_or_empty(source, "display_name");
  context["display_name"] = name.empty() ? blanks_for_underscores(identifier) : name;
  context["limited_gameplay"] = true;
  context["format"] = json_member(source, "format");
  const Json& revisions = json_member(source, "deck_revisions");
  context["deck_revisions"] = revisions.is_array() ? revisions : Json::array();
  return context;
}

// A Direct Challenge match shows only the revisions its games were played
// with; another revision of the same deck may hold other cards.
void keep_match_revisions(Json& deck, const Json& games, const AnalysisPackageRequest& request) {
  // Games without a revision id add nothing here, so if no selected game names a revision, the
  // deck ends up with an empty revision list.
  std::set<std::string> wanted;
  for (const Json& game : games)
    if (std::string id = id_text(json_member(game, "revision_id")); !id.empty()) wanted.insert(id);
  Json kept = Json::array();
  for (const Json& revision : json_member(deck, "deck_revisions"))
    if (wanted.count(id_text(json_member(revision, "revision_id"))) && has_cards(revision)) kept.push_back(revision);
  deck["deck_revisions"] = std::move(kept);
  if (request.selection_label && !request.selection_label->empty()) deck["display_name"] = *request.selection_label;
}

// An action counts as unresolved when its card name is empty or contains "unknown" in any letter
// case.
bool unresolved_action(const Json& action) {
  const std::string name = member_text_or_empty(action, "card_name");
  return name.empty() || case_folded(name).find("unknown") != std::string::npos;
}

// Works on a projected copy, so the caller's game keeps its full content and real names. Removal
// of timelines and replay comes before the filter for unresolved objects, which therefore has to
// check that each is still there.
Json clean_game(const Json& game, const PackageContent& content, const std::string& label,
                const PackageRecordSteps& steps) {
  Json cleaned = steps.project_game(game);
  if (content.anonymize_opponents) {
    // A list holding just this game's opponent makes the game use its own label, even when the
    // same name appears in other selected games. The label is then written to opponent_name
    // directly, which also covers a blank name that add ignores.
    OpponentNames own;
    own.add(member_text_or_empty(cleaned, "opponent_name"), label);
    cleaned = own.in_value(cleaned);
    cleaned["opponent_name"] = label;
  }
  if (!content.include_action_timelines) {
    cleaned.erase("actions");
    cleaned.erase("turn_presentations");
    cleaned.erase("turn_presentation_schema");
  }
  if (!content.include_replay) cleaned.erase("replay");
  if (content.exclude_unresolved_objects) {
    if (cleaned.contains("actions")) {
      Json kept = Json::array();
      for (Json& action : cleaned["actions"])
        if (!unresolved_action(action)) kept.push_back(std::move(action));
      cleaned["actions"] = std::move(kept);
    }
    if (cleaned.contains("replay"))
      for (Json& snapshot : cleaned["replay"]["snapshots"]) {
        if (!snapshot.contains("zones")) continue;
        for (auto& [zone, objects] : snapshot["zones"].items()) {
          Json kept = Json::array();
          // An object stays only if it has a card name and its confidence is not
          // "hidden_or_unresolved". The zone itself remains, possibly as an empty array.
          for (Json& object : objects)
            if (!member_text_or_empty(object, "card_name").empty() &&
                member_text_or_empty(object, "confidence") != "hidden_or_unresolved")
              kept.push_back(std::move(object));
          objects = std::move(kept);
        }
      }
  }
  // Comes last so that the presentations are built from the actions that survived the filter and
  // already carry labels.
  if (content.include_action_timelines) attach_turn_presentations(cleaned);
  return cleaned;
}

// Coaching items that came from a note the package does not carry (a Local
// Only note, one not chosen) are removed with the note.
void drop_foreign_note_items(Json& game, const std::set<std::string>& allowed) {
  if (!game.contains("coaching") || !game["coaching"].is_object()) return;
  for (auto& [section, items] : game["coaching"].items()) {
    if (!items.is_array()) continue;
    Json kept = Json::array();
    for (Json& item : items) {
      const std::string note = id_text(json_member(item, "note_id"));
      // An item without a note id did not come from a note and stays.
      if (note.empty() || allowed.count(note)) kept.push_back(std::move(item));
    }
    items = std::move(kept);
  }
}

// With an explicit list of note ids, only those are taken, whatever game they belong to, and an
// empty list takes none. Without one, the notes of the selected games are taken. An excluded id
// loses in both cases. eligible receives the includable notes before this choice, for the
// association check.
Json chosen_notes(const NoteStore& store, const AnalysisPackageRequest& request, const std::set<std::string>& games,
                  Json& eligible) {
  NoteListFilter filter;
  filter.included_only = true;
  eligible = Json::array();
  // Only an explicit false keeps a note out; a note without the flag remains eligible.
  for (PlayerNote& note : store.list(filter))
    if (json_member(note, "include_in_export") != false) eligible.push_back(std::move(note));
  const std::set<std::string> excluded(request.excluded_note_ids.begin(), request.excluded_note_ids.end());
  std::set<std::string> wanted;
  if (request.selected_note_ids) wanted.insert(request.selected_note_ids->begin(), request.selected_note_ids->end());
  Json chosen = Json::array();
  for (const Json& note : eligible) {
    const std::string id = id_text(json_member(note, "note_id"));
    const bool taken =
        request.selected_note_ids ? wanted.count(id) > 0 : games.count(id_text(json_member(note, "game_id"))) > 0;
    if (taken && !excluded.count(id)) chosen.push_back(note);
  }
  return chosen;
}

Json scoped_record(const Json& games) {
  const WinLossRecord record = win_loss_record(games);
  Json result = Json::object();
  result["games"] = record.games;
  result["wins"] = record.wins;
  result["losses"] = record.losses;
  result["unknown"] = record.games - record.wins - record.losses;
  // Games without a known result do not count towards the rate. Five games with 2 wins and 1 loss
  // give 2 unknown and a rate of 2/3; with no decided game the rate is null rather than a division
  // by zero.
  result["win_rate"] =
      record.wins + record.losses ? Json(double(record.wins) / double(record.wins + record.losses)) : Json();
  return result;
}

Json scoped_matchups(const Json& games) {
  using Key = std::tuple<std::string, std::string, std::string, std::string>;  // folded sort keys, then values
  std::map<Key, std::pair<Json, Json>> groups;
  std::map<Key, Json> members;
  for (const Json& game : games) {
    const Json& commander = json_member(game, "opponent_commander");
    const Json& name = json_member(game, "opponent_name");
    const std::string commander_text = member_text_or_empty(game, "opponent_commander"),
                      name_text = member_text_or_empty(game, "opponent_name");
    // The folded texts put rows in an order that ignores case, with the opponent's name standing
    // in for a missing commander. The dumped values keep differing originals apart, so "Bob" and
    // "bob" sort next to each other but form two rows.
    const Key key{case_folded(commander_text.empty() ? name_text : commander_text), case_folded(name_text),
                  commander.dump(), name.dump()};
    groups.try_emplace(key, commander, name);
    members[key].push_back(game);
  }
  Json rows = Json::array();
  for (const auto& [key, identity] : groups) {
    Json row = Json::object();
    row["opponent_commander"] = identity.first;
    row["opponent_name"] = identity.second;
    const Json record = scoped_record(members[key]);
    for (const auto& [field, value] : record.items()) row[field] = value;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::string privacy_notice(bool opponents_anonymized) {
  return opponents_anonymized
             ? "Opponent display names were replaced throughout the package, including selected Player Notes and "
               "nested game evidence."
             : "Opponent display names are included for private review. Review or hide them before sharing this "
               "package publicly.";
}

PreparedPackage prepare_package(const Json& data, const NoteStore& store, const AnalysisPackageRequest& request,
                                const RuntimeCardLookupSource& cards, const PackageRecordSteps& steps) {
  PreparedPackage prepared;
  Json deck = deck_context(data, request);

  GameSelection selection;
  selection.deck_identifier = request.deck_identifier;
  selection.scope = request.scope.value_or("current_session");
  selection.selected_game_ids = request.selected_game_ids;
  selection.date_from = request.date_from;
  selection.date_to = request.date_to;
  selection.eligible_game_ids = request.eligible_game_ids;
  // The coaching games take precedence; the plain games list is used only when they are absent or
  // empty.
  const Json& coaching_games = json_member(data, "coaching_games");
  Json games = select_games(
      coaching_games.is_array() && !coaching_games.empty() ? coaching_games : json_member(data, "games"), selection);
  // Must come before the card ids are collected, so that the lookup is built for the revisions
  // that stay. The lookup in turn must exist before identities are resolved.
  if (request.selection_kind == "direct_challenge_match") keep_match_revisions(deck, games, request);

  prepared.lookup = runtime_card_lookup(cards, steps.candidate_public_card_ids(games, deck));
  steps.resolve_identities(deck, games, prepared.lookup);
  prepared.deck = std::move(deck);

  // Labels follow the position in the selection, starting at 1. The shared list is filled even
  // when names are shown. If one opponent appears in games 1 and 3, the list ends with "Opponent
  // 3" for that name, while game 1 has already been given "Opponent 1" by its own pass.
  std::set<std::string> game_ids;
  Json cleaned = Json::array();
  for (std::size_t i = 0; i < games.size(); ++i) {
    const std::string label = "Opponent " + std::to_string(i + 1);
    cleaned.push_back(clean_game(games[i], request.content, label, steps));
    game_ids.insert(id_text(json_member(games[i], "game_id")));
    prepared.opponent_names.add(member_text_or_empty(games[i], "opponent_name"), label);
  }
  // A second pass over the games is needed because a game's text can mention an opponent from
  // another game, and the list is complete only after the loop above.
  if (request.content.anonymize_opponents)
    for (Json& game : cleaned) game = prepared.opponent_names.in_value(game);
  prepared.selected_games = std::move(games);

  prepared.notes = Json::array();
  prepared.unassigned_notes = Json::array();
  prepared.excluded_note_ids.insert(request.excluded_note_ids.begin(), request.excluded_note_ids.end());
  if (request.content.include_player_notes) {
    Json eligible;
    const Json chosen = chosen_notes(store, request, game_ids, eligible);
    auto issues = note_association_issues(chosen, game_ids, &eligible);
    // One misplaced note stops the whole preparation before any note is exported.
    if (!issues.empty()) throw PackageAssociationError(std::move(issues));
    for (const Json& note : chosen) {
      Json exported = steps.project_note(note);
      if (request.content.anonymize_opponents) exported = prepared.opponent_names.in_value(exported);
      // An unassigned note goes into both lists: notes holds every exported note, and
      // unassigned_notes the subset without a game.
      if (id_text(json_member(exported, "game_id")).empty()) prepared.unassigned_notes.push_back(exported);
      prepared.notes.push_back(std::move(exported));
    }
  }
  // Matching uses the projected games and notes, so both projections must keep game_id, and notes
  // must keep note_id. The loop also runs when notes are switched off: each game then gets an
  // empty player_notes array and loses its coaching items that name a note.
  for (Json& game : cleaned) {
    const std::string id = id_text(json_member(game, "game_id"));
    Json attached = Json::array();
    std::set<std::string> allowed;
    for (const Json& note : prepared.notes)
      if (!id.empty() && id_text(json_member(note, "game_id")) == id) {
        attached.push_back(note);
        allowed.insert(id_text(json_member(note, "note_id")));
      }
    game["player_notes"] = std::move(attached);
    drop_foreign_note_items(game, allowed);
  }
  prepared.games = std::move(cleaned);
  return prepared;
}

Json package_deck_section(const Json& data, const PreparedPackage& prepared, const AnalysisPackageRequest& request,
                          const PackageRecordSteps& steps) {
  std::vector<std::string> selected, all;
  for (const Json& game : prepared.selected_games) selected.push_back(id_text(json_member(game, "game_id")));
  for (const Json& game : json_member(data, "coaching_games"))
    if (member_text_or_empty(game, "deck_identifier") == request.deck_identifier)
      all.push_back(id_text(json_member(game, "game_id")));
  std::vector<std::string> sorted_selected = selected;
  std::sort(sorted_selected.begin(), sorted_selected.end());
  std::sort(all.begin(), all.end());
  // Whole-deck figures are allowed only if the selection holds exactly the deck's recorded games.
  // Sorting makes order irrelevant: g3, g1, g2 equals g1, g2, g3, while g1, g3 does not. The
  // sorting is done on a copy, so game_ids below keeps the selection order.
  const bool complete =
      request.selection_kind == "deck" && request.scope == "complete_history" && sorted_selected == all;

  Json deck = prepared.deck;
  if (!complete) {
    // Erasing comes first because "overall" and "matchups" are in the erased list and are written
    // again just below.
    for (const char* key : WHOLE_DECK_AGGREGATES) deck.erase(key);
    deck["overall"] = scoped_record(prepared.selected_games);
    deck["matchups"] = scoped_matchups(prepared.selected_games);
  }
  const WinLossRecord record = win_loss_record(prepared.selected_games);
  Json scope = Json::object();
  scope["game_count"] = record.games;
  scope["wins"] = record.wins;
  scope["losses"] = record.losses;
  scope["record"] = win_loss_text(record);
  scope["game_ids"] = selected;
  scope["whole_deck_analytics_included"] = complete;
  scope["notice"] = complete ? "Whole-deck analytics are included because this package contains the complete recorded "
                               "history for this deck."
                             : "Whole-deck analytics are omitted because this package is scoped to selected games; use "
                               "only selected-game evidence and this scoped record.";
  deck["selected_game_scope"] = std::move(scope);
  // Names are replaced after the matchups are grouped. Two games against the same opponent with
  // the same commander thus share one row and one label, where labels given per game would have
  // split them.
  if (request.content.anonymize_opponents) deck = prepared.opponent_names.in_value(deck);
  return steps.project_deck(deck);
}

}  // namespace tovrin
