/*
 * Feeds returned debrief answers, as raw bytes, to the import functions and checks the previews,
 * the stored records and the refusal sentences. The tests resolve associations from a temporary
 * game database, combine them with an answer from the fixtures, import it and, where storage
 * matters, confirm the result by repeating its ID. Import has to come first, because confirmation
 * takes the preview that import produced. The refusal tests share a fixture that first stores a
 * good debrief for g1, so a refused answer that touched storage would show up as changed bytes.
 * The last test covers the step before import, reading a picked file under a size limit.
 */
#include "deckworks/debrief/deck_debrief_response.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/hashing.h"
#include "debrief_fixtures.h"
#include "deckworks/debrief/deck_debrief_package.h"
#include "state/app_paths.h"
#include "support/error_text.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace debrief_fixtures;

// The import's refusals, and the record layer's at confirmation.
template <typename F>
std::string response_error_of(F&& call) {
  return testing::error_text<DeckDebriefResponseError, DeckDebriefError>(std::forward<F>(call));
}

// Two exact games and one stored without an action-evidence schema.
struct Games {
  // Has to stay above db: members are initialised in declaration order, and the database path is
  // built from this folder.
  fs::path folder = fresh_folder("games");
  DebriefDatabase db{folder / "games.sqlite3"};
  Games() {
    db.add({.game_id = "g1", .deck_json = MATCHING_DECK});
    db.add({.game_id = "g2", .deck_json = MATCHING_DECK});
    // This game still resolves as an exact match, but its association carries no
    // match_evidence_version. The refusal test uses it to reach the evidence-version check with an
    // association that is otherwise good.
    db.add({.game_id = "no-schema", .deck_json = MATCHING_DECK, .schema = std::nullopt});
  }
  ~Games() { fs::remove_all(folder); }
  // Goes through the real resolver instead of filling an association by hand, so state, IDs and
  // evidence version are those that production code would pass on. No card lookup is given, so the
  // decks have to match by printing ID.
  GameRevisionAssociation of(const std::string& game_id) const {
    return resolve_completed_game_revision(db.path(), game_id, revision(), briefing());
  }
};

// The items as the package's PLAYER_CONTEXT.json carries them.
Json package_context() {
  // The evidence_label key matters here. preview_plan_aware_debrief accepts exactly text and
  // related_refs in a context item, while the import has to take items in this labelled form. The
  // items in saved_package have no label, so both shapes are covered.
  return Json::array({{{"text", "I was tired."}, {"related_refs", {"game:g1"}}, {"evidence_label", "player_input"}}});
}

// Each call starts a new ID counter, so repeated imports draw the same IDs. With one context item
// and one comparison, the debrief takes number 1, the context item 2 and the comparison 3, which
// is why the comparison ID below ends in 3.
DebriefResponseInput single_response_input(const Games& games) {
  return {.revision = revision(),
          .briefing = briefing(),
          .association = games.of("g1"),
          .player_context = package_context(),
          .created_at_utc = "2026-03-22T14:00:00Z",
          .id_factory = counting_ids()};
}

// The counter starts at 100 to keep these IDs apart from the single-game ones. Two games with
// three IDs each use 100 to 105, which leaves 106 for the batch.
MultiDebriefResponseInput multi_response_input(const Games& games, std::vector<std::string> game_ids = {"g1", "g2"}) {
  MultiDebriefResponseInput input{.revision = revision(),
                                  .briefing = briefing(),
                                  .associations = {},
                                  .player_context = package_context(),
                                  .created_at_utc = "2026-03-22T14:00:00Z",
                                  .id_factory = counting_ids(100)};
  // The order of game_ids is kept, and it carries meaning: reviews in the answer and games in a
  // package are compared with the associations position by position, not as a set.
  for (const std::string& game_id : game_ids) input.associations.push_back(games.of(game_id));
  return input;
}

// The package as read back, for `game_ids`.
SavedDebriefPackage saved_package(std::vector<std::string> game_ids, bool multi_game) {
  // Revision and briefing IDs are those of the normal inputs, so a refusal of such a package comes
  // from its game list or its multi_game flag. The context text differs from package_context,
  // which lets a test see which of the two sources the import used. Inputs hold a pointer to the
  // package, so it has to outlive the import call.
  SavedDebriefPackage package;
  package.multi_game = multi_game;
  package.package_id = contract_fixtures::OTHER_ID;
  package.game_ids = std::move(game_ids);
  package.revision_id = contract_fixtures::REVISION_ID;
  package.briefing_id = contract_fixtures::BRIEFING_ID;
  package.player_context = Json::array({{{"text", "From the package."}, {"related_refs", Json::array()}}});
  return package;
}

// Compact JSON padded with spaces inside the last object to exactly `size`.
std::string padded(const Json& answer, std::size_t size) {
  // The spaces go in just before the closing brace, where JSON ignores them, so the answer keeps
  // its meaning and only its length changes. For example, {"a":1} has 7 bytes, and size 10 gives
  // {"a":1   }. The size must not be below the dumped length: the subtraction is unsigned and
  // would wrap to a huge count.
  std::string text = answer.dump();
  text.insert(text.size() - 1, std::string(size - text.size(), ' '));
  return text;
}

// Follows one answer from bytes to stored record: import gives a preview in memory, confirmation
// writes it, and loading returns the same content.
TEST(DeckDebriefResponse, SingleGameAnswerBecomesTheGamesCurrentDebrief) {
  const Games games;
  const fs::path root = fresh_folder("single");
  const std::string bytes = single_answer().dump();
  const DebriefResponseImport result = import_debrief_response(bytes, single_response_input(games));
  EXPECT_EQ(result.schema, DEBRIEF_RESPONSE_IMPORT_SCHEMA);
  // The hash covers the bytes exactly as received, not a re-serialised form, so it identifies the
  // text that was handed in.
  EXPECT_EQ(result.received_sha256, sha256_hex(bytes));
  // The surrounding spaces survive. Warnings are checked for being blank, but they are not trimmed
  // when kept.
  EXPECT_EQ(result.response_warnings, std::vector<std::string>{" Short game. "});
  EXPECT_FALSE(result.persisted);
  const Json& d = result.preview.debrief;
  // The answer itself may not name a game, revision or evidence version. These three values come
  // from the association that was resolved against the database.
  EXPECT_EQ(d["game_id"], "g1");
  EXPECT_EQ(d["match_evidence_version"], "tovrin-action-evidence/7");
  EXPECT_EQ(d["revision_id"], contract_fixtures::REVISION_ID);
  EXPECT_EQ(d["player_context"][0]["text"], "I was tired.");
  EXPECT_EQ(d["player_context"][0]["evidence_label"], "player_input");
  EXPECT_EQ(d["plan_comparisons"][0]["comparison_id"], "comparison-00000000-0000-4000-8000-000000000003");
  EXPECT_EQ(d["causal_summary"], single_answer()["causal_summary"]);

  // With the package it answers, the package's player context is used.
  const SavedDebriefPackage package = saved_package({"g1"}, false);
  // A fresh input restarts the ID counter, and its own player_context is still filled. The check
  // therefore shows that the package's context takes precedence over the one in the input, not
  // that it fills a gap.
  DebriefResponseInput for_package = single_response_input(games);
  for_package.package = &package;
  EXPECT_EQ(import_debrief_response(bytes, for_package).preview.debrief["player_context"][0]["text"],
            "From the package.");

  // Nothing is written until the caller confirms.
  EXPECT_FALSE(fs::exists(user_data_root(root)));
  // The caller has to hand back the ID of the record that was looked at. A different ID is
  // refused, so a preview cannot be stored by a confirmation meant for another one.
  confirm_debrief(result.preview, root, d["debrief_id"].get<std::string>());
  // Both sides are turned into canonical bytes before the comparison, so key order in memory does
  // not matter and any changed value does.
  EXPECT_EQ(canonical_json_bytes(*load_current_debrief(root, ARENA_PROFILE, "g1")), canonical_json_bytes(d));
  fs::remove_all(root);
}

// Follows one answer about two games: it is split into one preview per game plus shared batch
// fields, and confirmation stores them together as one record.
TEST(DeckDebriefResponse, MultiGameAnswerGivesItsSuggestionsToTheFirstGameAndSavesOneBatch) {
  const Games games;
  const fs::path root = fresh_folder("multi");
  const std::string bytes = multi_answer().dump();
  const MultiDebriefResponseImport result = import_multi_debrief_response(bytes, multi_response_input(games));
  EXPECT_EQ(result.schema, MULTI_DEBRIEF_RESPONSE_IMPORT_SCHEMA);
  // Drawn after both previews: three ids each.
  EXPECT_EQ(result.batch_id, "00000000-0000-4000-8000-000000000106");
  EXPECT_EQ(result.game_ids, (std::vector<std::string>{"g1", "g2"}));
  // One summary per game, in the order of game_ids, so the same index can be used for game_ids,
  // game_summaries and previews.
  EXPECT_EQ(result.game_summaries, (std::vector<std::string>{"You curved out.", "You curved out."}));
  EXPECT_EQ(result.combined_summary, "Both games went long.");
  EXPECT_EQ(result.sample_size_statement, "Two games.");
  EXPECT_EQ(result.overall_recommendations, std::vector<std::string>{"Mulligan slow hands."});
  EXPECT_EQ(sideboard_summary_json(result.sideboard_summary), (Json{{"summary", "Bring counters."},
                                                                    {"recommendations",
                                                                     {{{"cards_in", {"Negate"}},
                                                                       {"cards_out", {"Shock"}},
                                                                       {"reason", "Their deck is slow."},
                                                                       {"evidence_refs", Json::array()},
                                                                       {"confidence", "medium"}}}},
                                                                    {"limitations", {"Two games."}}}));
  ASSERT_EQ(result.previews.size(), 2u);
  const Json& first = result.previews[0].debrief;
  const Json& second = result.previews[1].debrief;
  // The answer holds one list of deck and briefing suggestions for the whole selection, but
  // debriefs belong to single games. Only the first preview gets the lists, and the second gets
  // empty arrays, so the same suggestion is not recorded twice. The batch result also keeps the
  // deck list at its own level.
  EXPECT_EQ(first["deck_change_suggestions"], multi_answer()["deck_change_suggestions"]);
  EXPECT_EQ(first["briefing_change_suggestions"], multi_answer()["briefing_change_suggestions"]);
  EXPECT_EQ(second["deck_change_suggestions"], Json::array());
  EXPECT_EQ(second["briefing_change_suggestions"], Json::array());
  EXPECT_EQ(second["game_id"], "g2");
  // The debrief of a single game keeps the statement with its outer spaces, while the batch field
  // checked above holds it trimmed as "Two games.". Code that compares the two has to allow for
  // that.
  EXPECT_EQ(second["sample_size_statement"], " Two games. ");
  EXPECT_EQ(result.deck_change_suggestions, multi_answer()["deck_change_suggestions"]);

  EXPECT_EQ(response_error_of([&] { confirm_multi_debrief(result, root, contract_fixtures::OTHER_ID); }),
            "Confirmed batch ID does not match the reviewed multi-game debrief.");
  const fs::path saved = confirm_multi_debrief(result, root, result.batch_id);
  // The folder key joins the profile and the game IDs with NUL bytes. The separator keeps the list
  // g1, g2 distinct from a single ID g1g2. It is written as std::string(1, '\0') because a "\0"
  // literal would be read as an empty C string and add nothing. The game order is part of the key
  // too.
  const fs::path folder = user_data_root(root) / "deck_debrief_batches" /
                          folder_key(ARENA_PROFILE + std::string(1, '\0') + "g1" + std::string(1, '\0') + "g2");
  EXPECT_EQ(saved, folder / "records" / (result.batch_id + ".json"));
  const std::string stored = read_file(saved);
  // The file holds exactly the canonical bytes of the batch record, with nothing added.
  EXPECT_EQ(stored, canonical_json_bytes(debrief_batch_record(result)));
  const Json record = parse_json_untrusted(stored);
  EXPECT_EQ(record["schema"], DEBRIEF_BATCH_RECORD_SCHEMA);
  EXPECT_EQ(record["profile_id"], ARENA_PROFILE);
  EXPECT_EQ(record["briefing_id"], contract_fixtures::BRIEFING_ID);
  EXPECT_EQ(record["created_at_utc"], "2026-03-22T14:00:00Z");
  // The batch record embeds both complete debriefs in selection order, so it can be read without
  // looking up any per-game record.
  EXPECT_EQ(canonical_json_bytes(record["game_debriefs"]), canonical_json_bytes(Json::array({first, second})));
  EXPECT_EQ(record["received_sha256"], sha256_hex(bytes));

  // Again: the same path, nothing written; a batch moves no current debrief.
  const auto mtime = fs::last_write_time(saved);
  // A repeated confirmation of the same content succeeds and returns the same path. The unchanged
  // modification time shows that the existing file was left alone instead of being replaced with
  // equal bytes.
  EXPECT_EQ(confirm_multi_debrief(result, root, result.batch_id), saved);
  EXPECT_EQ(fs::last_write_time(saved), mtime);
  EXPECT_FALSE(load_current_debrief(root, ARENA_PROFILE, "g1"));
  EXPECT_FALSE(load_current_debrief(root, ARENA_PROFILE, "g2"));
  MultiDebriefResponseImport changed = result;
  // The batch ID stays the same while the content differs, so the target file already exists with
  // other bytes. The store refuses this instead of overwriting a saved batch.
  changed.combined_summary = "Other findings.";
  EXPECT_EQ(response_error_of([&] { confirm_multi_debrief(changed, root, result.batch_id); }),
            "Multi-game debrief ID already exists with different content.");
  MultiDebriefResponseImport swapped = result;
  // Only the previews change places; game_ids still says g1, g2. Confirmation has to compare the
  // two lists by position, since both still hold the same games.
  std::swap(swapped.previews[0], swapped.previews[1]);
  EXPECT_EQ(response_error_of([&] { confirm_multi_debrief(swapped, root, result.batch_id); }),
            "Multi-game debrief reviews do not match its selected games.");
  MultiDebriefResponseImport broken = result;
  // Without game_id the debrief breaks the record contract. The expected sentence is the
  // contract's own, so each debrief's structure is checked before its game is compared with the
  // selection.
  broken.previews[1].debrief.erase("game_id");
  EXPECT_EQ(response_error_of([&] { confirm_multi_debrief(broken, root, result.batch_id); }),
            "Multi-game debrief contains an invalid game review: $: missing fields ['game_id']");
  MultiDebriefResponseImport escaping = result;
  // The result and the confirmation carry the same text, so the comparison of IDs passes and the
  // check of the ID's form has to refuse it. That form matters because the batch ID becomes the
  // file name: "../x" would lead out of the records folder.
  escaping.batch_id = "../x";
  EXPECT_EQ(response_error_of([&] { confirm_multi_debrief(escaping, root, "../x"); }),
            "Multi-game debrief has no canonical batch ID.");
  MultiDebriefResponseImport done = result;
  // A result marked as persisted is no longer a preview, so it is refused even though its ID and
  // content are unchanged.
  done.persisted = true;
  EXPECT_EQ(response_error_of([&] { confirm_multi_debrief(done, root, result.batch_id); }),
            "Unsupported or already-persisted multi-game debrief.");

  const SavedDebriefPackage package = saved_package({"g1", "g2"}, true);
  MultiDebriefResponseInput for_package = multi_response_input(games);
  for_package.package = &package;
  EXPECT_EQ(import_multi_debrief_response(bytes, for_package).previews[1].debrief["player_context"][0]["text"],
            "From the package.");

  // A sideboard summary may be empty text with no recommendations.
  Json quiet = multi_answer();
  quiet["sideboard_summary"] = {{"summary", ""}, {"recommendations", Json::array()}, {"limitations", Json::array()}};
  // An empty text is allowed here, unlike in combined_summary, where a blank value is refused. An
  // answer may have nothing to say about sideboarding.
  EXPECT_EQ(import_multi_debrief_response(quiet.dump(), multi_response_input(games)).sideboard_summary.summary, "");
  fs::remove_all(root);
}

// Every hostile answer gives its sentence, and nothing stored changes: the
// current debrief of g1 stays byte for byte and no batch appears.
class HostileDebriefAnswers : public ::testing::Test {
 protected:
  // SINGLE_CONFIRMED imports, then confirms the preview as a first debrief.
  enum Kind { SINGLE, SINGLE_CONFIRMED, MULTI };
  // One answer and the exact sentence it must produce. The kind decides which import receives the
  // content. The change_input hook gets both inputs whatever the kind is, so one signature serves
  // all cases.
  struct Case {
    std::string name;
    Kind kind;
    std::string content;
    std::string expected;
    // Empty by default, so that cases which only alter the answer can leave it out. Calling an
    // empty std::function throws, hence the test before it is used.
    std::function<void(DebriefResponseInput&, MultiDebriefResponseInput&)> change_input = {};
  };

  // Stores a first debrief for g1 before each test and remembers the bytes of current.json.
  // Without it there would be nothing for a refused answer to damage, and the comparison after
  // each case would prove little.
  void SetUp() override {
    const DebriefResponseImport kept = import_debrief_response(single_answer().dump(), single_response_input(games));
    confirm_debrief(kept.preview, root, kept.preview.debrief["debrief_id"].get<std::string>());
    current_bytes = read_file(current);
  }
  void TearDown() override { fs::remove_all(root); }

  // Starts from an answer that would be accepted and applies one change, so the refusal can be put
  // down to that change.
  static std::string single(const std::function<void(Json&)>& change) {
    Json answer = single_answer();
    change(answer);
    return answer.dump();
  }
  static std::string multi(const std::function<void(Json&)>& change) {
    Json answer = multi_answer();
    change(answer);
    return answer.dump();
  }
  // Gives balanced brackets: deep(2) is "[[]]". The text is well-formed JSON, so a refusal is due
  // to the nesting depth and not to a syntax error.
  static std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

  void expect_refused_untouched(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Both inputs are built anew for each case, so an edit made by change_input does not leak
      // into the next one and the ID counters start over.
      DebriefResponseInput single_game = single_response_input(games);
      MultiDebriefResponseInput multi_game = multi_response_input(games);
      if (c.change_input) c.change_input(single_game, multi_game);
      // Import and confirmation share one call, because a case may be refused by either.
      // response_error_of knows the error types of both layers, and the expected sentence tells
      // which one refused.
      const std::string error = response_error_of([&] {
        if (c.kind == MULTI) {
          import_multi_debrief_response(c.content, multi_game);
          return;
        }
        const DebriefResponseImport result = import_debrief_response(c.content, single_game);
        // Here the import itself has to succeed. The fresh counter draws the same IDs as SetUp
        // did, and yet confirmation refuses, because g1 already has a current debrief and this
        // preview does not amend it.
        if (c.kind == SINGLE_CONFIRMED) {
          confirm_debrief(result.preview, root, result.preview.debrief["debrief_id"].get<std::string>());
        }
      });
      EXPECT_EQ(error, c.expected) << c.name;
      // Storage is read again after each case, not once at the end, so the case name in a failure
      // points to the answer that changed something.
      EXPECT_EQ(read_file(current), current_bytes) << c.name;
      EXPECT_FALSE(fs::exists(batches)) << c.name;
    }
  }

  // The order of the members matters: current and batches are built from root, and contract is
  // built from local. The association for a case also needs games to be ready.
  const Games games;
  const fs::path root = fresh_folder("hostile");
  const fs::path current = debrief_game_folder(root, ARENA_PROFILE, "g1") / "current.json";
  std::string current_bytes;
  const fs::path batches = user_data_root(root) / "deck_debrief_batches";
  const std::string local = "Returned debrief failed local validation: ";
  // The prefixes mirror the layers. The first one marks a refusal while the debrief is being
  // built, and the added part marks a finished debrief that breaks the record contract, followed
  // by the path of the bad field.
  const std::string contract = local + "Debrief preview is invalid: ";
  const std::string review1 = "Returned game review 1 failed local validation: ";
  const std::string other_package = "Returned debrief does not answer the selected debrief package.";
  // The packages are members because a case stores only a pointer to them in its input. They live
  // as long as the fixture, so the pointer is still valid when the import reads it.
  const SavedDebriefPackage g2_package = saved_package({"g2"}, false);
  const SavedDebriefPackage multi_package = saved_package({"g1", "g2"}, true);
  // Holds the same games as multi_package in the other order, so a comparison of the two as sets
  // would wrongly accept it.
  const SavedDebriefPackage reversed_package = saved_package({"g2", "g1"}, true);
};

TEST_F(HostileDebriefAnswers, RefusesHostileSingleGameAnswers) {
  // The cases run from the inputs through the raw bytes to single fields. For invalid UTF-8, the
  // byte C3 opens a two-byte sequence, but the following "{" (7B) is no continuation byte, so
  // decoding fails at the start. The answers with debrief_id or comparison_id show that IDs are
  // drawn locally and never taken from the answer.
  expect_refused_untouched({
      {"empty", SINGLE, "", "Returned debrief must be a non-empty UTF-8 JSON file."},
      // Identities come from the association only.
      {"refused association", SINGLE, single_answer().dump(),
       "Returned debrief cannot be imported without an exact game association.",
       [](DebriefResponseInput& in, MultiDebriefResponseInput&) { in.association.state = "unknown"; }},
      {"other briefing", SINGLE, single_answer().dump(),
       "Returned debrief inputs no longer share exact revision and briefing lineage.",
       [](DebriefResponseInput& in, MultiDebriefResponseInput&) {
         in.association.briefing_id = contract_fixtures::OTHER_ID;
       }},
      {"game without evidence version", SINGLE, single_answer().dump(),
       "Exact game identity and match-evidence version are required.",
       [&](DebriefResponseInput& in, MultiDebriefResponseInput&) { in.association = games.of("no-schema"); }},
      {"package of another game", SINGLE, single_answer().dump(), other_package,
       [&](DebriefResponseInput& in, MultiDebriefResponseInput&) { in.package = &g2_package; }},
      {"multi-game package", SINGLE, single_answer().dump(), other_package,
       [&](DebriefResponseInput& in, MultiDebriefResponseInput&) { in.package = &multi_package; }},
      // It imports, but only an amendment moves a current debrief.
      {"second answer for a debriefed game", SINGLE_CONFIRMED, single_answer().dump(),
       "Debrief preview is stale or does not explicitly amend the current record."},
      {"one byte over 1 MiB", SINGLE, padded(single_answer(), MAX_RESPONSE_BYTES + 1),
       "Returned debrief exceeds the 1 MiB review limit."},
      {"byte-order mark", SINGLE, "\xEF\xBB\xBF" + single_answer().dump(), "Returned debrief is not valid UTF-8 JSON."},
      {"invalid UTF-8", SINGLE, "\xC3" + single_answer().dump(), "Returned debrief is not valid UTF-8 JSON."},
      {"deep nesting", SINGLE, deep(5000), "Returned debrief is not valid UTF-8 JSON."},
      {"not an object", SINGLE, "[]", "Returned debrief has unsupported or missing top-level fields."},
      {"AI debrief_id", SINGLE, single([](Json& a) { a["debrief_id"] = contract_fixtures::OTHER_ID; }),
       "Returned debrief has unsupported or missing top-level fields."},
      {"missing warnings", SINGLE, single([](Json& a) { a.erase("response_warnings"); }),
       "Returned debrief has unsupported or missing top-level fields."},
      {"blank warning", SINGLE, single([](Json& a) { a["response_warnings"] = {"  "}; }),
       "Response warnings must contain only non-empty strings."},
      {"AI comparison_id", SINGLE, single([](Json& a) { a["plan_comparisons"][0]["comparison_id"] = "comparison-ai"; }),
       local + "Plan comparison has unsupported or missing fields."},
      {"plan item of another briefing", SINGLE,
       single([](Json& a) { a["plan_comparisons"][0]["plan_item_id"] = "plan-of-another-briefing"; }),
       local + "Plan comparison does not reference the exact briefing."},
      {"well executed without evidence", SINGLE,
       single([](Json& a) { a["plan_comparisons"][0]["match_evidence_refs"] = Json::array(); }),
       contract + "$.plan_comparisons[0].match_evidence_refs: material comparison requires match evidence"},
      {"confidence 3", SINGLE, single([](Json& a) { a["plan_comparisons"][0]["confidence"] = 3; }),
       contract + "$.plan_comparisons[0].confidence: expected one of ['high', 'low', 'medium', 'unknown']"},
      {"focus as plain texts", SINGLE, single([](Json& a) { a["next_game_focus"] = {"Attack more."}; }),
       contract + "$.next_game_focus[0]: expected object"},
      {"opponent_name in causal summary", SINGLE,
       single([](Json& a) { a["causal_summary"]["opponent_name"] = "Zorblax"; }),
       contract + "$.causal_summary.opponent_name: forbidden private or credential-bearing field"},
      {"sample size not a text", SINGLE, single([](Json& a) { a["sample_size_statement"] = 1; }),
       contract + "$.sample_size_statement: expected non-empty string"},
  });
  // The limit itself is accepted for size.
  EXPECT_NO_THROW(import_debrief_response(padded(single_answer(), MAX_RESPONSE_BYTES), single_response_input(games)));
}

TEST_F(HostileDebriefAnswers, RefusesHostileMultiGameAnswers) {
  // Positions in the sentences count from 1, while the edits count from 0, so a change to
  // game_reviews[1] is reported as game review 2. In the case of a game selected twice, the answer
  // reviews g1 twice as well. Reviews and selection then agree, and only the uniqueness check is
  // left to refuse it.
  expect_refused_untouched({
      {"package of another order", MULTI, multi_answer().dump(), other_package,
       [&](DebriefResponseInput&, MultiDebriefResponseInput& in) { in.package = &reversed_package; }},
      {"one byte over 4 MiB", MULTI, padded(multi_answer(), MAX_MULTI_RESPONSE_BYTES + 1),
       "Returned multi-game debrief exceeds the 4 MiB review limit."},
      {"byte-order mark, multi", MULTI, "\xEF\xBB\xBF" + multi_answer().dump(),
       "Returned debrief is not valid UTF-8 JSON."},
      {"deep nesting, multi", MULTI, deep(5000), "Returned debrief is not valid UTF-8 JSON."},
      {"AI batch_id", MULTI, multi([](Json& a) { a["batch_id"] = contract_fixtures::OTHER_ID; }),
       "Returned multi-game debrief has unsupported or missing top-level fields."},
      {"reviews out of order", MULTI, multi([](Json& a) { std::swap(a["game_reviews"][0], a["game_reviews"][1]); }),
       "Returned game reviews must use every selected game ID once, in supplied order."},
      {"review missing", MULTI, multi([](Json& a) { a["game_reviews"].erase(1); }),
       "Returned debrief must contain exactly one review for every selected game."},
      {"review doubled", MULTI, multi([](Json& a) { a["game_reviews"][1] = review("g1"); }),
       "Returned game reviews must use every selected game ID once, in supplied order."},
      {"review for an unselected game", MULTI, multi([](Json& a) { a["game_reviews"][1] = review("g9"); }),
       "Returned game reviews must use every selected game ID once, in supplied order."},
      {"review not an object", MULTI, multi([](Json& a) { a["game_reviews"][1] = "g2"; }),
       "Returned game reviews must use every selected game ID once, in supplied order."},
      {"review with an extra key", MULTI, multi([](Json& a) { a["game_reviews"][1]["debrief_id"] = "x"; }),
       "Game review 2 has unsupported or missing fields."},
      {"blank review summary", MULTI, multi([](Json& a) { a["game_reviews"][0]["summary"] = " "; }),
       "Game review 1 summary must be non-empty."},
      {"review plan item of another briefing", MULTI,
       multi([](Json& a) { a["game_reviews"][0]["plan_comparisons"][0]["plan_item_id"] = "plan-9"; }),
       review1 + "Plan comparison does not reference the exact briefing."},
      {"review opponent_name", MULTI,
       multi([](Json& a) { a["game_reviews"][0]["causal_summary"]["opponent_name"] = "Zorblax"; }),
       review1 + "Debrief preview is invalid: $.causal_summary.opponent_name: forbidden private or "
                 "credential-bearing field"},
      {"blank combined summary", MULTI, multi([](Json& a) { a["combined_summary"] = "\t"; }),
       "Combined summary must be a non-empty string."},
      {"blank sample size", MULTI, multi([](Json& a) { a["sample_size_statement"] = ""; }),
       "Sample-size statement must be a non-empty string."},
      {"blank recommendation", MULTI, multi([](Json& a) { a["overall_recommendations"] = {""}; }),
       "Overall recommendations must contain only non-empty strings."},
      {"blank warnings, multi", MULTI, multi([](Json& a) { a["response_warnings"] = {" "}; }),
       "Response warnings must contain only non-empty strings."},
      {"sideboard extra key", MULTI, multi([](Json& a) { a["sideboard_summary"]["games"] = 2; }),
       "Sideboard summary has unsupported or missing fields."},
      {"sideboard summary not a text", MULTI, multi([](Json& a) { a["sideboard_summary"]["summary"] = nullptr; }),
       "Sideboard summary text must be a string."},
      {"blank sideboard limitation", MULTI, multi([](Json& a) { a["sideboard_summary"]["limitations"] = {""}; }),
       "Sideboard limitations must contain only non-empty strings."},
      {"recommendations not a list", MULTI,
       multi([](Json& a) { a["sideboard_summary"]["recommendations"] = Json::object(); }),
       "Sideboard recommendations must be an array."},
      {"recommendation extra key", MULTI,
       multi([](Json& a) { a["sideboard_summary"]["recommendations"][0]["game"] = 2; }),
       "Sideboard recommendation 1 has unsupported or missing fields."},
      {"empty cards_out", MULTI,
       multi([](Json& a) { a["sideboard_summary"]["recommendations"][0]["cards_out"] = Json::array(); }),
       "A sideboard swap recommendation must say both what comes in and what comes out."},
      {"blank card in", MULTI, multi([](Json& a) { a["sideboard_summary"]["recommendations"][0]["cards_in"] = {" "}; }),
       "Sideboard cards in must contain only non-empty strings."},
      {"blank evidence reference", MULTI,
       multi([](Json& a) { a["sideboard_summary"]["recommendations"][0]["evidence_refs"] = {""}; }),
       "Sideboard evidence references must contain only non-empty strings."},
      {"sideboard confidence 3", MULTI,
       multi([](Json& a) { a["sideboard_summary"]["recommendations"][0]["confidence"] = 3; }),
       "Sideboard recommendations require a reason and supported confidence value."},
      {"no associations", MULTI, multi_answer().dump(), "One or more exact game associations are required.",
       [](DebriefResponseInput&, MultiDebriefResponseInput& in) { in.associations.clear(); }},
      {"game selected twice", MULTI, multi([](Json& a) { a["game_reviews"][1] = review("g1"); }),
       "Selected game identities must be unique.",
       [](DebriefResponseInput&, MultiDebriefResponseInput& in) { in.associations[1] = in.associations[0]; }},
      {"game without evidence version", MULTI, multi_answer().dump(),
       "Exact game identity and match-evidence version are required for every game.",
       [](DebriefResponseInput&, MultiDebriefResponseInput& in) { in.associations[1].match_evidence_version.reset(); }},
      {"refused association", MULTI, multi_answer().dump(),
       "Every returned game review requires an exact game association.",
       [](DebriefResponseInput&, MultiDebriefResponseInput& in) { in.associations[1].state = "unknown"; }},
      {"batch id not a UUID", MULTI, multi_answer().dump(), "Tovrin batch ID factory returned a non-UUID value.",
       [](DebriefResponseInput&, MultiDebriefResponseInput& in) {
         // Six calls return proper UUIDs, three for each of the two games, and the seventh, drawn
         // for the batch, returns "batch-1". The count sits behind a shared pointer because
         // std::function may be copied, and copies have to go on counting together.
         auto calls = std::make_shared<int>(0);
         in.id_factory = [calls] { return ++*calls == 7 ? std::string("batch-1") : new_uuid4(); };
       }},
  });
  // The limit itself is accepted for size.
  EXPECT_NO_THROW(
      import_multi_debrief_response(padded(multi_answer(), MAX_MULTI_RESPONSE_BYTES), multi_response_input(games)));
}

// Checks the limits on files, which depend on the kind of answer, and the refusal of paths that
// are not readable regular files.
TEST(DeckDebriefResponse, ReadsAPickedFileNoFurtherThanItsLimit) {
  const fs::path folder = fresh_folder("file");
  struct Case {
    DebriefAnswer kind;
    std::size_t size;
    std::string expected;
  };
  const Case cases[] = {
      {DebriefAnswer::single_game, MAX_RESPONSE_BYTES, ""},
      {DebriefAnswer::single_game, MAX_RESPONSE_BYTES + 1, "Returned debrief exceeds the 1 MiB review limit."},
      {DebriefAnswer::multi_game, MAX_MULTI_RESPONSE_BYTES, ""},
      {DebriefAnswer::multi_game, MAX_MULTI_RESPONSE_BYTES + 1,
       "Returned multi-game debrief exceeds the 4 MiB review limit."},
  };
  for (const Case& c : cases) {
    const fs::path file = folder / ("answer-" + std::to_string(c.size) + ".json");
    // The file holds nothing but spaces, which is not a JSON answer. Reading it still succeeds up
    // to the limit, so this step checks size and file type and leaves the content to the import.
    write_file(file, std::string(c.size, ' '));
    // An empty expected text stands for success; then the whole file must come back, up to and
    // including the last byte at the limit.
    if (c.expected.empty()) {
      EXPECT_EQ(read_debrief_response_file(file, c.kind).size(), c.size);
    } else {
      EXPECT_EQ(response_error_of([&] { read_debrief_response_file(file, c.kind); }), c.expected);
    }
  }
  // A FIFO would block a plain read forever.
  const fs::path fifo = folder / "answer.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the
  // message starts with this text. The rest of the sentence is left open.
  EXPECT_EQ(response_error_of([&] {
              read_debrief_response_file(fifo, DebriefAnswer::single_game);
            }).rfind("Returned debrief could not be read: Not a regular file", 0),
            0u);
  // A missing file is reported with the same leading words as the FIFO, so callers get one kind of
  // error for both. The reason after it is not compared here.
  EXPECT_EQ(response_error_of([&] {
              read_debrief_response_file(folder / "absent.json", DebriefAnswer::single_game);
            }).rfind("Returned debrief could not be read: ", 0),
            0u);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tovrin
