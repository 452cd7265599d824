/*
 * Builds an AI analysis package: a ZIP with the chosen games, their coaching, a manifest and a
 * directive, plus a text companion when the request asks for a single-game hand-off. build_package
 * first gathers all content into PackageParts, then picks free file names and fills in the
 * manifest. text_companion adds its size and digest to that manifest before the coaching record
 * copies it, so these steps cannot be swapped. Package files are written last, under temporary
 * names that are exchanged for the final ones once both are complete. The manifest's file list and
 * the ZIP's members come from two functions that test the same conditions and must change
 * together.
 */
#include "packages/ai_package.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "analysis/evidence_support.h"
#include "analysis/game_quality.h"
#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "packages/package_content.h"
#include "packages/package_texts.h"
#include "state/build_provenance.h"

namespace tovrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* MANIFEST_SCHEMA = "mtga-ai-analysis-request/1.8";
constexpr const char* AI_PACKAGE_COACHING_SCHEMA = "mtga-coaching-package/1.5";

// "YYYY-MM-DD_HHMM" of a local ISO time "YYYY-MM-DDTHH:MM:SS+hh:mm".
std::string file_stamp(const std::string& local_iso) {
  // Cuts by fixed position: the date is characters 0 to 9, the hour starts at 11 and the minute at
  // 14, so a time part of T19:05:42 gives _1905. The colons are dropped to suit file names. A text
  // shorter than 14 characters makes substr throw.
  return local_iso.substr(0, 10) + "_" + local_iso.substr(11, 2) + local_iso.substr(14, 2);
}

// Looks at the entry itself and does not follow a symbolic link, so a link whose target is gone
// still counts as a taken name.
bool name_taken(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Appends to the whole name instead of replacing the extension, so the .zip and .txt of one stem
// get different temporaries. The temporary lies in the same folder as its target, which the hard
// link or rename in place needs, since neither works across file systems.
fs::path with_tmp(const fs::path& path) { return path.string() + ".tmp"; }

// Both names share one stem, so the pair is recognisable in the folder. The text name is filled in
// even when no companion will be written.
struct PackageNames {
  fs::path zip, text;
};

// The first suffix for which no package file (nor a temporary of one) of
// that name exists yet.
PackageNames free_names(const fs::path& folder, const std::string& slug, const std::string& stamp, bool with_text) {
  // The stamp stops at the minute, so a second package of the same deck within that minute meets a
  // taken name. The first try has no number and the next ones insert _2, _3 and so on before
  // _AI_Analysis.
  for (int n = 1;; ++n) {
    const std::string stem = slug + "_" + stamp + (n == 1 ? "" : "_" + std::to_string(n)) + "_AI_Analysis";
    PackageNames names{folder / (stem + ".zip"), folder / (stem + ".txt")};
    if (name_taken(names.zip) || name_taken(with_tmp(names.zip))) continue;
    // With a companion the number must be free for both files, otherwise the ZIP and its text
    // would end up with different stems. This is only a look at the folder: a file may still
    // appear later, which write_exclusive and place handle.
    if (with_text && (name_taken(names.text) || name_taken(with_tmp(names.text)))) continue;
    return names;
  }
}

// Creates `path`, which must not exist yet, holding `content`, synced.
void write_exclusive(const fs::path& path, std::string_view content) {
  // The create_new mode makes an existing file an error instead of truncating it, so a temporary
  // that another build is writing is left alone.
  FileDescriptor file = FileDescriptor::open(path, FileDescriptor::Open::create_new);
  if (!file || !file.write_all(content)) {
    throw FileWriteError(std::string(std::strerror(errno)) + ": " + path.string());
  }
  // The errno of a failed sync is kept before close runs, because close may overwrite it and the
  // message would then name the wrong cause. The file is closed whether or not the sync succeeded.
  const bool synced = file.sync();
  const int saved = errno;
  if (!file.close() || !synced) throw FileWriteError(std::string(std::strerror(saved)) + ": " + path.string());
}

// Gives the temporary its final name, never over a file that appeared there
// meanwhile: a hard link fails when the name is taken.  An export folder on
// a file system without hard links (a FAT memory stick) gets a rename
// after a last look instead.
void place(const fs::path& temporary, const fs::path& target) {
  std::error_code error;
  // After this call the file has both names, so removing the temporary leaves the content under
  // the final name alone.
  fs::create_hard_link(temporary, target, error);
  if (!error) {
    fs::remove(temporary);
    return;
  }
  // Reached for any link failure. A taken name ends here with an exception; only the other
  // failures, such as a file system without hard links, go on to the rename.
  if (error == std::errc::file_exists || name_taken(target))
    throw fs::filesystem_error("Package name taken", target, error);
  // A POSIX rename silently replaces an existing target, which is why the name is looked at once
  // more just before it.
  fs::rename(temporary, target);
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. A text of
// "a·b" has 4 bytes, and the second byte of the dot is skipped, so the result is 3. The text is
// taken to be valid UTF-8.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// A missing or unknown style becomes DEFAULT_STYLE. Two accepted names are then folded into
// others, so the directive, the manifest and the preview carry "teaching" or "direct" for them and
// not the name that was requested.
std::string effective_style(const std::optional<std::string>& style) {
  std::string chosen = style && is_style(*style) ? *style : std::string(DEFAULT_STYLE);
  if (chosen == "beginner_friendly") return "teaching";
  if (chosen == "competitive_technical") return "direct";
  return chosen;
}

// Gives one entry for each item in the same order, so the number of ids equals the length of the
// list.
Json ids_of(const Json& list, std::string_view key) {
  Json ids = Json::array();
  for (const Json& item : list) ids.push_back(json_member(item, key));
  return ids;
}

// The ids of the notes the selection left out, in order.
std::vector<std::string> excluded_note_ids(const PreparedPackage& prepared) {
  return {prepared.excluded_note_ids.begin(), prepared.excluded_note_ids.end()};
}

// What the package says, gathered before anything is written: the games
// and their coaching, the directive, the deck list and the observations.
struct PackageParts {
  explicit PackageParts(PreparedPackage prepared_package) : prepared(std::move(prepared_package)) {}

  // Owns the games that the other parts are derived from. gather_package_parts annotates them in
  // place, so the games read later from here already hold their coaching.
  PreparedPackage prepared;
  Json definitions;
  std::vector<std::string> topics;
  std::string style;
  std::string display_name;
  std::string directive;
  // Has two separate states: no value means that the request did not ask for a deck list, while a
  // value with available false means that it was asked for but is not available. The DECK_LIST
  // files are written in the second case too, with its text and warnings.
  std::optional<DeckList> deck_list;
  std::string notice;
  bool observed_wanted = false;
  // An empty array when observed cards were not requested, so later code can loop over it and take
  // its size without testing observed_wanted.
  Json observed_rows;
  bool text_handoff = false;

  bool with_notes_file() const { return !prepared.notes.empty(); }
  // Depends on the request and on there being games, not on observed_rows. A package with games
  // but no observed cards therefore still holds both files, while the manifest's content flag says
  // false.
  bool with_observed_files() const { return observed_wanted && !prepared.games.empty(); }
  bool deck_list_available() const { return deck_list && deck_list->available; }
};

// Order matters here: the card definitions come first because the coaching supplement takes them,
// and the supplement and both annotations work on the games in place before the directive and the
// observed cards read them. The record steps are passed in, so a caller can replace them through
// the build options.
PackageParts gather_package_parts(const Json& data, const NoteStore& notes, const AnalysisPackageRequest& request,
                                  const PackageBuildOptions& options, const PackageRecordSteps& steps) {
  PackageParts parts(prepare_package(data, notes, request, options.cards, steps));
  parts.text_handoff = request.handoff_kind == "single_game_text";
  PreparedPackage& prepared = parts.prepared;
  Json& games = prepared.games;
  parts.definitions = steps.public_card_definitions(games, prepared.lookup, prepared.deck);
  steps.add_coaching_supplement(games, parts.definitions);
  annotate_coaching_games(games);
  annotate_game_quality(games);

  // Topics that is_topic does not know are dropped without an error, so the directive and the
  // manifest name only known ones, in the order requested.
  for (const std::string& topic : request.topics)
    if (is_topic(topic)) parts.topics.push_back(topic);
  parts.style = effective_style(request.style);
  parts.display_name = member_text_or_empty(prepared.deck, "display_name").empty()
                           ? request.deck_identifier
                           : member_text_or_empty(prepared.deck, "display_name");

  // Holds a pointer to the games inside parts, so it must be used while parts is alive and in
  // place; the directive is made from it at once.
  DirectiveInput directive_input{parts.display_name,
                                 &games,
                                 parts.topics,
                                 parts.style,
                                 parts.with_notes_file(),
                                 request.one_game_at_a_time,
                                 request.content.include_observed_opponent_cards};
  parts.directive = analysis_directive(directive_input);

  if (request.content.include_deck_list) {
    Json revisions = Json::array();
    // Entries that are not objects are skipped, and the others pass through project_revision
    // before they reach the deck list. The list is matched against selected_games, not against the
    // annotated games.
    for (const Json& revision : json_member(prepared.deck, "deck_revisions"))
      if (revision.is_object()) revisions.push_back(steps.project_revision(revision));
    parts.deck_list = package_deck_list(revisions, prepared.selected_games);
  }

  parts.notice = privacy_notice(request.content.anonymize_opponents);
  parts.observed_wanted = request.content.include_observed_opponent_cards;
  parts.observed_rows = parts.observed_wanted ? steps.observed_opponent_cards(games) : Json::array();
  return parts;
}

// The members of the ZIP by name, in the order they are written.
Json package_file_names(const PackageParts& parts) {
  // Must name the same files in the same order as package_members. The list cannot be read from
  // the finished members, because manifest.json is itself a member and has to contain it.
  Json files = Json::array({"ANALYSIS_REQUEST.md", "README.txt", "manifest.json", "ai_coaching_package.json"});
  if (parts.with_notes_file()) files.push_back("PLAYER_NOTES.json");
  if (parts.deck_list) {
    files.push_back("DECK_LIST.txt");
    files.push_back("DECK_LIST.json");
  }
  if (parts.with_observed_files()) {
    files.push_back("OBSERVED_OPPONENT_CARDS.txt");
    files.push_back("OBSERVED_OPPONENT_CARDS.json");
  }
  return files;
}

// Keeps the same keys in all cases, so a reader need not test for them: without an available list
// the counts are 0 and the ids an empty array. With 60 cards of which 58 are resolved, card_count
// and total_quantity are 60 and unresolved_quantity is 2.
Json deck_list_record(const PackageParts& parts) {
  const bool available = parts.deck_list_available();
  Json record = Json::object();
  record["requested"] = parts.deck_list.has_value();
  record["available"] = available;
  record["card_count"] = available ? parts.deck_list->total_quantity : 0;
  record["total_quantity"] = available ? parts.deck_list->total_quantity : 0;
  record["resolved_quantity"] = available ? parts.deck_list->resolved_quantity : 0;
  record["unresolved_quantity"] = available ? parts.deck_list->total_quantity - parts.deck_list->resolved_quantity : 0;
  record["unresolved_arena_ids"] = available ? parts.deck_list->unresolved_arena_ids : Json::array();
  return record;
}

Json package_manifest(const PackageParts& parts, const AnalysisPackageRequest& request, const std::string& generated_at,
                      const PackageNames& names, const Json& files) {
  const PreparedPackage& prepared = parts.prepared;
  std::vector<std::string> goals;
  for (const std::string& goal : request.coaching_goals)
    if (is_goal(goal)) goals.push_back(goal);
  // Adds up only the counts that are whole numbers; a row without one adds nothing. Rows with 3,
  // no count and 5 give 8.
  long long identified = 0;
  for (const Json& row : parts.observed_rows)
    if (auto count = json_whole_number(json_member(row, "observed_card_count"))) identified += *count;

  Json manifest = Json::object();
  manifest["schema"] = MANIFEST_SCHEMA;
  // A new id for each build, so two packages of the same request differ even when the caller fixes
  // generated_at.
  manifest["package_id"] = new_uuid4();
  manifest["generated_at"] = generated_at;
  manifest["build_provenance"] = package_provenance();
  manifest["deck_identifier"] = request.deck_identifier;
  manifest["deck_display_name"] = parts.display_name;
  manifest["scope"] = optional_json(request.scope);
  manifest["selected_game_ids"] = ids_of(prepared.selected_games, "game_id");
  manifest["selected_note_ids"] = ids_of(prepared.notes, "note_id");
  manifest["unassigned_note_ids"] = ids_of(prepared.unassigned_notes, "note_id");
  manifest["excluded_note_ids"] = excluded_note_ids(prepared);
  manifest["game_count"] = prepared.games.size();
  manifest["player_note_count"] = prepared.notes.size();
  manifest["unassigned_note_count"] = prepared.unassigned_notes.size();
  manifest["date_range"] = {{"from", optional_json(request.date_from)}, {"to", optional_json(request.date_to)}};
  manifest["topics"] = parts.topics;
  manifest["analysis_style"] = parts.style;
  manifest["one_game_at_a_time"] = request.one_game_at_a_time;
  manifest["coaching_voice"] = {{"tone", "warm_intelligent_encouraging"},
                                {"light_humor", "optional"},
                                {"player_respect", "required"},
                                {"evidence_clarity_priority", true}};
  manifest["privacy"] = {{"opponents_anonymized", request.content.anonymize_opponents},
                         {"opponent_name_scope", "entire_package"},
                         {"notice", parts.notice},
                         {"unresolved_objects_excluded", request.content.exclude_unresolved_objects}};
  // These flags tell what the package really offers, which can be less than what was requested.
  // The request itself stays visible under deck_list and observed_opponent_cards, each with its
  // own requested entry.
  manifest["content"] = {{"player_notes", parts.with_notes_file()},
                         {"action_timelines", request.content.include_action_timelines},
                         {"replay", request.content.include_replay},
                         {"deck_list", parts.deck_list_available()},
                         {"public_card_definitions", !parts.definitions.empty()},
                         {"observed_opponent_cards", !parts.observed_rows.empty()}};
  manifest["deck_list"] = deck_list_record(parts);
  manifest["public_card_definition_count"] = parts.definitions.size();
  manifest["card_definition_provenance"] = {
      {"arena_local_fallback", json_member(prepared.lookup.metadata(), "arena_local_fallback")}};
  manifest["deck_list_warnings"] = parts.deck_list ? Json(parts.deck_list->warnings) : Json::array();
  manifest["files"] = files;
  manifest["automatic_upload"] = false;
  // Only the file name is recorded, not its folder, so the player's local path stays out of this
  // entry. text_companion later adds its record to this same object.
  manifest["handoff"] = {{"zip_filename", names.zip.filename().string()},
                         {"text_companion_generated", parts.text_handoff}};
  manifest["coaching_goals"] = goals;
  manifest["observed_opponent_cards"] = {
      {"requested", parts.observed_wanted},
      {"game_count", parts.observed_rows.size()},
      {"identified_card_count", identified},
      {"limitation", "Partial public observations only; not complete opponent decklists."}};
  return manifest;
}

// The single game's text companion; its size and digest go into the
// manifest's handoff record.
std::string text_companion(const PackageParts& parts, const PackageNames& names, Json& manifest) {
  Json& handoff = manifest["handoff"];
  // The text is rendered from the manifest while this record holds just the file name and
  // encoding. Its size and digest can be added only afterwards, since a text that contained its
  // own digest would change that digest.
  handoff["text_companion"] = {{"filename", names.text.filename().string()}, {"encoding", "utf-8"}};
  // Takes the first game without a check; build_package has already refused a text hand-off with a
  // number of games other than one. A null deck list pointer means that none was requested.
  CompanionInput companion{
      &manifest,          parts.directive,     &parts.prepared.games[0], parts.deck_list ? &*parts.deck_list : nullptr,
      &parts.definitions, &parts.observed_rows};
  std::string text = single_game_text(companion);
  Json& record = handoff["text_companion"];
  // Characters and bytes differ once the text has non-ASCII characters; the clipboard advisory
  // goes by bytes and is already true at exactly the threshold.
  record["character_count"] = character_count(text);
  record["byte_count"] = text.size();
  record["sha256"] = sha256_hex(text);
  record["clipboard_advisory_threshold_bytes"] = CLIPBOARD_ADVISORY_BYTES;
  record["clipboard_size_advisory"] = text.size() >= CLIPBOARD_ADVISORY_BYTES;
  return text;
}

// Copies the manifest, so it must run after text_companion has completed it. Otherwise the
// manifest inside ai_coaching_package.json would lack the companion's size and digest that
// manifest.json has.
Json coaching_package(const PackageParts& parts, const Json& manifest, const Json& deck_section) {
  const Json& games = parts.prepared.games;
  Json package = Json::object();
  package["schema"] = AI_PACKAGE_COACHING_SCHEMA;
  package["manifest"] = manifest;
  package["session_summary"] = package_session_summary(games);
  package["deck"] = deck_section;
  package["games"] = games;
  package["public_card_definitions"] = parts.definitions;
  package["session_themes"] = session_themes(games);
  package["parser_player_perspectives"] = compare_perspectives(games, parts.prepared.notes);
  package["evidence_support_notice"] =
      "Scores describe evidence support, not win probability or proof that a decision was correct.";
  package["evidence_layers"] = {{"parser_detected", "games"},
                                {"player_authored", parts.with_notes_file() ? Json("PLAYER_NOTES.json") : Json()},
                                {"coaching_inference", "games[].coaching"}};
  package["observed_opponent_cards"] = parts.observed_rows;
  return package;
}

// Repeats the conditions of package_file_names, so a member added here needs its name there. The
// digest of the companion reaches the ZIP through the manifest, but the companion itself is not a
// member.
std::vector<ZipEntry> package_members(const PackageParts& parts, const Json& manifest, const Json& package,
                                      const PackageRecordSteps& steps) {
  std::vector<ZipEntry> members;
  members.push_back({"ANALYSIS_REQUEST.md", parts.directive});
  members.push_back({"README.txt", package_readme(parts.notice)});
  members.push_back({"manifest.json", report_json(manifest, true)});
  members.push_back({"ai_coaching_package.json", report_json(package, false)});
  if (parts.with_notes_file()) members.push_back({"PLAYER_NOTES.json", report_json(parts.prepared.notes, false)});
  if (parts.deck_list) {
    members.push_back({"DECK_LIST.txt", parts.deck_list->text});
    members.push_back({"DECK_LIST.json", report_json(parts.deck_list->json, false)});
  }
  if (parts.with_observed_files()) {
    members.push_back({"OBSERVED_OPPONENT_CARDS.txt", steps.observed_opponent_cards_text(parts.observed_rows)});
    members.push_back({"OBSERVED_OPPONENT_CARDS.json", report_json(parts.observed_rows, false)});
  }
  return members;
}

// The companion first, then the ZIP; a ZIP never stays without its
// companion, and nothing of a failed write stays at all.
void write_package_files(const PackageNames& names, const std::string& text, const std::vector<ZipEntry>& members,
                         bool text_handoff, const PackageBuildOptions& options) {
  // A temporary joins this list only after write_exclusive has returned, so a file that already
  // held the name and made it throw is not deleted by the clean-up.
  std::vector<fs::path> temporaries;
  bool zip_placed = false;
  // Announces each step before it runs. The calls lie inside the try block, so an observer that
  // throws sets off the same clean-up as a failed write.
  auto step = [&](const char* name) {
    if (options.write_observer) options.write_observer(name);
  };
  try {
    if (text_handoff) {
      step("text_temporary");
      write_exclusive(with_tmp(names.text), text);
      temporaries.push_back(with_tmp(names.text));
    }
    step("zip_temporary");
    // Creates an empty file first, which claims the temporary name exclusively; write_zip then
    // fills it.
    write_exclusive(with_tmp(names.zip), "");
    temporaries.push_back(with_tmp(names.zip));
    write_zip(with_tmp(names.zip), members);
    step("zip_name");
    // Final names are given only once both temporaries are complete, so a failure while the
    // content is being written leaves no package under its final name.
    place(with_tmp(names.zip), names.zip);
    zip_placed = true;
    if (text_handoff) {
      step("text_name");
      place(with_tmp(names.text), names.text);
    }
  } catch (...) {
    std::error_code ignored;
    // Runs for names that were already exchanged too; removing a file that is gone is no error.
    // The error code form does not throw, so the exception that started the clean-up is the one
    // passed on.
    for (const fs::path& temporary : temporaries) fs::remove(temporary, ignored);
    // Applies when the ZIP already had its name but the companion could not get one. Without a
    // text hand-off, placing the ZIP is the last step and there is nothing to undo.
    if (zip_placed && text_handoff) fs::remove(names.zip, ignored);
    throw;
  }
}

// Returns the manifest in its completed form together with a short preview. text_path is null when
// no companion was written, so the caller can tell the two hand-offs apart by it.
Json package_result(const PackageParts& parts, const PackageNames& names, const Json& manifest, const Json& files) {
  const PreparedPackage& prepared = parts.prepared;
  Json result = Json::object();
  result["path"] = names.zip.string();
  result["text_path"] = parts.text_handoff ? Json(names.text.string()) : Json();
  result["manifest"] = manifest;
  result["preview"] = {{"deck", parts.display_name},
                       {"games", prepared.games.size()},
                       {"topics", parts.topics},
                       {"style", parts.style},
                       {"notes", prepared.notes.size()},
                       {"unassigned_notes", prepared.unassigned_notes.size()},
                       {"excluded_notes", prepared.excluded_note_ids.size()},
                       {"warnings", manifest["deck_list_warnings"]},
                       {"files", files}};
  return result;
}

}  // namespace

// Keeps ASCII letters and digits and turns each run of other bytes into one underscore, with none
// at the start or end: "Mono-Red (Bo1)!" becomes "Mono_Red_Bo1". Letters outside ASCII count as
// separators.
std::string package_deck_slug(std::string_view deck_identifier) {
  std::string slug;
  for (char c : deck_identifier) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (kept) slug += c;
    else if (!slug.empty() && slug.back() != '_') slug += '_';
  }
  while (!slug.empty() && slug.back() == '_') slug.pop_back();
  // A name without ASCII letters or digits leaves nothing, and the file name would then begin with
  // the underscore before the stamp.
  if (slug.empty()) return "Tovrin";
  // A very long deck name would make a file name the file system refuses.
  return bounded_file_name(slug);
}

// Throws on a request that cannot be packaged and on a failed write; a returned result means that
// the files stand under their final names.
Json build_package(const Json& data, const NoteStore& notes, const fs::path& folder, const Json& request_map,
                   const PackageBuildOptions& options) {
  const AnalysisPackageRequest request = AnalysisPackageRequest::from_json(request_map);
  const PackageRecordSteps& steps = options.steps ? *options.steps : package_record_steps();
  PackageParts parts = gather_package_parts(data, notes, request, options, steps);
  // Zero games are refused as well as several. The check comes before the folder is created, so a
  // refused hand-off leaves the disk untouched.
  if (parts.text_handoff && parts.prepared.games.size() != 1) {
    throw AnalysisPackageError(std::string(SINGLE_GAME_TEXT_MESSAGE));
  }

  fs::create_directories(folder);
  // The clock is read once, so the stamp in the file names and generated_at in the manifest
  // describe the same moment.
  const SystemTime now = options.generated_at.value_or(std::chrono::system_clock::now());
  const std::string generated_at = local_iso_with_offset(now);
  const PackageNames names =
      free_names(folder, package_deck_slug(request.deck_identifier), file_stamp(generated_at), parts.text_handoff);
  const Json files = package_file_names(parts);
  Json manifest = package_manifest(parts, request, generated_at, names, files);
  const Json deck_section = package_deck_section(data, parts.prepared, request, steps);
  // Changes the manifest as well as returning the text, so it has to stay ahead of the coaching
  // record, the ZIP members and the result, which all read the manifest.
  const std::string text = parts.text_handoff ? text_companion(parts, names, manifest) : std::string();
  const Json package = coaching_package(parts, manifest, deck_section);
  write_package_files(names, text, package_members(parts, manifest, package, steps), parts.text_handoff, options);
  return package_result(parts, names, manifest, files);
}

}  // namespace tovrin
