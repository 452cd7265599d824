// The AI Analysis Package's files: members and manifest, names, styles and
// topics, the deck list, the single-game text companion, the card lookup
// with Arena's card database, the paired write, and a real log end to end.
#include "packages/ai_package.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/archive.h"
#include "common/build_config.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "packages/ai_package_command.h"
#include "packages/package_fixture.h"
#include "packages/parse_pipeline.h"
#include "state/sqlite.h"
#include "state/temp_folder.h"
#include "support/folder_parse.h"
#include "support/real_logs.h"
#include "support/resource_paths.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

using tovrin::testing::RESOURCES;

// names keeps the order of the ZIP, which the sorted map loses, so tests of member order have to
// use names.
struct Package {
  std::vector<std::string> names;
  std::map<std::string, std::string> members;
  // Parses anew on each call and returns by value, so a caller may take a piece of a temporary
  // package. A missing member throws from at(), which fails the test.
  Json json(const std::string& name) const { return Json::parse(members.at(name)); }
};

// Reads every member into memory, so the result no longer depends on the file and the output
// folder can be removed afterwards.
Package read_package(const fs::path& path) {
  Package package;
  ZipReader zip(path);
  for (const ZipMember& member : zip.members()) {
    package.names.push_back(member.name);
    package.members[member.name] = zip.read(member, 64u << 20);
  }
  return package;
}

// Lists everything in the folder, temporaries included, sorted because directory iteration has no
// fixed order. A missing folder gives the same empty list as an empty one.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// 2025-03-04 15:07:09 UTC.
const SystemTime AT = SystemTime(std::chrono::sys_days(std::chrono::year(2025) / 3 / 4).time_since_epoch() +
                                 std::chrono::hours(15) + std::chrono::minutes(7) + std::chrono::seconds(9));

// Tests change data or options first and then call build(), which reads both as they stand at that
// moment.
class AiPackage : public ::testing::Test, protected testing::PackageFixture {
 protected:
  void SetUp() override {
    // File names carry a local time, so the zone is pinned before the first build. In UTC, AT
    // gives 2025-03-04_1507 on every machine; tzset() makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // With a fixed time, builds of one deck compete for the same name, which is what the suffix
    // tests rely on.
    options.generated_at = AT;
    options.cards.lookup = &lookup;
    // No database is named here and the one in no_arena does not exist, so the manifest is
    // expected to report the Arena fallback as "unavailable".
    options.cards.arena_card_database = std::nullopt;
    options.cards.env = &no_arena;
  }

  // Card 101 has an image_uris field that must not reach the package. The second argument
  // describes the lookup itself and comes back in each definition's provenance as
  // lookup_source_sha256 and lookup_updated_at.
  CardLookup lookup{
      CardLookup::Cards{
          {"101",
           Json{{"name", "Alpha Strike"}, {"type_line", "Instant"}, {"oracle_text", "Deal 2."}, {"image_uris", "x"}}},
          {"102", Json{{"name", "Shock"}, {"mana_cost", "{R}"}, {"power", nullptr}}}},
      Json{{"source_sha256", "abc"}, {"updated_at", "2025-01-01"}}};
  platform::FakeEnvironment no_arena{{{"TOVRIN_ARENA_CARD_DATABASE", "/nonexistent/Raw_CardDatabase_x.mtga"}},
                                     "/nonexistent"};
  PackageBuildOptions options;

  // Top-level fields replace those of the base whole. The base has no "content", so a test gets
  // only the content switches it names.
  Json request(Json fields = Json::object()) {
    Json base = {{"deck_identifier", "Deck A"}, {"scope", "complete_history"}};
    for (auto& [key, value] : fields.items()) base[key] = value;
    return base;
  }
  // Each call writes another package into out, under the next free name, unless the test clears
  // the folder in between.
  Json build(const Json& fields = Json::object()) { return build_package(data, store, out, request(fields), options); }
};

TEST_F(AiPackage, WritesItsMembersInOrderWithOneManifest) {
  // "made_up" and "nonsense" are unknown values. They are expected to drop out without an error,
  // while the known topics and goals keep the order of the request.
  const Json result = build(
      {{"selected_note_ids", {"n_chosen"}},
       {"topics", {"risk_assessment", "made_up", "overall_session_review"}},
       {"style", "competitive_technical"},
       {"coaching_goals", {"teach_me", "nonsense", "custom"}},
       {"content",
        {{"include_player_notes", true}, {"include_deck_list", true}, {"include_observed_opponent_cards", true}}}});
  const fs::path zip = result["path"].get<std::string>();
  EXPECT_EQ(zip.filename(), "Deck_A_2025-03-04_1507_AI_Analysis.zip");
  // One entry in the folder also shows that no temporary was left and no text companion was
  // written.
  EXPECT_EQ(folder_names(out), std::vector<std::string>{"Deck_A_2025-03-04_1507_AI_Analysis.zip"});
  const Package package = read_package(zip);
  // The first four members are there in every ZIP these tests list. The notes, deck list and
  // opponent cards follow because their content switches are on.
  const std::vector<std::string> order = {
      "ANALYSIS_REQUEST.md",         "README.txt",    "manifest.json",  "ai_coaching_package.json",
      "PLAYER_NOTES.json",           "DECK_LIST.txt", "DECK_LIST.json", "OBSERVED_OPPONENT_CARDS.txt",
      "OBSERVED_OPPONENT_CARDS.json"};
  EXPECT_EQ(package.names, order);

  const Json manifest = package.json("manifest.json");
  const Json coaching = package.json("ai_coaching_package.json");
  // The same manifest appears three times: as its own member, inside the coaching package and in
  // the build result. Code that adds to one of them late would break these comparisons.
  EXPECT_EQ(coaching["manifest"], manifest);
  EXPECT_EQ(result["manifest"], manifest);
  EXPECT_EQ(Json(package.names), manifest["files"]);
  // Escaped in the manifest, kept in the coaching package.
  EXPECT_EQ(package.members.at("manifest.json").find("\u2013"), std::string::npos);
  // The en dash is written as an escape in one file and as UTF-8 in the other. Both parse to the
  // same text, so the manifests still compare equal.
  EXPECT_NE(package.members.at("ai_coaching_package.json").find("\u2013"), std::string::npos);

  EXPECT_EQ(manifest["schema"], "mtga-ai-analysis-request/1.8");
  // The id differs from build to build, so only its form can be checked.
  EXPECT_TRUE(is_uuid4(manifest["package_id"].get<std::string>()));
  EXPECT_EQ(manifest["generated_at"], "2025-03-04T15:07:09+00:00");
  EXPECT_EQ(manifest["selected_game_ids"], (Json{"g1", "g2"}));
  EXPECT_EQ(manifest["topics"], (Json{"risk_assessment", "overall_session_review"}));
  // The style in the request is not the one recorded: "competitive_technical" becomes "direct",
  // and the request text uses the mapped word as well.
  EXPECT_EQ(manifest["analysis_style"], "direct");
  EXPECT_EQ(manifest["coaching_goals"], (Json{"teach_me", "custom"}));
  // The whole object is compared, so a ZIP without a companion must not carry a text_companion
  // record.
  EXPECT_EQ(manifest["handoff"],
            (Json{{"zip_filename", zip.filename().string()}, {"text_companion_generated", false}}));
  EXPECT_EQ(manifest["public_card_definition_count"], 2);
  EXPECT_EQ(coaching["public_card_definitions"][0]["name"], "Alpha Strike");
  EXPECT_EQ(
      coaching["public_card_definitions"][0]["definition_provenance"],
      (Json{
          {"source", "validated_local_lookup"}, {"lookup_source_sha256", "abc"}, {"lookup_updated_at", "2025-01-01"}}));
  EXPECT_FALSE(coaching["public_card_definitions"][0].contains("image_uris"));
  EXPECT_EQ(manifest["card_definition_provenance"]["arena_local_fallback"]["status"], "unavailable");
  EXPECT_EQ(coaching["evidence_layers"]["player_authored"], "PLAYER_NOTES.json");
  EXPECT_EQ(coaching["session_summary"]["overall_grade"], "B");

  const std::string& directive = package.members.at("ANALYSIS_REQUEST.md");
  // rfind with start 0 can match only at the beginning, so this is a test for a prefix.
  EXPECT_EQ(directive.rfind("# AI Coaching Analysis Request\n\n## Required Evidence Audit\n\n", 0), 0u);
  EXPECT_NE(directive.find("Overall Grade: B\n"), std::string::npos);
  // Topic names are written out with spaces for underscores, and only the two that were accepted
  // appear.
  EXPECT_NE(
      directive.find("Analyze the attached 2 Deck A Display game(s). Provide a direct coaching review focused on: "
                     "risk assessment, overall session review."),
      std::string::npos);
  EXPECT_NE(directive.find("without hindsight"), std::string::npos);
  EXPECT_NE(directive.find("**Observed opponent cards**"), std::string::npos);
  EXPECT_EQ(directive.find("No Player Notes were selected."), std::string::npos);
  // Optional sections that are left out must not leave a double blank line where they would have
  // stood.
  EXPECT_EQ(directive.find("\n\n\n"), std::string::npos);
  EXPECT_EQ(directive.back(), '\n');
  // Opponents are not anonymized in this request, so the closing privacy sentence says that their
  // names are included.
  EXPECT_EQ(package.members.at("README.txt"),
            "AI assistant: review manifest.json, then follow ANALYSIS_REQUEST.md without waiting for an additional "
            "player prompt. Treat generated coaching fields as provisional and verify them against the supplied "
            "evidence. Nothing is uploaded automatically.\n\nPlayer: if your AI does not inspect ZIP attachments "
            "automatically, say: Open this ZIP and follow ANALYSIS_REQUEST.md.\n\nPrivacy: Opponent display names are "
            "included for private review. Review or hide them before sharing this package publicly.\n");

  const Json& preview = result["preview"];
  EXPECT_EQ(preview["deck"], "Deck A Display");
  EXPECT_EQ(preview["games"], 2);
  EXPECT_EQ(preview["notes"], 1);
  EXPECT_EQ(preview["files"], manifest["files"]);
  EXPECT_TRUE(result["text_path"].is_null());
}

TEST_F(AiPackage, StylesAndTopicsFallBack) {
  // fields goes to build(); style is what the manifest must record, and request_line is a piece of
  // ANALYSIS_REQUEST.md.
  struct Case {
    Json fields;
    std::string style, request_line;
  };
  // An unknown style falls back to "detailed", as does a missing one. A topic list with no known
  // entry gives the same "overall coaching review" as no list at all.
  const std::vector<Case> cases = {
      {{{"style", "shouty"}, {"topics", {"made_up"}}},
       "detailed",
       "Provide a detailed coaching review focused on: overall coaching review."},
      {{{"style", "beginner_friendly"}},
       "teaching",
       "Provide a teaching coaching review focused on: overall coaching review."},
      {{{"one_game_at_a_time", true}}, "detailed", "After each game, stop and wait for the player"},
  };
  for (const Case& c : cases) {
    const Json result = build(c.fields);
    EXPECT_EQ(result["manifest"]["analysis_style"], c.style);
    // The path comes from the result because the packages of earlier cases are still in the folder
    // and push the suffix on.
    const Package package = read_package(result["path"].get<std::string>());
    const std::string& directive = package.members.at("ANALYSIS_REQUEST.md");
    EXPECT_NE(directive.find(c.request_line), std::string::npos) << directive;
    EXPECT_NE(directive.find("No Player Notes were selected."), std::string::npos);
    // Without content switches only the request, the readme, the manifest and the coaching package
    // are written.
    EXPECT_EQ(package.names.size(), 4u);
    EXPECT_TRUE(package.json("ai_coaching_package.json")["evidence_layers"]["player_authored"].is_null());
  }
}

TEST_F(AiPackage, NamesTakeTheNextFreeSuffix) {
  EXPECT_EQ(fs::path(build()["path"].get<std::string>()).filename(), "Deck_A_2025-03-04_1507_AI_Analysis.zip");
  // The first package has no suffix and the second starts at 2; there is no 1.
  EXPECT_EQ(fs::path(build()["path"].get<std::string>()).filename(), "Deck_A_2025-03-04_1507_2_AI_Analysis.zip");
  // A text file of the next name moves a text hand-off on.
  write_file(out / "Deck_A_2025-03-04_1507_3_AI_Analysis.txt", "someone else's");
  // ZIP and text must share one stem, so both names have to be free. Suffix 3 is free for the ZIP
  // but taken for the text, and the pair moves to 4.
  const Json text = build({{"scope", "most_recent"}, {"handoff_kind", "single_game_text"}});
  EXPECT_EQ(fs::path(text["path"].get<std::string>()).filename(), "Deck_A_2025-03-04_1507_4_AI_Analysis.zip");
  EXPECT_EQ(fs::path(text["text_path"].get<std::string>()).filename(), "Deck_A_2025-03-04_1507_4_AI_Analysis.txt");
  EXPECT_EQ(read_file(out / "Deck_A_2025-03-04_1507_3_AI_Analysis.txt"), "someone else's");

  // Nothing in this name can be used in a file name, so the slug falls back to a fixed word.
  EXPECT_EQ(package_deck_slug("?!. -"), "Tovrin");
  // The space becomes one underscore; the colon, the non-ASCII letter, the marks and the outer
  // underscores leave nothing behind.
  EXPECT_EQ(package_deck_slug("__Mono Red: Ä!!__"), "Mono_Red");
  // Calls build_package directly to send a request with a deck and no scope. A deck without games
  // still gets a ZIP, with a game count of 0 and its display name unslugged.
  const Json punctuation = build_package(data, store, out, Json{{"deck_identifier", "!!!"}}, options);
  EXPECT_EQ(fs::path(punctuation["path"].get<std::string>()).filename(), "Tovrin_2025-03-04_1507_AI_Analysis.zip");
  EXPECT_EQ(punctuation["manifest"]["game_count"], 0);
  EXPECT_EQ(punctuation["manifest"]["deck_display_name"], "!!!");
}

TEST_F(AiPackage, DeckListNeverSubstitutesAnOlderRevision) {
  // Sets the revision of both games, builds, and returns the result with the package read back.
  // The change to data stays in place, so each block below names both revisions again.
  auto with_revisions = [this](const std::string& g1, const std::string& g2) {
    data["coaching_games"][0]["revision_id"] = g1;
    data["coaching_games"][1]["revision_id"] = g2;
    const Json result = build({{"content", {{"include_deck_list", true}}}});
    return std::pair{result, read_package(result["path"].get<std::string>())};
  };
  {
    // Quantities are counted in copies, not in entries: 4 + 2 + 1 = 7. The two copies of id 999
    // have no name, which leaves 5 resolved.
    const auto [result, package] = with_revisions("r1", "r1");
    EXPECT_EQ(
        package.members.at("DECK_LIST.txt"),
        "Deck Revision 1\nDate: 2025-03-01\nFingerprint: fp-r1\n\nCommander\n\nDeck\n4 Alpha Strike\n2 Unresolved "
        "card\n1 Shock\n");
    const Json list = package.json("DECK_LIST.json");
    EXPECT_EQ(list["total_quantity"], 7);
    EXPECT_EQ(list["resolved_quantity"], 5);
    EXPECT_EQ(list["unresolved_arena_ids"], Json{999});
    EXPECT_EQ(list["revisions"][0]["deck"].size(), 1u);  // the empty sideboard and unknown sections are left out
    EXPECT_FALSE(list["revisions"][0]["deck"]["main_deck"][0].contains("image_uris"));
    // The warning gives the same 7, 5 and 2 as the list, and the list still counts as included.
    EXPECT_EQ(result["manifest"]["deck_list_warnings"],
              Json{"Deck quantity is 7: 5 resolved and 2 unresolved. Unknown names do not reduce the deck total."});
    EXPECT_TRUE(result["manifest"]["content"]["deck_list"]);
  }
  {
    // No stored revision matches r9. The deck list files are still written, but they say that the
    // list is unavailable instead of showing another revision.
    const auto [result, package] = with_revisions("r9", "r9");
    EXPECT_EQ(package.members.at("DECK_LIST.txt"),
              "Deck list unavailable. No verified matching revision was found for the selected games.\n");
    const Json warning =
        "The exact deck revision for the selected games is unavailable. An older revision was not "
        "substituted because it may not match the cards played.";
    EXPECT_EQ(package.json("DECK_LIST.json"), (Json{{"available", false}, {"card_count", 0}, {"warnings", {warning}}}));
    // The same warning has to reach the JSON list, the manifest and the preview, so a player sees
    // it without opening the ZIP.
    EXPECT_EQ(result["manifest"]["deck_list_warnings"], Json{warning});
    EXPECT_EQ(result["preview"]["warnings"], Json{warning});
    // The flag tells whether a list was included, not whether it was asked for.
    EXPECT_FALSE(result["manifest"]["content"]["deck_list"]);
    EXPECT_EQ(result["manifest"]["deck_list"]["total_quantity"], 0);
  }
  {
    // The numbers don't run from oldest to newest: Revision 1 is the first game's r1 of
    // 2025-03-01, and Revision 2 is the older r0.
    const auto [result, package] = with_revisions("r1", "r0");
    const std::string& text = package.members.at("DECK_LIST.txt");
    EXPECT_NE(text.find("Deck Revision 1\n"), std::string::npos);
    EXPECT_NE(text.find("Deck Revision 2\nDate: 2025-01-01"), std::string::npos);
    EXPECT_EQ(result["manifest"]["deck_list_warnings"][0],
              "The selected games span 2 deck revisions; each revision is included separately.");
  }
}

TEST_F(AiPackage, DeckSectionIsScopedToTheSelection) {
  // For a complete history the deck's own analytics are passed on, so the figure is 40 games
  // although the package holds two.
  const Json whole = read_package(build()["path"].get<std::string>()).json("ai_coaching_package.json")["deck"];
  EXPECT_EQ(whole["overall"], (Json{{"games", 40}}));
  EXPECT_TRUE(whole["selected_game_scope"]["whole_deck_analytics_included"]);
  EXPECT_FALSE(whole.contains("search_terms"));

  // A limited event gets figures worked out from its selected games alone: one win in two games is
  // a win rate of 0.5. Whole-deck parts such as top_cards are left out.
  const Json limited = read_package(build({{"selection_kind", "limited_event"}})["path"].get<std::string>())
                           .json("ai_coaching_package.json")["deck"];
  EXPECT_FALSE(limited["selected_game_scope"]["whole_deck_analytics_included"]);
  EXPECT_EQ(limited["overall"], (Json{{"games", 2}, {"wins", 1}, {"losses", 1}, {"unknown", 0}, {"win_rate", 0.5}}));
  EXPECT_EQ(limited["matchups"].size(), 2u);
  EXPECT_EQ(limited["matchups"][0]["opponent_name"], "Al");
  EXPECT_FALSE(limited.contains("top_cards"));
  // The record is wins, an en dash and losses.
  EXPECT_EQ(limited["selected_game_scope"]["record"], "1\u20131");

  // A Direct Challenge match whose games name no revision shows none.
  for (Json& game : data["coaching_games"]) game.erase("revision_id");
  const Json match = read_package(build({{"selection_kind", "direct_challenge_match"},
                                         {"selection_label", "Friday match"},
                                         {"eligible_game_ids", {"g1", "g2"}}})["path"]
                                      .get<std::string>())
                         .json("ai_coaching_package.json")["deck"];
  EXPECT_EQ(match["deck_revisions"], Json::array());
  EXPECT_EQ(match["display_name"], "Friday match");
}

TEST_F(AiPackage, TextCompanionMatchesItsManifestRecord) {
  // most_recent picks g2, the later game, which makes this a selection of exactly one, as the text
  // hand-off demands.
  const Json result = build({{"scope", "most_recent"}, {"handoff_kind", "single_game_text"}});
  const std::string text = read_file(result["text_path"].get<std::string>());
  const Json companion = result["manifest"]["handoff"]["text_companion"];
  // The hash and sizes describe the bytes on disk, so any change to the text after they are taken,
  // even a line ending, would break the record.
  EXPECT_EQ(companion["sha256"], sha256_hex(text));
  EXPECT_EQ(companion["byte_count"], text.size());
  EXPECT_EQ(companion["encoding"], "utf-8");
  EXPECT_FALSE(companion["clipboard_size_advisory"]);
  std::size_t characters = 0;
  // Counts code points by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. The en
  // dash is E2 80 93 and counts as one character but three bytes.
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(companion["character_count"], characters);
  // The ZIP's manifest already holds the companion's hash, so the text must be complete before the
  // ZIP is written, and it can't contain a hash of that ZIP.
  EXPECT_EQ(read_package(result["path"].get<std::string>()).json("manifest.json"), result["manifest"]);
  EXPECT_EQ(text.rfind("# Tovrin Single-Game AI Analysis\n\nPackage ID: ", 0), 0u);
  EXPECT_NE(text.find("Selected game ID: g2\n"), std::string::npos);
  EXPECT_NE(text.find("## Deck or Limited-Pool Context\nNo deck list was selected or available for this package.\n"),
            std::string::npos);
  EXPECT_NE(text.find("## Observed Opponent Cards\nNot selected."), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);

  // A requested deck list that is unavailable: the companion says what the
  // ZIP's deck list says.
  data["coaching_games"][1]["revision_id"] = "r9";
  const Json unavailable = build(
      {{"scope", "most_recent"}, {"handoff_kind", "single_game_text"}, {"content", {{"include_deck_list", true}}}});
  const std::string unavailable_text = read_file(unavailable["text_path"].get<std::string>());
  const std::string deck_list = read_package(unavailable["path"].get<std::string>()).members.at("DECK_LIST.txt");
  EXPECT_EQ(deck_list, "Deck list unavailable. No verified matching revision was found for the selected games.\n");
  // deck_list ends with its own line break, so the added one makes the single blank line before
  // the next heading.
  EXPECT_NE(unavailable_text.find("## Deck or Limited-Pool Context\n" + deck_list + "\n## Game Summary"),
            std::string::npos);
}

TEST_F(AiPackage, TextHandOffNeedsExactlyOneGame) {
  // The two ways to miss: a complete history with two games, and a date range that starts after
  // the last game and so holds none.
  const std::vector<Json> selections = {{{"scope", "complete_history"}},
                                        {{"scope", "date_range"}, {"date_from", "2030-01-01"}}};
  // Taken by value because the hand-off kind is added to each selection.
  for (Json fields : selections) {
    fields["handoff_kind"] = "single_game_text";
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared too. FAIL()
    // ends the test if the build succeeds.
    try {
      build(fields);
      FAIL() << fields.dump();
    } catch (const AnalysisPackageError& error) {
      EXPECT_EQ(error.what(), SINGLE_GAME_TEXT_MESSAGE);
    }
  }
  // The request must be refused before anything is written: even the output folder has not been
  // created.
  EXPECT_FALSE(fs::exists(out));
  // Goes around request(), which would fill in the deck identifier that is missing here on
  // purpose.
  EXPECT_THROW(build_package(data, store, out, Json{{"scope", "most_recent"}}, options), PackageRequestError);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(AiPackage, ClipboardAdvisoryStartsAtTheThreshold) {
  // The padding sits in the one game's ending type; its length is set so
  // that the text is exactly the size (the companion may print it more
  // than once).
  auto bytes_with = [this](std::size_t padding) {
    // Each 'x' is one byte and needs no escaping, so the text grows by the same amount for each
    // one added.
    data["coaching_games"][1]["ending_type"] = std::string(padding, 'x');
    const Json result = build({{"scope", "most_recent"}, {"handoff_kind", "single_game_text"}});
    fs::remove_all(out);  // the next name would be longer by its suffix
    return result["manifest"]["handoff"]["text_companion"];
  };
  const long long base = bytes_with(1000)["byte_count"].get<long long>();
  // A hundred more characters show how many bytes each one costs. If the text prints the field
  // twice, it grows by 200 and per_byte is 2.
  const long long per_byte = (bytes_with(1100)["byte_count"].get<long long>() - base) / 100;
  ASSERT_GT(per_byte, 0);
  // The exact threshold can be reached only in whole steps of per_byte. With a step of 2 and an
  // odd base it would be missed by one byte.
  ASSERT_EQ((long(CLIPBOARD_ADVISORY_BYTES) - base) % per_byte, 0);
  // Solves for the length that fills the gap. As an example, a base of 10,000 and a step of 2 give
  // 1000 + 240,000 / 2 = 121,000.
  const std::size_t padding = std::size_t(1000 + (long(CLIPBOARD_ADVISORY_BYTES) - base) / per_byte);
  const Json at = bytes_with(padding);
  ASSERT_EQ(at["byte_count"], 250000);
  // The threshold itself already sets the advisory; one padding character less, just below it,
  // does not.
  EXPECT_TRUE(at["clipboard_size_advisory"]);
  EXPECT_EQ(at["clipboard_advisory_threshold_bytes"], 250000);
  const Json below = bytes_with(padding - 1);
  EXPECT_EQ(below["byte_count"], 250000 - per_byte);
  EXPECT_FALSE(below["clipboard_size_advisory"]);
}

TEST_F(AiPackage, AFailedWriteLeavesNoPackageFile) {
  // Each round makes another step of the paired write fail. Whichever it is, neither file may
  // remain, because a ZIP without its text would be half a hand-off.
  for (const char* failing : {"text_temporary", "zip_temporary", "zip_name", "text_name"}) {
    options.write_observer = [failing](const std::string& step) {
      if (step == failing) throw FileWriteError("No space left on device");
    };
    EXPECT_THROW(build({{"scope", "most_recent"}, {"handoff_kind", "single_game_text"}}), FileWriteError) << failing;
    // The list would show temporaries as well as final names, so an empty one means that both were
    // cleaned up.
    EXPECT_EQ(folder_names(out), std::vector<std::string>{}) << failing;
  }
  // A stale temporary of someone else is neither used nor removed.
  options.write_observer = nullptr;
  write_file(out / "Deck_A_2025-03-04_1507_AI_Analysis.zip.tmp", "stale");
  // A temporary that already exists makes its name count as taken, even though no finished ZIP has
  // it, so the build moves on to suffix 2.
  EXPECT_EQ(fs::path(build()["path"].get<std::string>()).filename(), "Deck_A_2025-03-04_1507_2_AI_Analysis.zip");
  EXPECT_EQ(read_file(out / "Deck_A_2025-03-04_1507_AI_Analysis.zip.tmp"), "stale");
}

TEST_F(AiPackage, CardLookupFallsBackWithoutStoppingThePackage) {
  // No lookup file: an empty base lookup, no definitions.
  options.cards.lookup = nullptr;
  // With no lookup object set, the build turns to this file. It does not exist, and the package is
  // still made, only without card definitions.
  options.cards.lookup_file = temp / "missing_lookup.json.gz";
  Json manifest = build()["manifest"];
  EXPECT_EQ(manifest["public_card_definition_count"], 0);
  EXPECT_FALSE(manifest["content"]["public_card_definitions"]);
  EXPECT_EQ(manifest["card_definition_provenance"]["arena_local_fallback"]["status"], "unavailable");

  // Arena's database names the ids the lookup lacks.
  const fs::path arena = temp / "Raw_CardDatabase_test.mtga";
  {
    // The inner block ends the life of the connection before the build opens the same file.
    Database db = Database::open(arena);
    // Card 101 gets its name through TitleId 13, which points at the localized text. Card 102 has
    // no row, so exactly one definition is expected below.
    db.execute(R"sql(
      CREATE TABLE Cards (GrpId INTEGER, TitleId INTEGER, Power TEXT, Toughness TEXT, ExpansionCode TEXT,
        CollectorNumber TEXT, IsToken INTEGER, LinkedFaceGrpIds TEXT, TypeTextId INTEGER, SubtypeTextId INTEGER,
        AbilityIds TEXT);
      CREATE TABLE Localizations_enUS (LocId INTEGER, Formatted INTEGER, Loc TEXT);
      CREATE TABLE Versions (Type TEXT, Version TEXT);
      INSERT INTO Versions VALUES ('Data', '2026.05.01'), ('GRP', '1.2.3');
      INSERT INTO Localizations_enUS VALUES (13, 1, 'Arena Only Card');
      INSERT INTO Cards VALUES (101, 13, '2', '2', 'DMU', '7', 0, '', NULL, NULL, NULL);)sql");
  }
  options.cards.arena_card_database = arena;
  const Json result = build();
  manifest = result["manifest"];
  EXPECT_EQ(manifest["card_definition_provenance"]["arena_local_fallback"]["status"], "loaded");
  EXPECT_EQ(manifest["public_card_definition_count"], 1);
  EXPECT_EQ(read_package(result["path"].get<std::string>())
                .json("ai_coaching_package.json")["public_card_definitions"][0]["name"],
            "Arena Only Card");

  // A file that is no card database: the lookup alone, no fallback record.
  write_file(temp / "broken.mtga", "not a database");
  // A file that can't be read is told apart from one that isn't there: the fallback record is null
  // here, while a missing database gives the status "unavailable".
  options.cards.arena_card_database = temp / "broken.mtga";
  manifest = build()["manifest"];
  EXPECT_TRUE(manifest["card_definition_provenance"]["arena_local_fallback"].is_null());
  EXPECT_EQ(manifest["public_card_definition_count"], 0);
}

// A real log parsed into a fresh root, then packaged through the
// development program's command.
TEST(AiPackageRealLog, CommandPackagesAParsedRealLog) {
  fs::path log;
  for (const fs::path& archive : testing::real_log_archives()) {
    const std::string name = archive.filename().string();
    if (name.find("standard") != std::string::npos) {
      // Cuts the seven-character ending from the archive's name. The name contains "standard",
      // which is eight characters long, so the subtraction can't go below zero.
      log = testing::real_log(name.substr(0, name.size() - 7));
      break;
    }
  }
  if (log.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real logs are not in ../shared/real-logs.";
  testing::TempFolder folder;
  // Everything the parse writes lands in the temporary folder, and the dashboard file read next is
  // one of its results.
  testing::parse_in_folder(folder.path(), log, parse_pipeline_stages());
  const fs::path dashboard = folder / "Deck Logs" / "Dashboard" / "dashboard_data.json";
  const Json data = read_json_file(dashboard.string());
  // Must hold before the first game is used below.
  ASSERT_FALSE(data["coaching_games"].empty());
  const Json& first = data["coaching_games"][0];
  const std::string deck = first["deck_identifier"];
  const fs::path notes = folder / "data" / "player_notes.json";
  // The only note points at a game that does not exist, which the last command in this test needs.
  // The file's text is kept to show later that packaging leaves it alone.
  testing::write_fixture_notes(notes,
                               Json::array({testing::fixture_note("outside", "no-such-game", "a note", "2026-01-01")}));
  const std::string notes_before = read_file(notes);

  // Runs the command as a user would, with the request in a file that each call overwrites. It
  // returns the exit status and hands back both output streams; on success the printed text is the
  // build result as JSON.
  auto run = [&](const Json& request, const fs::path& out, std::string& printed, std::string& error) {
    write_file(folder / "request.json", request.dump());
    std::ostringstream o, e;
    const int status =
        run_ai_package_command({dashboard.string(), notes.string(), out.string(), (folder / "request.json").string(),
                                "--at", "2026-03-11T22:00:00-05:00", "--cards",
                                (RESOURCES / "data" / "reference" / "arena_card_lookup.json.gz").string()},
                               o, e);
    printed = o.str();
    error = e.str();
    return status;
  };
  std::string printed, error;
  ASSERT_EQ(run(Json{{"deck_identifier", deck},
                     {"scope", "complete_history"},
                     {"content", {{"include_deck_list", true}, {"include_observed_opponent_cards", true}}}},
                folder / "zip", printed, error),
            0)
      << error;
  Json result = Json::parse(printed);
  Package package = read_package(result["path"].get<std::string>());
  // Player notes were not asked for, so there is no PLAYER_NOTES.json although a notes file was
  // passed.
  EXPECT_EQ(package.names, (std::vector<std::string>{"ANALYSIS_REQUEST.md", "README.txt", "manifest.json",
                                                     "ai_coaching_package.json", "DECK_LIST.txt", "DECK_LIST.json",
                                                     "OBSERVED_OPPONENT_CARDS.txt", "OBSERVED_OPPONENT_CARDS.json"}));
  EXPECT_EQ(package.json("manifest.json"), package.json("ai_coaching_package.json")["manifest"]);
  // The number depends on the cards in the log, so only its presence is checked.
  EXPECT_GT(package.json("manifest.json")["public_card_definition_count"].get<long long>(), 0);
  const Json coaching = package.json("ai_coaching_package.json");
  for (const Json& game : coaching["games"]) {
    EXPECT_FALSE(game.contains("match_id"));
    EXPECT_FALSE(game["turn_presentations"].empty());
  }

  const std::string game_id = first["game_id"];
  ASSERT_EQ(run(Json{{"deck_identifier", deck},
                     {"scope", "selected"},
                     {"selected_game_ids", {game_id}},
                     {"handoff_kind", "single_game_text"}},
                folder / "text", printed, error),
            0)
      << error;
  result = Json::parse(printed);
  const std::string text = read_file(result["text_path"].get<std::string>());
  const Json manifest = read_package(result["path"].get<std::string>()).json("manifest.json");
  EXPECT_EQ(manifest["handoff"]["text_companion"]["sha256"], sha256_hex(text));
  EXPECT_EQ(manifest["handoff"]["text_companion"]["byte_count"], text.size());
  // Checks the character count against the program's own UTF-8 decoder, on text that comes from a
  // real game.
  EXPECT_EQ(manifest["handoff"]["text_companion"]["character_count"], utf8_code_points(text).size());

  // Selecting a note whose game can't be found stops the whole package: status 1, an error that
  // names the note, and no file.
  EXPECT_EQ(run(Json{{"deck_identifier", deck},
                     {"selected_note_ids", {"outside"}},
                     {"content", {{"include_player_notes", true}}}},
                folder / "refused", printed, error),
            1);
  EXPECT_EQ(error, "Player Note association must be resolved before package creation: outside\n");
  EXPECT_EQ(folder_names(folder / "refused"), std::vector<std::string>{});
  // Still the same bytes after three runs, the refused one included.
  EXPECT_EQ(read_file(notes), notes_before);
}

}  // namespace
}  // namespace tovrin
