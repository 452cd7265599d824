/*
 * Turns the choices held in a BuilderModel into a package on disk, then hands the file over
 * through the CreationDialogs interface. create_package runs the steps in order: settle note
 * associations, check warnings, validate the export folder, load the chosen games whole, build,
 * store the privacy preference, then copy and select the file. Settling notes can change both the
 * model's selection and the note store, so request and games are read again from the model after
 * it. A stop before the build leaves no package, while a failed copy or selection after it changes
 * just the status shown.
 */
#include "desktop/ai_package/package_creation.h"

#include <set>

#include "common/files.h"
#include "deckworks/collection/collection_export.h"
#include "desktop/ai_package/builder_labels.h"
#include "desktop/dashboard_data.h"
#include "desktop/notes/note_labels.h"
#include "state/preferences.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Reads the store afresh on each call, so a note changed while the associations are being settled
// is seen in its new state.
Json available_notes(const NoteStore& notes) {
  NoteListFilter filter;
  filter.included_only = true;
  Json rows = Json::array();
  for (PlayerNote& note : notes.list(filter)) rows.push_back(std::move(note));
  return rows;
}

// The store's notes that are still available for packages among the
// request's selected ids.
Json selected_notes(const NoteStore& notes, const Json& request) {
  // The ids act as a filter over the store's list: the result follows the store's order, and a
  // selected id that the list no longer holds drops out silently.
  const std::vector<std::string> ids = ids_of(json_member(request, "selected_note_ids"));
  const std::set<std::string> wanted(ids.begin(), ids.end());
  Json rows = Json::array();
  for (const Json& note : available_notes(notes))
    if (wanted.count(id_text(json_member(note, "note_id")))) rows.push_back(note);
  return rows;
}

// Games without an id are left out, so an empty string never counts as a known game.
std::set<std::string> game_id_set(const Json& games) {
  std::set<std::string> ids;
  for (const Json& game : games)
    if (std::string id = id_text(json_member(game, "game_id")); !id.empty()) ids.insert(std::move(id));
  return ids;
}

void refill_notes(BuilderModel& model, const NoteStore& notes) {
  // The selection must be read before set_notes replaces the list; afterwards it is put back by
  // id.
  const std::vector<std::string> keep = ids_of(model.request()["selected_note_ids"]);
  model.set_notes(notes.list());
  model.reselect_notes(keep);
}

// Settles every selected note whose game does not fit; false when the
// player cancelled or the store refused.
bool settle_associations(BuilderModel& model, const NoteStore& notes, CreationDialogs& dialogs) {
  // Each pass settles one issue and then works everything out again, because one change can alter
  // the other issues. With two misfitting notes the player is asked twice, and the third pass
  // finds no issue and returns true.
  while (true) {
    const Json request = model.request();
    // Without Player Notes in the package their associations don't matter, so nothing is asked.
    if (!request["content"]["include_player_notes"].get<bool>()) return true;
    const Json games = request_games(model, request);
    const Json reference = available_notes(notes);
    const std::vector<NoteAssociationIssue> issues =
        note_association_issues(selected_notes(notes, request), game_id_set(games), &reference);
    if (issues.empty()) return true;
    // Only the first issue is handled here; the others are found again on the next pass.
    const NoteAssociationIssue& issue = issues.front();
    const ResolveChoice choice = dialogs.resolve(issue, games);
    try {
      switch (choice.action) {
        case ResolveAction::cancel_package: model.reset_review_status(); return false;
        case ResolveAction::correct_association:
          // choice.game is an index into this pass's games, the same array the dialog was given.
          // With 3 games, 0 to 2 are accepted; a missing index or 3 ends the creation before the
          // store is touched.
          if (!choice.game || *choice.game >= games.size()) return false;
          notes.associate_with_game(issue.note_id, games[*choice.game]);
          break;
        case ResolveAction::convert_to_unassigned: notes.convert_to_unassigned(issue.note_id); break;
        case ResolveAction::exclude_note: {
          // This package only: the note stays available for later ones.
          std::vector<std::string> keep = ids_of(request["selected_note_ids"]);
          // Starts from the ids in this pass's request and changes the model's selection alone;
          // the store is not written.
          std::erase(keep, issue.note_id);
          model.reselect_notes(keep);
          break;
        }
      }
      // Brings the model's note list in line with the store after a write. An exclusion survives,
      // since refill_notes takes its ids from the model's request after the note was removed from
      // the selection.
      refill_notes(model, notes);
    } catch (const NoteNotFoundError&) {
      dialogs.warning("AI Package", "This Player Note no longer exists. Nothing was saved.");
      model.reset_review_status();
      return false;
    } catch (const std::invalid_argument& error) {
      dialogs.warning("AI Package", error.what());
      model.reset_review_status();
      return false;
    } catch (const NoteStoreError& error) {
      dialogs.warning("AI Package", error.what());
      model.reset_review_status();
      return false;
    }
  }
}

// Associations come first because settling them can deselect or change notes, which the warnings
// below depend on.
bool check_request(BuilderModel& model, const NoteStore& notes, CreationDialogs& dialogs) {
  if (!settle_associations(model, notes, dialogs)) return false;
  const Json request = model.request();
  const Json games = request_games(model, request);
  const std::vector<std::string> warnings =
      package_warnings(request, games, model.notes_for_games(games), selected_notes(notes, request).size());
  std::string blocking;
  bool notes_question = false;
  for (const std::string& warning : warnings) {
    if (is_blocking_warning(warning)) {
      blocking += "\n- " + warning;
    } else {
      // A warning that doesn't block leads to one question, however many there are, and it is
      // asked only when nothing blocks.
      notes_question = true;
    }
  }
  if (!blocking.empty()) {
    model.set_review_status(ATTENTION_STATUS);
    dialogs.warning("AI Package Needs Attention",
                    "Please resolve the following before creating the package:\n" + blocking);
    return false;
  }
  if (notes_question && !dialogs.ask("Continue Without Player Notes",
                                     std::string(NOTES_NOT_SELECTED_WARNING) + "\n\nContinue without Player Notes?"))
    return false;
  return true;
}

// A path that is null or otherwise not a string gives an empty name instead of an exception.
std::string file_name(const Json& path) {
  return path.is_string() ? fs::path(path.get<std::string>()).filename().string() : std::string();
}

// Anything but an integer, such as a string or a fraction, counts as 0, so an incomplete record
// still yields a summary.
long long count_of(const Json& record, const char* key) {
  const Json& value = json_member(record, key);
  return value.is_number_integer() || value.is_number_unsigned() ? value.get<long long>() : 0;
}

// A read failure becomes nullopt because the package already exists by then: the copy is skipped
// and the hand-over goes on.
std::optional<std::string> read_text(const fs::path& path) {
  try {
    return read_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// The stored preference decides when a settings file is given; otherwise the folder lies under the
// output root. The result is not validated here, create_package does that.
fs::path builder_export_folder(const CreationPaths& paths) {
  const platform::Environment& env = paths.env ? *paths.env : platform::system_environment();
  return paths.settings ? ai_export_location(*paths.settings, env) : paths.output_root / "AI Exports";
}

// Translates the request's JSON into a GameSelection. Members of the wrong type leave the
// selection's defaults in place, except the deck: without one no game is chosen.
Json request_games(const BuilderModel& model, const Json& request) {
  const Json& deck = json_member(request, "deck_identifier");
  if (!deck.is_string()) return Json::array();
  GameSelection selection;
  selection.deck_identifier = deck.get<std::string>();
  if (const Json& scope = json_member(request, "scope"); scope.is_string()) selection.scope = scope.get<std::string>();
  selection.selected_game_ids = ids_of(json_member(request, "selected_game_ids"));
  if (const Json& from = json_member(request, "date_from"); from.is_string())
    selection.date_from = from.get<std::string>();
  if (const Json& to = json_member(request, "date_to"); to.is_string()) selection.date_to = to.get<std::string>();
  // An empty array is still passed on as a list, which keeps it distinct from a request that names
  // no eligible games at all.
  if (const Json& ids = json_member(request, "eligible_game_ids"); ids.is_array())
    selection.eligible_game_ids = ids_of(ids);
  // A date range without two valid days selects nothing, as the list shows.
  if (selection.scope == "date_range" &&
      !(valid_iso_date(selection.date_from.value_or("")) && valid_iso_date(selection.date_to.value_or(""))))
    return Json::array();
  return select_games(builder_game_source(model.data()), selection);
}

// Returns a copy of the data in which the chosen rows carry their full stored content; other rows
// stay as they are. Throws ChosenGamesGone when a chosen row has no stored game in the same list.
Json data_with_whole_games(const Json& data, const Json& chosen, const fs::path& dashboard_index) {
  const std::set<std::string> ids = game_id_set(chosen);
  Json whole_data = Json::object();
  // With no chosen ids the stored data is not read at all.
  if (!ids.empty()) whole_data = _data(dashboard_index, {{"coaching_games", "games"}, ids});
  Json result = data;
  for (const char* list : {"coaching_games", "games"}) {
    if (!result.contains(list) || !result[list].is_array()) continue;
    // The entries point into whole_data, which therefore has to stay alive and unchanged during
    // the loop.
    const auto stored = games_by_id(json_member(whole_data, list));
    for (Json& row : result[list]) {
      const std::string id = id_text(json_member(row, "game_id"));
      if (!ids.contains(id)) continue;
      const auto found = stored.find(id);
      if (found == stored.end()) throw ChosenGamesGone();
      Json game = *found->second;
      // The row's values win over the stored ones. A stored game with keys a=1 and b=2 and a row
      // with a=5 become a=5, b=2, so what was set on the row after loading is kept.
      for (auto& [key, value] : row.items()) game[key] = std::move(value);
      row = std::move(game);
    }
  }
  return result;
}

// Takes its figures from the finished package rather than the model, so it reports what was built.
// The privacy setting is passed in separately.
std::string creation_summary(const Json& package, const std::string& privacy) {
  const Json& preview = json_member(package, "preview");
  const Json& companion = json_member(json_member(json_member(package, "manifest"), "handoff"), "text_companion");
  std::vector<std::string> lines = {"AI package created successfully.", "",
                                    "ZIP: " + file_name(json_member(package, "path"))};
  // Both text lines appear only when the package has a text file.
  if (json_member(package, "text_path").is_string()) {
    lines.push_back("TXT companion: " + file_name(package["text_path"]));
    lines.push_back("Text size: " + with_thousands_separators(count_of(companion, "character_count")) +
                    " characters / " + with_thousands_separators(count_of(companion, "byte_count")) + " bytes");
  }
  const Json& path = json_member(package, "path");
  lines.push_back("Location: " + (path.is_string() ? fs::path(path.get<std::string>()).parent_path().string() : ""));
  const Json& deck = json_member(preview, "deck");
  lines.push_back("Deck: " + (deck.is_string() ? deck.get<std::string>() : std::string()));
  lines.push_back("Games: " + std::to_string(count_of(preview, "games")));
  lines.push_back("Player Notes: " + std::to_string(count_of(preview, "notes")) + " (" +
                  std::to_string(count_of(preview, "unassigned_notes")) + " unassigned)");
  lines.push_back("Excluded Notes: " + std::to_string(count_of(preview, "excluded_notes")));
  const Json& warnings = json_member(preview, "warnings");
  lines.push_back("Warnings: " + std::to_string(warnings.is_array() ? warnings.size() : 0));
  std::string topics;
  for (const std::string& topic : ids_of(json_member(preview, "topics")))
    topics += (topics.empty() ? "" : ", ") + topic_label(topic);
  lines.push_back("Topics: " + topics);
  // Any value other than "hide" is reported as names included, together with the reminder.
  if (privacy == "hide") {
    lines.push_back("Opponent names: Hidden for sharing");
  } else {
    lines.push_back("Opponent names: Included for private review");
    lines.push_back("Reminder: hide or review opponent names before sharing this package publicly.");
  }
  std::string summary;
  for (std::size_t i = 0; i < lines.size(); ++i) summary += (i ? "\n" : "") + lines[i];
  return summary;
}

CreationOutcome create_package(BuilderModel& model, const NoteStore& notes, CreationDialogs& dialogs,
                               const CreationPaths& paths, const std::string& handoff_kind,
                               const PackageBuildOptions& options) {
  if (!check_request(model, notes, dialogs)) return CreationOutcome::stopped;
  Json request = model.request();
  const Json games = request_games(model, request);
  // The text hand-over needs exactly one game, so both an empty selection and two games stop here.
  if (handoff_kind == "single_game_text" && games.size() != 1) {
    dialogs.warning(SINGLE_GAME_TITLE, SINGLE_GAME_WARNING);
    return CreationOutcome::stopped;
  }

  const platform::Environment& env = paths.env ? *paths.env : platform::system_environment();
  fs::path folder;
  // Validated before the games are loaded and the package is built, so a bad folder costs the
  // player no wait.
  try {
    folder = validate_ai_export_location(builder_export_folder(paths).string(), paths.installation_folder,
                                         paths.data_root, env)
                 .folder;
  } catch (const std::exception& error) {
    // A reserved folder, a file in the way or a folder that cannot be
    // written: the player chooses another one, nothing is written.
    dialogs.error(PACKAGE_EXPORT_LOCATION_TITLE, error.what());
    return CreationOutcome::stopped;
  }

  // Set on the local request only; the model's own choices stay independent of which button was
  // used.
  request["handoff_kind"] = handoff_kind;
  Json whole;
  // The model holds games as rows, so the full ones are fetched here. Without an index the model's
  // data goes to the build unchanged.
  if (paths.dashboard_index) {
    try {
      whole = data_with_whole_games(model.data(), games, *paths.dashboard_index);
    } catch (const ChosenGamesGone& error) {
      dialogs.error("AI Package", error.what());
      model.reset_review_status();
      return CreationOutcome::stopped;
    }
  }
  Json package;
  // Only a changed association is explained here; other exceptions from the build pass to the
  // caller.
  try {
    package = build_package(paths.dashboard_index ? whole : model.data(), notes, folder, request, options);
  } catch (const PackageAssociationError& error) {
    dialogs.warning("AI Package",
                    std::string("A Player Note association changed while Tovrin was creating the package. Nothing was "
                                "saved.\n\n") +
                        error.what());
    model.reset_review_status();
    return CreationOutcome::stopped;
  }
  // Stored after the build has succeeded, so a stopped creation leaves the preference alone.
  if (paths.settings) set_opponent_name_privacy(*paths.settings, model.privacy());

  CreationResult result;
  result.package = package;
  result.summary = creation_summary(package, model.privacy());
  const fs::path zip = package["path"].get<std::string>();
  result.folder = zip.parent_path();
  const Json& text_path = package["text_path"];
  bool copied_text = false, copied_zip = false, declined = false;
  // The file to select in the folder: the ZIP, unless a single-game text was written.
  fs::path shown = zip;
  if (handoff_kind == "single_game_text" && text_path.is_string()) {
    shown = text_path.get<std::string>();
    const Json& companion = package["manifest"]["handoff"]["text_companion"];
    if (json_member(companion, "clipboard_size_advisory") == Json(true)) {
      // Declining skips just the clipboard; the saved files remain and are still selected below.
      declined = !dialogs.ask(
          "Large Single-Game Text",
          "This complete text export is " + with_thousands_separators(count_of(companion, "character_count")) +
              " characters / " + with_thousands_separators(count_of(companion, "byte_count")) +
              " bytes. Some external AI services may reject large pastes.\n\nCopy the complete text anyway? You can "
              "also attach or drag the saved TXT or authoritative ZIP.");
    }
    if (!declined)
      if (const auto text = read_text(shown)) copied_text = dialogs.copy_text(*text);
  } else if (handoff_kind == "zip") {
    copied_zip = dialogs.copy_file(zip);
  }
  // Tried whether or not the copy worked; if it fails, the result offers to open the folder
  // instead.
  const bool selected = dialogs.select_file(shown);
  result.show_open_folder = !selected;
  // The first match wins, so a successful copy outranks the selection. A ZIP copied but not
  // selected gets ZIP_COPIED_UNSELECTED_STATUS; a text that could not be read, with its file
  // selected, gets FILE_SELECTED_STATUS.
  result.status = copied_text  ? TEXT_COPIED_STATUS
                  : copied_zip ? (selected ? ZIP_COPIED_STATUS : ZIP_COPIED_UNSELECTED_STATUS)
                  : declined   ? COPY_DECLINED_STATUS
                  : selected   ? FILE_SELECTED_STATUS
                               : OPEN_FOLDER_STATUS;
  dialogs.show_result(result);
  model.reset_review_status();
  return CreationOutcome::created;
}

}  // namespace tovrin
