// The deck-building road and the debrief road walked through `tovrin-dev`
// alone, one process per step as a script would: each step's printed JSON
// is the next step's argument, so a form that does not survive the trip
// (a preview the save cannot read back, an association that loses its
// evidence version) stops the walk at that step.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/json.h"
#include "deckworks/debrief/debrief_fixtures.h"
#include "deckworks/debrief/deck_debrief_package.h"
#include "deckworks/debrief/deck_debrief_response.h"
#include "deckworks/deck_building/deck_response_fixtures.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// The steps that file or look up stored records name this profile, so what one process saves under
// it the next can find. A step given another id would look in another profile's records.
const std::string PROFILE = "arena-profile:7";
// Sixty-four characters, the length of a SHA-256 in hex. The same value goes into the lookup's
// metadata and into the update state, so the two agree about which source the lookup was made
// from.
const std::string SOURCE_SHA256 = std::string(64, 'c');

// What one finished process left behind. A status of -1 means there is no exit code to report: the
// pipe could not be opened, or the process did not exit normally. Both differ from a step that ran
// and refused, which has a positive code and its message in err.
struct DevRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The base of both roads. GoogleTest builds a new fixture object for each test, so folder, data
// root and step count start over each time. Steps share nothing in memory: a later process knows
// what an earlier one did from the files under folder_ and from the JSON the test hands on.
class DevRoads : public ::testing::Test {
 protected:
  // Runs `tovrin-dev <area> <operation> ARGS.json` with `args` written to
  // the walk's folder.
  DevRun run(const std::string& area, const std::string& operation, const Json& args) {
    // The counter goes up once, here, and the next line reuses it, so a step's arguments and its
    // error text carry the same number: the first run writes args_1.json and stderr_1.txt. Earlier
    // pairs are not overwritten, which lets a failed walk be followed step by step.
    const fs::path args_path = folder_ / ("args_" + std::to_string(++step_) + ".json");
    const fs::path err_path = folder_ / ("stderr_" + std::to_string(step_) + ".txt");
    write_file(args_path, args.dump());
    // popen hands back standard output alone, so standard error goes to its own file; mixed into
    // the pipe it would spoil the JSON. The quotes keep a path with spaces in one piece. Area and
    // operation go in unquoted and must be plain words.
    const std::string command = "'" + std::string(TOVRIN_BUILD_DIR) + "/tovrin-dev' " + area + " " + operation + " '" +
                                args_path.string() + "' 2>'" + err_path.string() + "'";
    DevRun result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    // The pipe is read to its end before pclose, so a result longer than one block arrives whole:
    // 10000 bytes come as one append of 8192 and one of 1808.
    char buffer[8192];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, read);
    const int status = ::pclose(pipe);
    // pclose gives a wait status, not the exit code: on Linux an exit with 1 comes back as 256,
    // which WEXITSTATUS turns into 1 again.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after pclose has waited for the process, when the error text is complete.
    result.err = read_file(err_path);
    return result;
  }

  // The result of a step that must succeed; null (and a failure) otherwise.
  Json ok(const std::string& area, const std::string& operation, const Json& args) {
    // EXPECT and ADD_FAILURE are used because the ASSERT macros return without a value and cannot
    // stand in a method that returns Json. A failure here therefore does not stop the caller,
    // which has to check the result itself before it goes on.
    const DevRun result = run(area, operation, args);
    EXPECT_EQ(result.status, 0) << area << " " << operation << ": " << result.err;
    if (result.status != 0) return nullptr;
    try {
      // The whole output must be one JSON value. Empty output, or a stray line printed beside the
      // value, throws and becomes a test failure; a closing newline is accepted as white space. A
      // printed null parses to the same value a failed step returns, but then no failure is
      // recorded.
      return Json::parse(result.out);
    } catch (const Json::exception& error) {
      ADD_FAILURE() << area << " " << operation << " printed no JSON: " << error.what() << "\n" << result.out;
      return nullptr;
    }
  }

  // Puts an input file in the walk's folder and returns its path, ready to be passed as an
  // argument. A name used twice in one walk would replace the first file.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path path = folder_ / name;
    write_file(path, text);
    return path;
  }

  // Must stay declared before data_root_: members are initialised in the order of their
  // declaration, and the data root is built from this path.
  fs::path folder_ = debrief_fixtures::fresh_folder("dev_roads");
  fs::path data_root_ = folder_ / "data";
  int step_ = 0;
};

// Builds one card in the form the lookup file uses. The Arena id is not part of it; the caller
// supplies it as the key. The oracle id also yields the printing id ("mountain" gives
// "print-mountain") and comes back later as the logical card id, so the two cards need different
// ones. Set, collector number and colours are the same for both.
Json lookup_card(const std::string& name, const std::string& oracle, const std::string& type_line,
                 const std::string& rarity) {
  return Json{{"name", name},
              {"oracle_id", oracle},
              {"scryfall_id", "print-" + oracle},
              {"set", "m19"},
              {"collector_number", "152"},
              {"rarity", rarity},
              {"type_line", type_line},
              {"colors", Json::array()},
              {"color_identity", Json::array()},
              {"legalities", {{"standard", "legal"}}}};
}

// The answer an AI gives the package: one no_crafts proposal of 4 owned
// Lightning Strike and 56 Mountain, with a complete briefing draft.
Json deck_answer(const std::string& request_id) {
  // The 56 Mountain join the 4 Lightning Strike the fixture's proposal brings, 60 cards in all,
  // the least a Standard main deck may hold. Changing one number means changing the other, and the
  // decklist expected in check_decklists.
  Json proposal = deck_response_fixtures::answer_proposal("no_crafts");
  proposal["zones"]["mainboard"].push_back(deck_response_fixtures::answer_entry({{"logical_card_id", "mountain"}}, 56));
  Json answer = deck_response_fixtures::answer();
  // The fixture's own request id gives way to the id of the request this walk made, since the
  // answer is matched to its request by that id. The list of proposals is replaced as a whole, so
  // exactly one is left.
  answer["request_id"] = request_id;
  answer["proposals"] = Json::array({proposal});
  return answer;
}

// The deck-building road, one step per method; each step keeps what the
// later ones read.
class DeckBuildingRoad : public DevRoads {
 protected:
  // Has to run first: the import and the facts read the lookup file by its path, and the facts
  // also need the update state made here.
  void write_card_lookup() {
    // A lookup of the current card data: Lightning Strike and the basic
    // Mountain that any deck may use without owning it.
    Json cards = Json::object();
    // The keys are Arena ids written as strings. 68500 is the id the collection's CSV counts and
    // the facts are asked for; 100 appears in neither.
    cards["68500"] = lookup_card("Lightning Strike", "lightning-strike", "Instant", "rare");
    cards["100"] = lookup_card("Mountain", "mountain", "Basic Land \u2014 Mountain", "common");
    lookup = write(
        "lookup.json",
        Json{{"format", "mtga-card-lookup-v2"}, {"metadata", {{"source_sha256", SOURCE_SHA256}}}, {"cards", cards}}
            .dump());
    // The file must be written before this record is made, because lookup_sha256 is taken from its
    // bytes on disk. Writing the lookup again later would leave the hash behind. The time comes
    // from the clock, unlike the fixed times handed to the other steps of this road.
    update_state = {{"updated_at", utc_iso_z(std::chrono::system_clock::now())},
                    {"lookup_source_sha256", SOURCE_SHA256},
                    {"lookup_sha256", sha256_file_hex(lookup)}};
  }

  // Three processes in turn: one reads the CSV into a preview, one confirms that preview into the
  // data root, and one loads what is now current. The later steps use the loaded snapshot, not the
  // preview, so they depend on what was stored.
  void import_collection() {
    // The collection: four Lightning Strike from the player's CSV.
    const fs::path csv = write("collection.csv", "arena_id,quantity\n68500,4\n");
    const Json collection = ok("collections", "preview_collection_csv",
                               {{"path", csv.string()},
                                {"profile_id", PROFILE},
                                {"card_lookup", lookup.string()},
                                {"created_at_utc", "2026-03-22T12:30:00Z"}});
    // The size is asserted before the first holding is read: the preview is const, and indexing a
    // const Json at a place that does not exist is undefined instead of giving null.
    ASSERT_EQ(json_member(collection, "holdings").size(), 1u) << collection.dump(2);
    EXPECT_EQ(collection["holdings"][0]["card_ref"]["logical_card_id"], "lightning-strike");
    // The preview goes back whole, together with the hash of the source it was made from. The
    // result is not used; a refusal is recorded as a failure by ok, and the comparison of snapshot
    // ids below decides whether the walk goes on.
    ok("collections", "confirm_collection_import",
       {{"preview", collection},
        {"data_root", data_root_.string()},
        {"profile_id", PROFILE},
        {"source_sha256", collection["source_artifact"]["sha256"]}});
    snapshot = ok("collections", "load_current_collection_snapshot",
                  {{"data_root", data_root_.string()}, {"profile_id", PROFILE}});
    ASSERT_EQ(json_member(snapshot, "snapshot_id"), collection["snapshot_id"]);
  }

  void preview_request_and_facts() {
    // The build request and the facts the package is built from.
    request_preview = ok("deck_requests", "preview_deck_build_request",
                         {{"snapshot", snapshot},
                          {"build_path", "describe_deck"},
                          {"format_id", "standard"},
                          {"play_mode", "best_of_three"},
                          {"player_request_text", "A red burn deck"},
                          {"requested_outcomes", {"no_crafts"}},
                          {"created_at_utc", "2026-03-22T12:32:00Z"}});
    // Both forms are kept because later steps want different ones: the workflow is saved from the
    // whole preview, while the package is built from the request inside it.
    request = json_member(request_preview, "request");
    ASSERT_TRUE(request.is_object()) << request_preview.dump(2);
    EXPECT_EQ(request["snapshot_id"], snapshot["snapshot_id"]);
    EXPECT_EQ(request_preview["persisted"], false);
    // Looks up the facts for the one owned Arena id under the chosen format and play mode. Its
    // card facts go into the package, and the whole projection is stored with the workflow, from
    // which the answer is later validated.
    projection = ok("deck_requests", "project_deck_validation_facts",
                    {{"lookup_path", lookup.string()},
                     {"format_id", "standard"},
                     {"play_mode", "best_of_three"},
                     {"update_state", update_state},
                     {"arena_ids", {68500}}});
    ASSERT_EQ(json_member(json_member(projection, "format_rules"), "source_state"), "current") << projection.dump(2);
    ASSERT_TRUE(projection["card_facts"].contains("logical:lightning-strike"));
    // The Mountain was not among the ids asked for, since arena_ids held 68500 alone. Its fact has
    // to be there all the same, or the answer's 56 Mountain would have nothing to be checked
    // against.
    ASSERT_TRUE(projection["card_facts"].contains("logical:mountain"));
  }

  // Preview, save, then companion. The hash printed by the preview is handed to both later steps,
  // tying the ZIP and its text form to the content that was reviewed.
  void save_package() {
    // The package, saved once with the hash the player reviewed, and its
    // text companion beside it.
    package = ok("deck_packages", "preview_deck_build_package",
                 {{"request", request},
                  {"snapshot", snapshot},
                  {"card_facts", projection["card_facts"]},
                  {"allow_broad_collection_context", true},
                  {"generated_at_utc", "2026-03-22T12:40:00Z"}});
    ASSERT_TRUE(package.is_object());
    // The request already carries the id its package will have. The same id then names the ZIP and
    // serves as the workflow id, so a change to it would show in several later steps.
    EXPECT_EQ(package["package_id"], request["sharing_preview_id"]);
    // One holding but two definitions: the collection contains Lightning Strike alone, while the
    // definitions also cover the basic Mountain.
    EXPECT_EQ(package["included_holding_count"], 1);
    EXPECT_EQ(package["definition_count"], 2);
    EXPECT_EQ(package["automatic_upload"], false);
    EXPECT_TRUE(package["files"].contains("RESPONSE_CONTRACT.json"));
    package_sha256 = package["package_sha256"].get<std::string>();
    // Kept as Json and not as a path, so the printed value goes into the next step's arguments
    // just as it came. It is a string, which is checked before its text is taken out.
    zip = ok("deck_packages", "save_confirmed_deck_build_package",
             {{"preview", package},
              {"output_directory", (folder_ / "exports").string()},
              {"confirmed_package_sha256", package_sha256}});
    ASSERT_TRUE(zip.is_string());
    EXPECT_EQ(fs::path(zip.get<std::string>()).filename(),
              "Tovrin_Zira_Rezed_" + package["package_id"].get<std::string>() + ".zip");
    const Json companion = ok("deck_packages", "save_deck_build_text_companion",
                              {{"zip_path", zip}, {"confirmed_package_sha256", package_sha256}});
    ASSERT_TRUE(companion.is_string());
    EXPECT_NE(read_file(companion.get<std::string>()).find("===== BEGIN DECK_BUILD_REQUEST.json ====="),
              std::string::npos);
  }

  // Stores the request, snapshot, facts and package location as one record, finds it in the
  // profile's list and loads it by id. From here on the walk works from the loaded workflow, so a
  // field lost in storage would show up in the import, the validation or the selection.
  void save_and_load_workflow() {
    // The workflow record, listed and loaded back with full verification.
    ok("deck_workflows", "save_deck_build_workflow",
       {{"data_root", data_root_.string()},
        {"request_preview", request_preview},
        {"snapshot", snapshot},
        {"projection", projection},
        {"package_path", zip},
        {"package_sha256", package_sha256}});
    const Json candidates = ok("deck_workflows", "list_deck_build_workflow_candidates",
                               {{"data_root", data_root_.string()}, {"profile_id", PROFILE}});
    ASSERT_EQ(json_member(candidates, "rows").size(), 1u) << candidates.dump(2);
    // The workflow has no id of its own making: it is found under the id of its package, which is
    // also what the load below asks for.
    EXPECT_EQ(candidates["rows"][0]["workflow_id"], package["package_id"]);
    EXPECT_EQ(candidates["rows"][0]["player_request_text"], "A red burn deck");
    workflow =
        ok("deck_workflows", "load_deck_build_workflow",
           {{"data_root", data_root_.string()}, {"profile_id", PROFILE}, {"workflow_id", package["package_id"]}});
    ASSERT_TRUE(workflow.is_object());
    EXPECT_EQ(workflow["package_sha256"], package_sha256);
    // Stored records come back in canonical key order.
    EXPECT_EQ(canonical_json_bytes(workflow["request"]), canonical_json_bytes(request));
    EXPECT_EQ(workflow["snapshot"]["snapshot_id"], snapshot["snapshot_id"]);
  }

  // Writes the answer to a file and takes it through import and validation in one call, then
  // repeats both halves as separate calls. The proposal and validation kept here are what the
  // selection and the decklists start from.
  void import_and_validate_answer() {
    // The AI's answer, routed by its request id, imported with the ids the
    // script fixes and validated locally against the workflow's facts.
    const fs::path answer = write("answer.json", deck_answer(request["request_id"].get<std::string>()).dump());
    // Reads the id out of the raw answer without being given a request, which is how an answer can
    // be matched to its workflow before it is imported.
    EXPECT_EQ(ok("deck_answers", "response_request_id", {{"response_path", answer.string()}}), request["request_id"]);
    // Turns references keyed by Arena id into references keyed by logical card. The answer names
    // its cards by logical id, so the import needs them in this form.
    const Json allowed = ok("deck_answers", "allowed_card_references",
                            {{"card_refs_by_arena_id", workflow["projection"]["card_refs_by_arena_id"]}});
    ASSERT_TRUE(json_member(allowed, "logical:mountain").is_object()) << allowed.dump(2);
    // The ids are a list told apart by position: proposal, proposal set, validation. The checks
    // below expect each in its own record, so a changed order fails there. Fixed ids and a fixed
    // time are also what make the later comparison with the separate steps possible.
    imported = ok("deck_answers", "import_and_validate_deck_response",
                  {{"response_path", answer.string()},
                   {"request", workflow["request"]},
                   {"snapshot", workflow["snapshot"]},
                   {"allowed_card_refs", allowed},
                   {"card_facts", workflow["projection"]["card_facts"]},
                   {"format_rules", workflow["projection"]["format_rules"]},
                   {"created_at_utc", "2026-03-22T13:10:00Z"},
                   {"ids", {proposal_id, proposal_set_id, validation_id}}});
    ASSERT_EQ(json_member(json_member(imported, "proposal_set"), "proposals").size(), 1u) << imported.dump(2);
    proposal = imported["proposal_set"]["proposals"][0];
    EXPECT_EQ(proposal["proposal_id"], proposal_id);
    EXPECT_EQ(imported["proposal_set"]["proposal_set_id"], proposal_set_id);
    // The hash covers the answer file's bytes as received, not the parsed records, so the file
    // must not be rewritten between import and check.
    EXPECT_EQ(imported["proposal_set"]["raw_response_hash"]["value"], sha256_file_hex(answer));
    EXPECT_EQ(imported["persisted"], false);
    ASSERT_EQ(imported["validations"].size(), 1u);
    validation = imported["validations"][0];
    EXPECT_EQ(validation["validation_id"], validation_id);
    // Buildable without crafting because the deck asks for 4 Lightning Strike and the collection
    // has 4, while the 56 Mountain need no owned copies.
    EXPECT_EQ(validation["overall_result"], "pass_buildable_now") << validation.dump(2);
    EXPECT_EQ(validation["blocking_findings"], Json::array());
    // Its two halves one at a time give the same records.
    const Json alone = ok("deck_answers", "import_deck_response",
                          {{"response_path", answer.string()},
                           {"request", workflow["request"]},
                           {"allowed_card_refs", allowed},
                           {"created_at_utc", "2026-03-22T13:10:00Z"},
                           {"ids", {proposal_id, proposal_set_id}}});
    EXPECT_EQ(canonical_json_bytes(alone), canonical_json_bytes(imported["proposal_set"]));
    // Gets the same ids and the same time as the combined call. With either one different the
    // records could not match byte for byte, even if both calls judged the deck alike.
    const Json revalidated = ok("deck_answers", "validate_deck_proposal_locally",
                                {{"proposal", proposal},
                                 {"proposal_set_id", proposal_set_id},
                                 {"snapshot", workflow["snapshot"]},
                                 {"request", workflow["request"]},
                                 {"card_facts", workflow["projection"]["card_facts"]},
                                 {"format_rules", workflow["projection"]["format_rules"]},
                                 {"validation_id", validation_id},
                                 {"created_at_utc", "2026-03-22T13:10:00Z"}});
    EXPECT_EQ(canonical_json_bytes(revalidated), canonical_json_bytes(validation));
  }

  void confirm_selection() {
    // The selection: previewed, confirmed with the reviewed hash, listed;
    // the same preview a second time is stale.
    Json definition_refs = Json::array();
    // Collects the keys of the stored facts, here "logical:lightning-strike" and
    // "logical:mountain". They are the card definitions the selection is allowed to refer to.
    for (const auto& [key, fact] : workflow["projection"]["card_facts"].items()) definition_refs.push_back(key);
    const Json selection = ok("deck_selection", "preview_deck_selection",
                              {{"proposal_set", imported["proposal_set"]},
                               {"validation", validation},
                               {"request", workflow["request"]},
                               {"selected_proposal_id", proposal_id},
                               {"allowed_definition_refs", definition_refs},
                               {"selected_at_utc", "2026-03-22T13:20:00Z"}});
    ASSERT_TRUE(selection.is_object());
    // A reference into selection, not a copy; it holds as long as selection does, which is to the
    // end of this method.
    const Json& revision = selection["revision"];
    EXPECT_EQ(revision["selection_state"], "ready_to_build");
    EXPECT_EQ(revision["validation_id"], validation_id);
    EXPECT_EQ(selection["briefing"]["revision_id"], revision["revision_id"]);
    EXPECT_EQ(selection["persisted"], false);
    // Kept in a variable because the very same arguments are sent twice: the first time they must
    // be accepted, the second time refused.
    const Json confirm_args = {{"preview", selection},
                               {"data_root", data_root_.string()},
                               {"confirmed_selection_sha256", selection["selection_sha256"]},
                               {"confirmed_revision_id", revision["revision_id"]}};
    const Json revision_path = ok("deck_selection", "confirm_deck_selection", confirm_args);
    ASSERT_TRUE(revision_path.is_string());
    EXPECT_EQ(read_json_file(revision_path.get<std::string>())["revision_id"], revision["revision_id"]);
    // Each pair holds a saved revision and its briefing. check_decklists reads both from here, so
    // it works on what was stored and not on the preview.
    decks = ok("deck_selection", "list_current_deck_revisions",
               {{"data_root", data_root_.string()}, {"profile_id", PROFILE}});
    ASSERT_EQ(json_member(decks, "pairs").size(), 1u) << decks.dump(2);
    EXPECT_EQ(canonical_json_bytes(decks["pairs"][0]["revision"]), canonical_json_bytes(revision));
    EXPECT_EQ(decks["warnings"], Json::array());
    // Calls run and not ok, because this step has to fail. The first confirmation made a revision
    // current that the preview did not know of, so the repeat ends with status 1, its message on
    // standard error and nothing on standard output.
    const DevRun again = run("deck_selection", "confirm_deck_selection", confirm_args);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "Selection preview is stale; current deck revision changed before confirmation.\n");
    EXPECT_EQ(again.out, "");
  }

  void check_decklists() {
    // The Arena decklist of the passing proposal and of the saved revision.
    const std::string decklist = "Deck\n4 Lightning Strike\n56 Mountain\n";
    // The proposal and the revision are different records, yet both must give the same text: a
    // "Deck" line, then quantity and name for each card, each line ended by a newline.
    EXPECT_EQ(ok("deck_selection", "canonical_arena_proposal_decklist", {{"proposal", proposal}}), decklist);
    EXPECT_EQ(ok("deck_selection", "canonical_arena_decklist", {{"revision", decks["pairs"][0]["revision"]}}),
              decklist);
    // The briefing's revision and the target are the same record here, which is the plain case in
    // which a briefing still applies.
    const Json applicability = ok("deck_selection", "assess_briefing_applicability",
                                  {{"briefing", decks["pairs"][0]["briefing"]},
                                   {"briefing_revision", decks["pairs"][0]["revision"]},
                                   {"target_revision", decks["pairs"][0]["revision"]}});
    EXPECT_EQ(json_member(applicability, "state"), "current") << applicability.dump(2);
  }

  // Runs last because it deletes the ZIP, and no later step needs it. The workflow is first loaded
  // with the file in place, which shows that the removal alone causes the change.
  void withhold_missing_package() {
    // A package file that goes missing withholds its workflow with a notice
    // the player may dismiss and restore.
    const Json profile_args = {{"data_root", data_root_.string()}, {"profile_id", PROFILE}};
    EXPECT_EQ(json_member(ok("deck_workflows", "load_current_deck_build_workflow", profile_args), "workflow_id"),
              package["package_id"]);
    fs::remove(zip.get<std::string>());
    const Json withheld = ok("deck_workflows", "load_deck_build_workflow_state", profile_args);
    EXPECT_EQ(json_member(withheld, "workflows"), Json::array());
    ASSERT_EQ(json_member(withheld, "notices").size(), 1u) << withheld.dump(2);
    EXPECT_EQ(withheld["notices"][0]["warning_code"], "package_missing");
    EXPECT_EQ(withheld["notices"][0]["dismissed"], false);
    // Warnings follow the notice's dismissed flag: one while it stands, none once it is dismissed,
    // one again after it is restored. The notice itself stays in the list when dismissed, so there
    // is still something to restore.
    EXPECT_EQ(withheld["warnings"].size(), 1u);
    Json notice_args = profile_args;
    notice_args["workflow_id"] = package["package_id"];
    // A step with nothing to report prints null. A failed step would return null too, but ok has
    // then already recorded the failure, so this comparison cannot hide it.
    EXPECT_EQ(ok("deck_workflows", "dismiss_missing_package_notice", notice_args), nullptr);
    const Json dismissed = ok("deck_workflows", "load_deck_build_workflow_state", profile_args);
    EXPECT_EQ(json_member(dismissed, "notices")[0]["dismissed"], true);
    EXPECT_EQ(json_member(dismissed, "warnings"), Json::array());
    EXPECT_EQ(ok("deck_workflows", "restore_missing_package_notice", notice_args), nullptr);
    EXPECT_EQ(json_member(ok("deck_workflows", "load_deck_build_workflow_state", profile_args), "warnings").size(), 1u);
  }

  // Filled by the steps in road order; until its step has run, a Json field is null and a string
  // or path is empty. A new step must come after the ones that fill the fields it reads.
  fs::path lookup;
  Json update_state;
  Json snapshot;
  Json request_preview;
  Json request;
  Json projection;
  Json package;
  std::string package_sha256;
  Json zip;
  Json workflow;
  Json imported;
  Json proposal;
  Json validation;
  Json decks;
  // Three clearly different ids in UUID form, so that one stored in the wrong record is seen at
  // once. They are const because several steps send them and compare them again.
  const std::string proposal_id = "e1e1e1e1-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  const std::string proposal_set_id = "e2e2e2e2-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  const std::string validation_id = "e3e3e3e3-cccc-4ccc-8ccc-cccccccccccc";
};

// An ASSERT inside a step returns from that step alone, not from this test, so each call is
// followed by a check for a fatal failure. An EXPECT that fails is reported but lets the walk
// continue.
TEST_F(DeckBuildingRoad, WalksTheDeckBuildingRoadFromCollectionToDecklist) {
  // Each step stands on the one before it, so the road stops at the first
  // step that cannot go on.
  write_card_lookup();
  if (HasFatalFailure()) return;
  import_collection();
  if (HasFatalFailure()) return;
  preview_request_and_facts();
  if (HasFatalFailure()) return;
  save_package();
  if (HasFatalFailure()) return;
  save_and_load_workflow();
  if (HasFatalFailure()) return;
  import_and_validate_answer();
  if (HasFatalFailure()) return;
  confirm_selection();
  if (HasFatalFailure()) return;
  check_decklists();
  if (HasFatalFailure()) return;
  withhold_missing_package();
}

TEST_F(DevRoads, WalksTheDebriefRoadFromAssociationToAmendment) {
  using namespace debrief_fixtures;
  const Json saved_revision = revision();
  const Json saved_briefing = briefing();
  const fs::path db_path = folder_ / "games.sqlite3";
  // The test fills this database itself, while the steps are separate processes that open the file
  // by its path. Both games are therefore added before the first step runs.
  DebriefDatabase db(db_path);
  db.add({.game_id = "game-1", .deck_json = MATCHING_DECK});
  // Three copies of card 68500 and nothing else, a list that is not the saved revision's deck. It
  // gives the listing a completed game that must be refused.
  db.add({.game_id = "game-2", .deck_json = R"({"main_deck":[{"arena_id":68500,"quantity":3}]})"});

  // The association: listed newest first, the refused game with its reason.
  const Json listed = ok("debriefs", "list_completed_game_revision_associations",
                         {{"db_path", db_path.string()}, {"revision", saved_revision}, {"briefing", saved_briefing}});
  // The games were added as game-1, then game-2, and come back the other way round: index 0 is the
  // refused game-2, index 1 the exact game-1.
  ASSERT_EQ(listed.size(), 2u) << listed.dump(2);
  EXPECT_EQ(listed[0]["game_id"], "game-2");
  EXPECT_EQ(listed[0]["association"]["reason"], REASON_DECK_MISMATCH);
  EXPECT_EQ(listed[1]["association"]["state"], "exact");
  // Resolves the one matching game by its id. The printed association is passed unchanged to the
  // package preview and to the answer's import.
  const Json association = ok("debriefs", "resolve_completed_game_revision",
                              {{"db_path", db_path.string()},
                               {"game_id", "game-1"},
                               {"revision", saved_revision},
                               {"briefing", saved_briefing}});
  ASSERT_EQ(json_member(association, "state"), "exact") << association.dump(2);
  EXPECT_EQ(association["reason"], REASON_PRINTING_MATCH);
  // Checked here at the source and again in the imported debrief. If that later check fails while
  // this one holds, the version was lost on the way between them.
  EXPECT_EQ(association["match_evidence_version"], "tovrin-action-evidence/7");
  EXPECT_EQ(association["identity_comparison"], "arena_printing_id");

  // The package: the game's names never leave, the player's context does;
  // saved, its companion written, and read back verified.
  const Json player_context = Json::array({{{"text", "I was on the play."}, {"related_refs", Json::array()}}});
  const Json package = ok("debrief_packages", "preview_debrief_package",
                          {{"revision", saved_revision},
                           {"briefing", saved_briefing},
                           {"association", association},
                           {"game", dashboard_game("game-1")},
                           {"player_context", player_context},
                           {"generated_at_utc", "2026-03-22T14:00:00Z"}});
  ASSERT_TRUE(package.is_object());
  EXPECT_EQ(package["game_ids"], Json::array({"game-1"}));
  EXPECT_EQ(package["revision_id"], saved_revision["revision_id"]);
  const std::string evidence = package["files"].value("GAME_EVIDENCE.json", std::string());
  EXPECT_EQ(evidence.find("Zorblax"), std::string::npos);
  EXPECT_EQ(evidence.find("Quenby"), std::string::npos);
  // A missing context file would give an empty string, in which the sentence is not found, so this
  // line covers both the file and its text.
  EXPECT_NE(package["files"].value("PLAYER_CONTEXT.json", std::string()).find("I was on the play."), std::string::npos);
  // The hash of the reviewed preview. Saving, the text companion, reading back and the import of
  // the answer each receive it, so the ZIP is tied to this one content throughout.
  const std::string package_sha256 = package["package_sha256"].get<std::string>();
  const Json zip = ok("debrief_packages", "save_confirmed_debrief_package",
                      {{"preview", package},
                       {"output_directory", (folder_ / "exports").string()},
                       {"confirmed_package_sha256", package_sha256}});
  ASSERT_TRUE(zip.is_string());
  EXPECT_EQ(fs::path(zip.get<std::string>()).filename(),
            "Tovrin_Plan_Aware_Debrief_" + package["package_id"].get<std::string>() + ".zip");
  const Json companion = ok("debrief_packages", "save_debrief_text_companion",
                            {{"zip_path", zip}, {"confirmed_package_sha256", package_sha256}});
  EXPECT_TRUE(companion.is_string() && fs::exists(companion.get<std::string>()));
  const Json saved = ok("debrief_packages", "read_saved_debrief_package",
                        {{"zip_path", zip}, {"confirmed_package_sha256", package_sha256}});
  EXPECT_EQ(json_member(saved, "game_ids"), Json::array({"game-1"}));
  EXPECT_EQ(json_member(saved, "multi_game"), false);

  // The answer, imported against the saved package and confirmed as the
  // game's current debrief.
  Json comparison = plan_comparison();
  // The comparison comes from a fixture and is sent again below as the replacement in the
  // amendment, so it has to name a plan item that the saved briefing really has.
  ASSERT_EQ(comparison["plan_item_id"], saved_briefing["plan_items"][0]["plan_item_id"]);
  const fs::path answer = write("debrief_answer.json", single_answer().dump());
  const Json imported = ok("debrief_answers", "import_debrief_response",
                           {{"response_path", answer.string()},
                            {"revision", saved_revision},
                            {"briefing", saved_briefing},
                            {"association", association},
                            {"package_zip_path", zip},
                            {"confirmed_package_sha256", package_sha256},
                            {"created_at_utc", "2026-03-22T14:30:00Z"}});
  ASSERT_TRUE(imported.is_object());
  EXPECT_EQ(imported["received_sha256"], sha256_file_hex(answer));
  // The warning keeps the blanks at both ends, so this text is passed on as the answer had it.
  EXPECT_EQ(imported["response_warnings"], Json::array({" Short game. "}));
  // A reference into imported, which lives to the end of the test. The amendment's checks below
  // still read the first debrief through it.
  const Json& first = imported["preview"]["debrief"];
  EXPECT_EQ(first["game_id"], "game-1");
  EXPECT_EQ(first["association_state"], "exact");
  EXPECT_EQ(first["match_evidence_version"], "tovrin-action-evidence/7");
  // The player context was not an argument of the import, so it has to come through the files that
  // step reads.
  ASSERT_EQ(first["player_context"].size(), 1u);
  EXPECT_EQ(first["player_context"][0]["text"], "I was on the play.");
  ASSERT_EQ(first["plan_comparisons"].size(), 1u);
  // The comparison's id is read from the result, because the amendment must name the comparison it
  // replaces. The rfind call from position 0 is a test for how the id begins: it gives 0 when the
  // id starts with "comparison-".
  const std::string comparison_id = first["plan_comparisons"][0]["comparison_id"].get<std::string>();
  EXPECT_EQ(comparison_id.rfind("comparison-", 0), 0u);
  // Writes the debrief and returns its path. The path is kept so that the end of the test can read
  // this first record again after the amendment.
  const Json first_path = ok("debriefs", "confirm_debrief",
                             {{"preview", imported["preview"]},
                              {"data_root", data_root_.string()},
                              {"confirmed_debrief_id", first["debrief_id"]}});
  ASSERT_TRUE(first_path.is_string());
  const Json current_args = {{"data_root", data_root_.string()}, {"profile_id", PROFILE}, {"game_id", "game-1"}};
  // The amendment starts from this loaded record, not from the import's preview, so it amends what
  // was really stored.
  const Json current = ok("debriefs", "load_current_debrief", current_args);
  EXPECT_EQ(json_member(current, "debrief_id"), first["debrief_id"]);

  // The amendment after the player's later context replaces the one
  // comparison, moves the pointer and keeps the first record.
  comparison["classification"] = "possible_missed_opportunity";
  // With the classification set above, this line and the next change three fields; the rest of the
  // comparison, its plan item included, stays as in the first answer.
  comparison["alternative_line"] = "Hold Lightning Strike for the blocker.";
  comparison["confidence"] = "medium";
  const Json amendment =
      ok("debriefs", "amend_debrief_comparison",
         {{"prior", current},
          {"comparison_id", comparison_id},
          {"replacement", comparison},
          {"player_explanation", {{"text", "I had drawn a second Strike."}, {"related_refs", Json::array()}}},
          {"amendment_reason", "The player added what they held."},
          {"created_at_utc", "2026-03-22T15:00:00Z"}});
  ASSERT_TRUE(amendment.is_object());
  EXPECT_EQ(amendment["schema"], DEBRIEF_AMENDMENT_PREVIEW_SCHEMA);
  // The amendment's preview carries the prior debrief whole, so it can be compared in full with
  // the record that was loaded.
  EXPECT_EQ(amendment["prior_debrief"], current);
  const Json& amended = amendment["debrief"];
  EXPECT_EQ(amended["provenance"]["producer"], "player_context_debrief_amendment");
  // The provenance leads back to what was amended: the earlier debrief, the comparison in it and
  // the classification it had. That classification came from the first answer, before the
  // replacement changed it.
  EXPECT_EQ(amended["provenance"]["amends_debrief_id"], first["debrief_id"]);
  EXPECT_EQ(amended["provenance"]["amends_comparison_id"], comparison_id);
  EXPECT_EQ(amended["provenance"]["prior_classification"], "plan_executed_well");
  ASSERT_EQ(amended["plan_comparisons"].size(), 1u);
  EXPECT_EQ(amended["plan_comparisons"][0]["classification"], "possible_missed_opportunity");
  // Two entries: the one sent with the package stays at index 0, and the explanation given with
  // the amendment follows at index 1. The replaced comparison refers to the second by its context
  // id.
  ASSERT_EQ(amended["player_context"].size(), 2u);
  EXPECT_EQ(amended["player_context"][1]["timing"], "after_initial_debrief");
  EXPECT_EQ(amended["plan_comparisons"][0]["player_note_refs"],
            Json::array({amended["player_context"][1]["context_id"]}));
  // The same operation as for the first debrief, with the same data root; the preview and the
  // confirmed id are what differ.
  ok("debriefs", "confirm_debrief",
     {{"preview", amendment}, {"data_root", data_root_.string()}, {"confirmed_debrief_id", amended["debrief_id"]}});
  EXPECT_EQ(json_member(ok("debriefs", "load_current_debrief", current_args), "debrief_id"), amended["debrief_id"]);
  // Reads the first file by its old path. It must still equal the record loaded before the
  // amendment, so confirming wrote a new record and left this one alone.
  EXPECT_EQ(read_json_file(first_path.get<std::string>()), current);
}

// The road for two games under one revision. Both games have the matching deck, so there is no
// refused game here, and the walk ends in a batch record instead of a current debrief.
TEST_F(DevRoads, WalksTheMultiGameDebriefToItsBatchRecord) {
  using namespace debrief_fixtures;
  const Json saved_revision = revision();
  const Json saved_briefing = briefing();
  const fs::path db_path = folder_ / "games.sqlite3";
  DebriefDatabase db(db_path);
  db.add({.game_id = "g1", .deck_json = MATCHING_DECK});
  db.add({.game_id = "g2", .deck_json = MATCHING_DECK});
  Json associations = Json::array();
  for (const char* game_id : {"g1", "g2"}) {
    // The associations are collected in the order g1, g2. The package gets its games in the same
    // order, and the expected ids, summaries and previews follow it.
    associations.push_back(ok("debriefs", "resolve_completed_game_revision",
                              {{"db_path", db_path.string()},
                               {"game_id", game_id},
                               {"revision", saved_revision},
                               {"briefing", saved_briefing}}));
  }

  // The two games in braces become a JSON array: the library makes an object from a brace list
  // only when each element is a pair that begins with a string.
  const Json package = ok("debrief_packages", "preview_multi_debrief_package",
                          {{"revision", saved_revision},
                           {"briefing", saved_briefing},
                           {"associations", associations},
                           {"games", {dashboard_game("g1"), dashboard_game("g2")}},
                           {"generated_at_utc", "2026-03-22T14:00:00Z"}});
  ASSERT_TRUE(package.is_object());
  EXPECT_EQ(package["schema"], MULTI_DEBRIEF_PACKAGE_PREVIEW_SCHEMA);
  EXPECT_EQ(package["game_ids"], Json::array({"g1", "g2"}));
  const Json zip = ok("debrief_packages", "save_confirmed_debrief_package",
                      {{"preview", package},
                       {"output_directory", (folder_ / "exports").string()},
                       {"confirmed_package_sha256", package["package_sha256"]}});
  ASSERT_TRUE(zip.is_string());

  // The answer: one preview per game, the batch's suggestions in the first
  // game's only, every text trimmed.
  const fs::path answer = write("multi_answer.json", multi_answer().dump());
  const Json imported = ok("debrief_answers", "import_multi_debrief_response",
                           {{"response_path", answer.string()},
                            {"revision", saved_revision},
                            {"briefing", saved_briefing},
                            {"associations", associations},
                            {"package_zip_path", zip},
                            {"confirmed_package_sha256", package["package_sha256"]},
                            {"created_at_utc", "2026-03-22T14:30:00Z"}});
  ASSERT_TRUE(imported.is_object());
  EXPECT_EQ(imported["game_ids"], Json::array({"g1", "g2"}));
  EXPECT_EQ(imported["game_summaries"], Json::array({"You curved out.", "You curved out."}));
  EXPECT_EQ(imported["combined_summary"], "Both games went long.");
  EXPECT_EQ(imported["sideboard_summary"]["recommendations"][0]["cards_in"], Json::array({"Negate"}));
  ASSERT_EQ(imported["previews"].size(), 2u);
  // The two previews differ on purpose: suggestions belong to the batch, and repeating them for g2
  // would count the same advice twice.
  EXPECT_EQ(imported["previews"][0]["debrief"]["deck_change_suggestions"].size(), 1u);
  EXPECT_EQ(imported["previews"][1]["debrief"]["deck_change_suggestions"], Json::array());
  EXPECT_EQ(imported["previews"][1]["debrief"]["game_id"], "g2");

  // The batch record: written once, the same path for the same result, and
  // no game's current debrief moved.
  const Json confirm_args = {
      {"result", imported}, {"data_root", data_root_.string()}, {"confirmed_batch_id", imported["batch_id"]}};
  // The first confirmation writes the record and prints its path. The second sends the same
  // arguments and must succeed with that path, whereas a repeated deck selection is refused as
  // stale.
  const Json batch_path = ok("debrief_answers", "confirm_multi_debrief", confirm_args);
  ASSERT_TRUE(batch_path.is_string());
  EXPECT_EQ(ok("debrief_answers", "confirm_multi_debrief", confirm_args), batch_path);
  const Json batch = read_json_file(batch_path.get<std::string>());
  EXPECT_EQ(batch["schema"], DEBRIEF_BATCH_RECORD_SCHEMA);
  EXPECT_EQ(batch["batch_id"], imported["batch_id"]);
  EXPECT_EQ(batch["game_debriefs"].size(), 2u);
  // What the result printed is what the batch keeps.
  for (const char* key : {"received_sha256", "game_summaries", "combined_summary", "sideboard_summary",
                          "overall_recommendations", "deck_change_suggestions", "sample_size_statement"}) {
    // Compared in canonical form, so the order of keys in the stored file does not matter. The key
    // is added to the message because the loop would not otherwise say which member differs.
    EXPECT_EQ(canonical_json_bytes(batch[key]), canonical_json_bytes(imported[key])) << key;
  }
  // Builds the batch record from the result alone, without a data root. Its match with the stored
  // file shows that confirming added nothing of its own.
  EXPECT_EQ(canonical_json_bytes(ok("debrief_answers", "debrief_batch_record", {{"result", imported}})),
            canonical_json_bytes(batch));
  // The step succeeds and prints null: g1 has no current debrief, although its debrief is part of
  // the batch. An error would have been recorded by ok, so null here means that there is none.
  EXPECT_EQ(ok("debriefs", "load_current_debrief",
               {{"data_root", data_root_.string()}, {"profile_id", PROFILE}, {"game_id", "g1"}}),
            nullptr);
}

}  // namespace
}  // namespace tovrin
