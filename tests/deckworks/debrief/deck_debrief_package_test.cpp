/*
 * Builds debrief packages from fixture games and follows them through preview, saved ZIP, text
 * companion and imported answer. Small builders supply one valid input each, and the refusal tests
 * spoil a fresh copy in one respect and expect the matching error sentence. The package hash links
 * the stages: the preview yields it, and saving, reading back and rendering the companion each
 * need it again. Two fixture names, "Zorblax" and "Quenby", are searched for in the written bytes
 * at several stages to show that neither player's name got through.
 */
#include "deckworks/debrief/deck_debrief_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "debrief_fixtures.h"
#include "deckworks/debrief/deck_debrief_response.h"
#include "deckworks/deck_building/deck_build_package.h"
#include "support/error_text.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace debrief_fixtures;

// Shared by both input builders and expected unchanged in the provenance, so a package that
// reformatted the time or used the clock would fail.
const std::string GENERATED_AT = "2026-03-22T15:00:00Z";

// Fixes the exception type once, so the refusal tests pass only a lambda and compare its sentence.
template <typename F>
std::string package_error_of(F&& call) {
  return testing::error_text<DeckDebriefPackageError>(std::forward<F>(call));
}

// A valid single-game input that the refusal cases then spoil. The association and the game get
// the same id, as preview_debrief_package refuses a pair that disagrees.
DebriefPackageInput single_input(const std::string& game_id = "g1") {
  DebriefPackageInput input;
  input.revision = revision();
  input.briefing = briefing();
  input.association = exact_association(game_id);
  input.game = dashboard_game(game_id);
  // The spaces around the text are deliberate: the PLAYER_CONTEXT.json check expects them trimmed.
  input.player_context = Json::array({{{"text", "  I misread their deck.  "}, {"related_refs", {"turn:3"}}}});
  input.generated_at_utc = GENERATED_AT;
  // The package ID is the first one drawn, so it ends in 100; the preview test and the saved file
  // name both depend on this start value.
  input.id_factory = counting_ids(100);
  return input;
}

// A valid multi-game input. Associations and games are appended together, so the entries at one
// index belong to the same game; the package pairs them by position.
MultiDebriefPackageInput multi_input(const std::vector<std::string>& game_ids) {
  MultiDebriefPackageInput input;
  input.revision = revision();
  input.briefing = briefing();
  for (const std::string& id : game_ids) {
    input.associations.push_back(exact_association(id));
    input.games.push_back(dashboard_game(id));
  }
  input.generated_at_utc = GENERATED_AT;
  // A start other than the single input's 100 gives a different package ID, and so a different
  // file name when the last test saves both packages to one folder.
  input.id_factory = counting_ids(200);
  return input;
}

// Turns a constant list of names into strings that compare with a preview's vector or a Json
// array. The order is kept, so those comparisons check order as well as content.
std::vector<std::string> names_of(const auto& list) { return {list.begin(), list.end()}; }

// Every member, and every line of the request within 80 code points.
void expect_names_gone(const std::map<std::string, std::string>& files) {
  // Searches the whole member for the exact spelling, so a name inside a longer word is found too.
  // A failure prints the member that held it.
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(bytes.find("Zorblax"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("Quenby"), std::string::npos) << name;
  }
}

// Opens each of the seven members of one preview and compares it with the input it came from, or
// with the contract's constants.
TEST(DeckDebriefPackage, SingleGamePackageCarriesTheSevenMembersWithoutEitherName) {
  const DebriefPackagePreview preview = preview_debrief_package(single_input());
  EXPECT_EQ(preview.schema, DEBRIEF_PACKAGE_PREVIEW_SCHEMA);
  EXPECT_FALSE(preview.multi_game());
  EXPECT_EQ(preview.package_id, "00000000-0000-4000-8000-000000000100");
  EXPECT_EQ(preview.game_ids, std::vector<std::string>{"g1"});
  EXPECT_EQ(preview.revision_id, contract_fixtures::REVISION_ID);
  EXPECT_EQ(preview.file_names, names_of(DEBRIEF_FILES));
  // The hash depends on the files alone and can be recomputed from the map. Later tests use this
  // to give altered file sets a matching hash.
  EXPECT_EQ(preview.package_sha256, deck_package_sha256(preview.files));
  EXPECT_EQ(preview.file_sizes.at("GAME_EVIDENCE.json"), preview.files.at("GAME_EVIDENCE.json").size());
  EXPECT_FALSE(preview.automatic_upload);
  expect_names_gone(preview.files);

  const Json evidence = parse_json_untrusted(preview.files.at("GAME_EVIDENCE.json"));
  EXPECT_EQ(evidence["schema"], "tovrin-plan-aware-game-evidence/1");
  EXPECT_EQ(canonical_json_bytes(evidence["association"]),
            canonical_json_bytes(association_json(exact_association("g1"))));
  const Json& game = evidence["game"];
  EXPECT_EQ(game["opponent_name"], "Opponent");
  for (const char* gone : {"player_name", "import_id", "arena_profile_id", "arena_profile_label", "player_notes"}) {
    EXPECT_FALSE(game.contains(gone)) << gone;
  }
  EXPECT_EQ(game["actions"][0]["actor_name"], "Player");
  // Names are replaced in the middle of free text too, not just where a field consists of the
  // name.
  EXPECT_EQ(game["actions"][0]["detail"], "Player cast Lightning Strike at Opponent's face; OpponentBot watched.");
  EXPECT_EQ(game["coaching"]["turning_points"][0]["title"], "Player raced Opponent");
  EXPECT_EQ(game["coaching"]["game_summary"]["player"], "Player");

  // The revision and briefing are stored as their canonical bytes with nothing added or removed,
  // unlike the game, which is filtered first.
  EXPECT_EQ(preview.files.at("SELECTED_DECK_REVISION.json"), canonical_json_bytes(revision()));
  EXPECT_EQ(preview.files.at("DECK_BRIEFING.json"), canonical_json_bytes(briefing()));
  // The package trims the text and adds evidence_label itself. A caller who supplies that label is
  // refused, as the bad-input test shows.
  EXPECT_EQ(preview.files.at("PLAYER_CONTEXT.json"),
            canonical_json_bytes(Json{{"schema", "tovrin-debrief-player-context/1"},
                                      {"items", Json::array({{{"text", "I misread their deck."},
                                                              {"related_refs", {"turn:3"}},
                                                              {"evidence_label", "player_input"}}})}}));

  const Json contract = parse_json_untrusted(preview.files.at("RESPONSE_CONTRACT.json"));
  EXPECT_EQ(contract["schema"], DEBRIEF_RESPONSE_SCHEMA);
  EXPECT_EQ(contract["required_top_level"], Json(names_of(FIELDS)));
  EXPECT_EQ(contract["comparison_required"], Json(names_of(COMPARISON_INPUT_FIELDS)));
  // These counts pin the single-game contract; adding a classification or a rule means changing
  // them here. The multi-game contract has its own count of rules and no classifications.
  EXPECT_EQ(contract["classifications"].size(), 6u);
  EXPECT_EQ(contract["rules"].size(), 7u);
  EXPECT_EQ(contract["rules"][4], "Do not assign a numeric adherence or obedience score.");

  const Json provenance = parse_json_untrusted(preview.files.at("PROVENANCE.json"));
  EXPECT_EQ(provenance["schema"], DEBRIEF_PACKAGE_SCHEMA);
  EXPECT_EQ(provenance["package_id"], preview.package_id);
  EXPECT_EQ(provenance["generated_at_utc"], GENERATED_AT);
  EXPECT_EQ(provenance["game_id"], "g1");
  EXPECT_EQ(provenance["match_evidence_version"], "tovrin-action-evidence/7");
  EXPECT_EQ(provenance["automatic_upload"], false);
  EXPECT_EQ(provenance["network_requests"], 0);
  EXPECT_EQ(canonical_json_bytes(provenance["privacy"]), canonical_json_bytes(preview.privacy));
  EXPECT_EQ(provenance["privacy"]["opponent_name_anonymized"], true);
  EXPECT_EQ(provenance["privacy"]["local_player_name_included"], false);
  // Rebuilds the expected map from the files. PROVENANCE.json is left out because it holds the map
  // and cannot contain its own hash.
  Json hashes = Json::object();
  for (const auto& [name, bytes] : preview.files) {
    if (name != "PROVENANCE.json") hashes[name] = sha256_hex(bytes);
  }
  EXPECT_EQ(provenance["content_sha256"], hashes);

  const std::string& request = preview.files.at("ANALYSIS_REQUEST.md");
  EXPECT_TRUE(request.starts_with("# Tovrin Plan-Aware Debrief Request\n\nRead `PROVENANCE.json` first."));
  // The request is wrapped, so a sentence may be split at any space. Turning line ends into spaces
  // lets the checks find phrases wherever the wrap falls; it also turns a final line end into a
  // space, hence the space that closes the expected ending.
  std::string flowed = request;
  std::replace(flowed.begin(), flowed.end(), '\n', ' ');
  EXPECT_TRUE(flowed.ends_with("Nothing is uploaded automatically by Tovrin. "));
  EXPECT_NE(flowed.find("second-person language (\"you\"). Keep internal IDs"), std::string::npos);
  std::size_t blank_lines = 0;
  std::size_t start = 0;
  // Walks the lines that end in a newline: end marks the newline and start moves just past it. Two
  // newlines in a row give an empty line, so "A\n\nB\n" yields three lines, one of them blank.
  for (std::size_t end; (end = request.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = request.substr(start, end - start);
    // The limit counts code points, not bytes, so a character of several UTF-8 bytes uses one
    // place of the 80.
    EXPECT_LE(utf8_code_points(line).size(), 80u) << line;
    blank_lines += line.empty();
  }
  EXPECT_EQ(blank_lines, 3u);  // after the title and between the three paragraphs
}

// Both names must be looked for in the same pass over the original text; two passes, one per name,
// would search text already replaced.
TEST(DeckDebriefPackage, ReplacesBothNamesInOnePassLongerFirst) {
  struct Case {
    std::string opponent;
    std::string player;
    std::string text;
    std::string expected;
  };
  // Taking "Quen" first would turn "Quenby met Quen." into "Opponentby met Opponent." Replacing
  // "Zorblax" and then "Opp" in separate passes would give "Player hit Playeronent". The fourth
  // case shows that names are trimmed before the search and matched by case. The last two show
  // that an empty name matches nothing and leaves the other name's replacement working.
  const Case cases[] = {
      // The shorter name inside the longer one: the longer wins where both fit.
      {"Quen", "Quenby", "Quenby met Quen.", "Player met Opponent."},
      {"Zorblax", "Zor", "Zorblax and Zor", "Opponent and Player"},
      // A player named like part of the stand-in is not found inside it.
      {"Zorblax", "Opp", "Opp hit Zorblax", "Player hit Opponent"},
      {"  Zorblax ", "Quenby", "zorblax is not Zorblax", "zorblax is not Opponent"},
      {"", "Quenby", "Quenby alone", "Player alone"},
      {"Zorblax", "", "Zorblax alone", "Opponent alone"},
  };
  for (const Case& c : cases) {
    Json game = dashboard_game("g1", c.opponent, c.player);
    game["actions"][0]["detail"] = c.text;
    game["actions"][0]["evidence"] = Json::array({c.text});
    const Json evidence = debrief_game_evidence(game);
    EXPECT_EQ(evidence["actions"][0]["detail"], c.expected) << c.text;
    EXPECT_EQ(evidence["opponent_name"], "Opponent");
    EXPECT_FALSE(evidence.contains("player_name"));
  }

  // No names at all: nothing changes but opponent_name; keys are never renamed.
  Json nameless = dashboard_game("g1", "Zorblax", "Quenby");
  // The names to replace come from the game's own two name fields. With both erased there is
  // nothing to look for, so the actor "Quenby" passes through unchanged, yet opponent_name is
  // still added.
  nameless.erase("opponent_name");
  nameless.erase("player_name");
  nameless["final_life_totals"] = {{"Zorblax", 0}};
  const Json evidence = debrief_game_evidence(nameless);
  EXPECT_EQ(evidence["opponent_name"], "Opponent");
  EXPECT_EQ(evidence["actions"][0]["actor_name"], "Quenby");
  EXPECT_TRUE(evidence["final_life_totals"].contains("Zorblax"));
}

// Each case makes one change to an otherwise valid input, so the expected sentence can be traced
// to that change.
TEST(DeckDebriefPackage, RefusesEachBadInputWithItsSentence) {
  struct Case {
    std::string expected;
    std::function<void(DebriefPackageInput&)> change;
  };
  // The time is checked in two steps: "+00:00" means the same instant as "Z" but fails on the
  // suffix, while 30 February has the suffix and fails as a date. The blank context text includes
  // U+3000, the ideographic space, so trimming must cover more than ASCII spaces.
  const Case cases[] = {
      {"Debrief package input violates a durable contract: ", [](auto& in) { in.revision.erase("revision_id"); }},
      {"Revision and briefing do not share exact reciprocal lineage.",
       [](auto& in) {
         // Both places in the revision get the same other ID, so the record still passes the
         // contract check and the refusal comes from the comparison with the briefing.
         in.revision["briefing_id"] = contract_fixtures::OTHER_ID;
         in.revision["source_record_ids"][3] = contract_fixtures::OTHER_ID;
       }},
      {"Only an exact completed-game association may create a debrief package.",
       [](auto& in) { in.association.state = "unknown"; }},
      {"Association, game, revision, and briefing lineage do not agree exactly.",
       [](auto& in) { in.association.game_id = "g2"; }},
      {"Association, game, revision, and briefing lineage do not agree exactly.",
       [](auto& in) { in.association.briefing_id = contract_fixtures::OTHER_ID; }},
      {"Association, game, revision, and briefing lineage do not agree exactly.",
       [](auto& in) {
         // Here the two IDs agree, both being empty. Agreement alone is not enough; an empty game
         // ID is refused with the lineage sentence.
         in.game["game_id"] = "";
         in.association.game_id = "";
       }},
      {"Package generation time must use an ISO 8601 UTC Z suffix.",
       [](auto& in) { in.generated_at_utc = "2026-03-22T15:00:00+00:00"; }},
      {"Package generation time is invalid.", [](auto& in) { in.generated_at_utc = "2026-02-30T15:00:00Z"; }},
      {"Tovrin package ID factory returned a non-UUID value.",
       [](auto& in) { in.id_factory = [] { return std::string("../package"); }; }},
      {"Player context must be a list.", [](auto& in) { in.player_context = Json::object(); }},
      {"Player context must contain exactly text and related_refs.",
       [](auto& in) { in.player_context[0]["evidence_label"] = "player_input"; }},
      {"Player context text must be non-empty.", [](auto& in) { in.player_context[0]["text"] = " \u3000"; }},
      {"Player context related_refs must contain non-empty strings.",
       [](auto& in) {
         // One entry of the wrong type spoils the list, although the entry before it is valid.
         in.player_context[0]["related_refs"] = {"turn:3", 4};
       }},
  };
  for (const Case& c : cases) {
    // A new input per case keeps one change from carrying over into the next.
    DebriefPackageInput input = single_input();
    c.change(input);
    const std::string error = package_error_of([&] { preview_debrief_package(input); });
    // Compared by prefix because the contract sentence goes on after its colon with a detail that
    // is not pinned here.
    EXPECT_TRUE(error.starts_with(c.expected)) << error;
  }

  // An empty list is valid and gives an empty items array, whereas an empty object was refused
  // above as not being a list.
  DebriefPackageInput empty_context = single_input();
  empty_context.player_context = Json::array();
  EXPECT_EQ(parse_json_untrusted(preview_debrief_package(empty_context).files.at("PLAYER_CONTEXT.json"))["items"],
            Json::array());
}

// Covers the multi-game form: order, matches, contract and the rules that tie each game to its
// association.
TEST(DeckDebriefPackage, MultiGamePackageKeepsTheGameOrderAndRefusesMismatchedGames) {
  // The IDs are given out of alphabetical order on purpose, so a package that sorted its games
  // would fail the checks below.
  const DebriefPackagePreview preview = preview_multi_debrief_package(multi_input({"g2", "g1"}));
  EXPECT_TRUE(preview.multi_game());
  EXPECT_EQ(preview.game_ids, (std::vector<std::string>{"g2", "g1"}));
  EXPECT_EQ(preview.file_names, names_of(MULTI_DEBRIEF_FILES));
  expect_names_gone(preview.files);
  const Json evidence = parse_json_untrusted(preview.files.at("GAMES_EVIDENCE.json"));
  EXPECT_EQ(evidence["schema"], "tovrin-plan-aware-games-evidence/1");
  // Must stop the test on failure, as the next lines index both games.
  ASSERT_EQ(evidence["games"].size(), 2u);
  EXPECT_EQ(evidence["games"][0]["association"]["game_id"], "g2");
  EXPECT_EQ(evidence["games"][1]["game"]["game_id"], "g1");
  const Json provenance = parse_json_untrusted(preview.files.at("PROVENANCE.json"));
  EXPECT_EQ(provenance["schema"], MULTI_DEBRIEF_PACKAGE_SCHEMA);
  EXPECT_EQ(provenance["game_ids"], Json({"g2", "g1"}));
  EXPECT_EQ(provenance["match_ids"], Json({"match-1"}));  // two games of one match
  // The single-game provenance fields are absent here; game_ids and match_ids take the place of
  // the one game's identity.
  EXPECT_FALSE(provenance.contains("game_id"));
  EXPECT_FALSE(provenance.contains("match_evidence_version"));
  EXPECT_EQ(provenance["privacy"]["opponent_names_anonymized"], true);
  const Json contract = parse_json_untrusted(preview.files.at("RESPONSE_CONTRACT.json"));
  EXPECT_EQ(contract["schema"], MULTI_DEBRIEF_RESPONSE_SCHEMA);
  EXPECT_EQ(contract["required_top_level"], Json(names_of(MULTI_FIELDS)));
  EXPECT_EQ(contract["sideboard_recommendation_required"], Json(names_of(SIDEBOARD_RECOMMENDATION_FIELDS)));
  EXPECT_EQ(contract["rules"].size(), 10u);
  EXPECT_FALSE(contract.contains("classifications"));
  EXPECT_TRUE(
      preview.files.at("ANALYSIS_REQUEST.md").starts_with("# Tovrin Multi-Game Plan-Aware Debrief Request\n\n"));

  // Three games, of which the first keeps "match-1", the second gets "match-2" and the third has
  // no match. The result holds two IDs: a missing match_id is skipped, neither refused nor listed
  // as empty.
  MultiDebriefPackageInput distinct = multi_input({"g1", "g2", "g3"});
  distinct.games[1]["match_id"] = "match-2";
  distinct.games[2].erase("match_id");
  EXPECT_EQ(parse_json_untrusted(preview_multi_debrief_package(distinct).files.at("PROVENANCE.json"))["match_ids"],
            Json({"match-1", "match-2"}));
  // One game is enough for the multi-game form; it need not fall back to the single package.
  EXPECT_EQ(preview_multi_debrief_package(multi_input({"g1"})).game_ids, std::vector<std::string>{"g1"});

  struct Case {
    std::string expected;
    std::function<void(MultiDebriefPackageInput&)> change;
  };
  // A game that is not an object counts as one without an identity. Swapping the two associations
  // leaves the same set of IDs but puts "g2" beside game "g1", which is refused because pairs are
  // matched by index.
  const Case cases[] = {
      {"Choose one or more games with one exact association for each game.",
       [](auto& in) {
         // Both lists are emptied so that their lengths still agree, at zero; the refusal is then
         // for choosing no game, not for a missing association.
         in.games.clear();
         in.associations.clear();
       }},
      {"Choose one or more games with one exact association for each game.",
       [](auto& in) { in.associations.pop_back(); }},
      {"Selected games must have unique non-empty game identities.",
       [](auto& in) {
         // The association is changed along with the game, so the pair agrees and the repeated ID
         // is the only thing wrong.
         in.games[1]["game_id"] = "g1";
         in.associations[1].game_id = "g1";
       }},
      {"Selected games must have unique non-empty game identities.", [](auto& in) { in.games[0] = Json::array(); }},
      {"Every selected game must have an exact completed-game association.",
       [](auto& in) { in.associations[1].state = "unknown"; }},
      {"A selected game does not share the exact revision and briefing lineage.",
       [](auto& in) { std::swap(in.associations[0], in.associations[1]); }},
      {"A selected game does not share the exact revision and briefing lineage.",
       [](auto& in) { in.associations[1].revision_id = contract_fixtures::OTHER_ID; }},
      {"Package generation time is invalid.", [](auto& in) { in.generated_at_utc = "yesterdayZ"; }},
  };
  for (const Case& c : cases) {
    MultiDebriefPackageInput input = multi_input({"g1", "g2"});
    c.change(input);
    EXPECT_EQ(package_error_of([&] { preview_multi_debrief_package(input); }), c.expected);
  }
}

// Saving takes the preview and the hash the player confirmed, and checks both before it touches
// the disk.
TEST(DeckDebriefPackage, SavesOnlyTheReviewedBytesAndNeverOverwrites) {
  const fs::path folder = fresh_folder("package_save");
  const fs::path exports = folder / "AI exports";
  const DebriefPackagePreview preview = preview_debrief_package(single_input());
  const std::string& hash = preview.package_sha256;

  DebriefPackagePreview changed = preview;
  // One added space keeps the file names and the stored package_sha256 as they were, so only
  // hashing the files again can reveal the change.
  changed.files["GAME_EVIDENCE.json"] += " ";
  DebriefPackagePreview renamed = preview;
  // This also alters the content hash, yet the inventory sentence is expected, so the names must
  // be checked before the bytes.
  renamed.files["EXTRA.json"] = "{}";
  DebriefPackagePreview unnamed = preview;
  // The ID becomes part of the ZIP's file name, where "../x" would lead out of the export folder.
  // The files are untouched and the hash matches them, so the case gets as far as the ID check.
  unnamed.package_id = "../x";
  unnamed.package_sha256 = deck_package_sha256(unnamed.files);
  DebriefPackagePreview foreign = preview;
  foreign.schema = "tovrin-deck-build-package-preview/1";
  EXPECT_EQ(package_error_of([&] { save_confirmed_debrief_package(foreign, exports, hash); }),
            "Unsupported plan-aware debrief package preview.");
  EXPECT_EQ(package_error_of([&] { save_confirmed_debrief_package(preview, exports, std::string(64, '0')); }),
            "Confirmed package hash does not match the reviewed preview.");
  EXPECT_EQ(package_error_of([&] { save_confirmed_debrief_package(renamed, exports, hash); }),
            "Debrief package file inventory changed before confirmation.");
  EXPECT_EQ(package_error_of([&] { save_confirmed_debrief_package(changed, exports, hash); }),
            "Debrief package content changed before confirmation.");
  EXPECT_EQ(package_error_of([&] { save_confirmed_debrief_package(unnamed, exports, unnamed.package_sha256); }),
            "Debrief package has no valid Tovrin package ID.");
  EXPECT_FALSE(fs::exists(exports));  // nothing written before every check passed

  const fs::path zip = save_confirmed_debrief_package(preview, exports, hash);
  EXPECT_EQ(zip, exports / "Tovrin_Plan_Aware_Debrief_00000000-0000-4000-8000-000000000100.zip");
  EXPECT_EQ(zip.filename().string(), debrief_package_file_name(preview.package_id));
  // Reads the archive back member by member: the bytes must equal the preview's, and the names
  // must come in the order of DEBRIEF_FILES.
  const ZipReader reader(zip);
  std::vector<std::string> names;
  for (const ZipMember& member : reader.members()) {
    names.push_back(member.name);
    EXPECT_EQ(reader.read(member, member.declared_size), preview.files.at(member.name));
  }
  EXPECT_EQ(names, names_of(DEBRIEF_FILES));
  // Taken before the second attempt, so the comparison after it shows that the refused save left
  // the existing ZIP as it was.
  const std::string saved = read_file(zip);
  EXPECT_EQ(package_error_of([&] { save_confirmed_debrief_package(preview, exports, hash); }),
            "This exact debrief package already exists; it was not overwritten.");
  EXPECT_EQ(read_file(zip), saved);
  EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 1);  // no temporary left
}

// The companion is rendered from the ZIP on disk, not from the preview, so the ZIP has to pass
// every check again first.
TEST(DeckDebriefPackage, TextCompanionRendersOnlyAVerifiedZip) {
  const fs::path folder = fresh_folder("package_text");
  const DebriefPackagePreview preview = preview_multi_debrief_package(multi_input({"g1", "g2"}));
  const fs::path zip = save_confirmed_debrief_package(preview, folder, preview.package_sha256);

  // The companion lies beside the ZIP under the same base name with a .txt extension.
  const fs::path text_path = save_debrief_text_companion(zip, preview.package_sha256);
  EXPECT_EQ(text_path, folder / "Tovrin_Plan_Aware_Debrief_00000000-0000-4000-8000-000000000200.txt");
  const std::string text = read_file(text_path);
  EXPECT_TRUE(text.starts_with("# Tovrin \u2014 plan-aware debrief request\n\nAct on the complete request below."));
  EXPECT_EQ(text.find("Zorblax"), std::string::npos);
  EXPECT_EQ(text.find("Quenby"), std::string::npos);
  std::vector<std::string> order;
  // The marker "\n===== BEGIN " is 13 characters long, so the member's name starts 13 past the hit
  // and runs to the next " =====". The ++at steps off the hit so that the next search finds the
  // following marker.
  for (std::size_t at = 0; (at = text.find("\n===== BEGIN ", at)) != std::string::npos; ++at) {
    const std::size_t name_at = at + 13;
    order.push_back(text.substr(name_at, text.find(" =====", name_at) - name_at));
  }
  // Provenance and request come first, so a reader meets the instructions before the data; the
  // other members follow in alphabetical order.
  EXPECT_EQ(order, (std::vector<std::string>{"PROVENANCE.json", "ANALYSIS_REQUEST.md", "DECK_BRIEFING.json",
                                             "GAMES_EVIDENCE.json", "PLAYER_CONTEXT.json", "RESPONSE_CONTRACT.json",
                                             "SELECTED_DECK_REVISION.json"}));
  EXPECT_NE(text.find("Tovrin.\n===== END ANALYSIS_REQUEST.md =====\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("===== END SELECTED_DECK_REVISION.json =====\n"));
  // Repeating the call is harmless while the existing file has the very text that would be
  // written. Only a differing file is refused, as the edit below shows.
  EXPECT_EQ(save_debrief_text_companion(zip, preview.package_sha256), text_path);  // the same file again

  // Recovers the package's identity, game order and files from the ZIP alone; the answer import in
  // the last test works from this result.
  const SavedDebriefPackage saved = read_saved_debrief_package(zip, preview.package_sha256);
  EXPECT_TRUE(saved.multi_game);
  EXPECT_EQ(saved.package_id, preview.package_id);
  EXPECT_EQ(saved.game_ids, (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(saved.briefing_id, contract_fixtures::BRIEFING_ID);
  EXPECT_EQ(saved.files, preview.files);

  write_file(text_path, text + "edited\n");
  EXPECT_EQ(package_error_of([&] { save_debrief_text_companion(zip, preview.package_sha256); }),
            "The existing debrief text companion differs; it was not overwritten.");
  EXPECT_EQ(read_file(text_path), text + "edited\n");

  // ZIPs made by hand: an extra member, a changed member with a matching
  // package hash, a provenance without its map, a missing file.
  const auto zip_of = [&](const std::string& name, std::map<std::string, std::string> files) {
    // Writes the given members and returns the path with the hash of exactly those members. The
    // package hash therefore matches, and each case reaches the check behind it.
    std::vector<ZipEntry> entries;
    for (const auto& [member, bytes] : files) entries.push_back({member, bytes});
    write_zip(folder / name, entries);
    return std::make_pair(folder / name, deck_package_sha256(files));
  };
  std::map<std::string, std::string> extra = preview.files;
  extra["NOTES.json"] = "{}";
  std::map<std::string, std::string> both_evidence = preview.files;
  // Both evidence names are known ones, but a package holds one or the other, so the pair is
  // refused as an inventory.
  both_evidence["GAME_EVIDENCE.json"] = "{}";
  std::map<std::string, std::string> edited = preview.files;
  // The provenance still carries the hash of the former evidence, so its map exposes the change
  // even though the package hash agrees.
  edited["GAMES_EVIDENCE.json"] = R"({"games":[{"game":{"opponent_name":"Zorblax"}}]})";
  std::map<std::string, std::string> no_map = preview.files;
  // The schema is the right one for a multi-game package; the absent content_sha256 map is what
  // gets refused.
  no_map["PROVENANCE.json"] = R"({"schema":"tovrin-plan-aware-multi-game-debrief-package/1"})";
  struct Case {
    std::pair<fs::path, std::string> zip;
    std::string expected;
  };
  const Case cases[] = {
      {zip_of("extra.zip", extra), "The saved debrief package has an unexpected file inventory."},
      {zip_of("both.zip", both_evidence), "The saved debrief package has an unexpected file inventory."},
      {zip_of("edited.zip", edited), "The debrief package file hashes do not match its provenance."},
      {zip_of("no_map.zip", no_map),
       "The saved debrief package has invalid text or provenance: PROVENANCE.json has no content_sha256 map."},
      {{folder / "missing.zip", preview.package_sha256}, "The saved debrief package could not be read: "},
      {{zip, std::string(64, 'f')}, "The saved debrief package no longer matches the validated package."},
  };
  for (const Case& c : cases) {
    const std::string error = package_error_of([&] { save_debrief_text_companion(c.zip.first, c.zip.second); });
    EXPECT_TRUE(error.starts_with(c.expected)) << error;
  }
  // A refused ZIP leaves no companion behind, not even a partial one. The edited package matters
  // most, as its evidence holds a player's name.
  EXPECT_FALSE(fs::exists(folder / "edited.txt"));
}

// The answers an outside AI could return for the fixture briefing.
Json comparison() {
  // One plan comparison, used by the single answer and by each game's review in the multi-game
  // answer. It refers to "turn:3", the same reference the player's context uses.
  return {{"plan_item_id", "plan-1"},
          {"classification", "plan_executed_well"},
          {"match_evidence_refs", {"turn:3"}},
          {"explanation", "You spent the burn on the opponent's face."},
          {"alternative_line", nullptr},
          {"player_note_refs", Json::array()},
          {"confidence", "medium"},
          {"limitations", Json::array()}};
}

// Returned as text because the import takes the raw answer. It names no game, revision or
// briefing; the importer gets those from its input.
std::string single_answer_text() {
  Json answer = Json::object();
  answer["plan_comparisons"] = Json::array({comparison()});
  answer["causal_summary"] = {{"piloting", "You raced well."}};
  answer["next_game_focus"] = Json::array();
  answer["deck_change_suggestions"] = Json::array();
  answer["briefing_change_suggestions"] = Json::array();
  answer["sample_size_statement"] = "One game proves little.";
  answer["response_warnings"] = Json::array();
  return answer.dump();
}

// Adds one review per ID in the order given. The caller passes the IDs read from the saved
// package, so the reviews match the package's games and their order.
std::string multi_answer_text(const std::vector<std::string>& game_ids) {
  Json answer = Json::object();
  answer["game_reviews"] = Json::array();
  for (const std::string& id : game_ids) {
    answer["game_reviews"].push_back({{"game_id", id},
                                      {"summary", "You raced."},
                                      {"plan_comparisons", Json::array({comparison()})},
                                      {"causal_summary", Json::object()},
                                      {"next_game_focus", Json::array()}});
  }
  answer["combined_summary"] = "Both games were races.";
  answer["sideboard_summary"] = {
      {"summary", ""}, {"recommendations", Json::array()}, {"limitations", {"Two games only."}}};
  answer["overall_recommendations"] = Json::array();
  answer["deck_change_suggestions"] = Json::array();
  answer["briefing_change_suggestions"] = Json::array();
  answer["sample_size_statement"] = "Two games.";
  answer["response_warnings"] = Json::array();
  return answer.dump();
}

// From the package to the saved answers: what the player's folders hold
// after one debrief of "g1" and one batch of "g1" and "g2".
TEST(DeckDebriefPackage, PackagesAndTheirAnswersLeaveNoNameBehind) {
  // Packages and answers go to separate roots under one fresh folder, so the search at the end
  // covers just what this test wrote.
  const fs::path folder = fresh_folder("package_flow");
  const fs::path exports = folder / "exports";
  const fs::path data_root = folder / "data root";

  const DebriefPackageInput input = single_input("g1");
  const DebriefPackagePreview single = preview_debrief_package(input);
  const fs::path zip = save_confirmed_debrief_package(single, exports, single.package_sha256);
  const fs::path text = save_debrief_text_companion(zip, single.package_sha256);
  const SavedDebriefPackage saved = read_saved_debrief_package(zip, single.package_sha256);
  EXPECT_FALSE(saved.multi_game);
  EXPECT_EQ(saved.game_ids, std::vector<std::string>{"g1"});
  EXPECT_EQ(saved.player_context, Json::array({{{"text", "I misread their deck."}, {"related_refs", {"turn:3"}}}}));

  DebriefResponseInput answer_input;
  answer_input.revision = input.revision;
  answer_input.briefing = input.briefing;
  answer_input.association = input.association;
  // A plain pointer, so saved has to stay alive until the import has run.
  answer_input.package = &saved;  // its player context, checked against its game
  answer_input.created_at_utc = "2026-03-22T16:00:00Z";
  answer_input.id_factory = counting_ids(300);
  const DebriefResponseImport imported = import_debrief_response(single_answer_text(), answer_input);
  // The import only yields a preview; confirm_debrief writes it when given the same debrief ID,
  // much as saving a package needs its hash.
  const std::string debrief_id = imported.preview.debrief["debrief_id"];
  const fs::path record = confirm_debrief(imported.preview, data_root, debrief_id);

  // Records lie under a key for the profile and then one for the game, so all debriefs of a game
  // share a folder in which current.json points to one record.
  const fs::path game_folder =
      data_root / "Tovrin" / "data" / "deck_debriefs" / folder_key(ARENA_PROFILE) / folder_key("g1");
  EXPECT_EQ(record, game_folder / "records" / (debrief_id + ".json"));
  const Json pointer = parse_json_untrusted(read_file(game_folder / "current.json"));
  EXPECT_EQ(pointer.size(), 5u);
  // The pointer holds the hash of the record's bytes as written, so rewriting a record without its
  // pointer would break the link.
  EXPECT_EQ(pointer["debrief_sha256"], sha256_hex(read_file(record)));
  EXPECT_EQ(pointer["game_id"], "g1");

  MultiDebriefPackageInput multi = multi_input({"g1", "g2"});
  const DebriefPackagePreview batch_package = preview_multi_debrief_package(multi);
  const fs::path batch_zip = save_confirmed_debrief_package(batch_package, exports, batch_package.package_sha256);
  const SavedDebriefPackage batch_saved = read_saved_debrief_package(batch_zip, batch_package.package_sha256);
  MultiDebriefResponseInput batch_input;
  batch_input.revision = multi.revision;
  batch_input.briefing = multi.briefing;
  batch_input.associations = multi.associations;
  // As with the single answer, batch_saved is only pointed to and must outlive the import.
  batch_input.package = &batch_saved;
  batch_input.created_at_utc = "2026-03-22T17:00:00Z";
  batch_input.id_factory = counting_ids(400);
  const MultiDebriefResponseImport batch =
      import_multi_debrief_response(multi_answer_text(batch_saved.game_ids), batch_input);
  const fs::path batch_record = confirm_multi_debrief(batch, data_root, batch.batch_id);
  // The batch folder's key comes from the profile and the game IDs joined by NUL bytes: P, "g1"
  // and "g2" give P\0g1\0g2. The same games in another order make a different text.
  std::string joined = ARENA_PROFILE;
  // The NUL needs std::string(1, '\0'); the literal "\0" would be read as an empty C string and
  // add no separator.
  for (const std::string& id : batch_saved.game_ids) joined += std::string(1, '\0') + id;
  EXPECT_EQ(batch_record, data_root / "Tovrin" / "data" / "deck_debrief_batches" / folder_key(joined) / "records" /
                              (batch.batch_id + ".json"));

  // Nothing the player's folders now hold names either player.
  for (const fs::path& root : {exports, data_root}) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::string bytes = read_file(entry.path());
      // A ZIP's members may be compressed, so a search of the raw file could miss a name. Their
      // unpacked bytes are appended and searched along with the archive itself.
      if (entry.path().extension() == ".zip") {
        const ZipReader reader(entry.path());
        for (const ZipMember& member : reader.members()) bytes += reader.read(member, member.declared_size);
      }
      EXPECT_EQ(bytes.find("Zorblax"), std::string::npos) << entry.path();
      EXPECT_EQ(bytes.find("Quenby"), std::string::npos) << entry.path();
    }
  }

  // Keeps the produced files for inspection when the variable is set and not empty. The EXPECT
  // checks above do not end the test, so the copies are made even when one of them has failed.
  if (const char* artifacts = std::getenv("TOVRIN_TEST_ARTIFACTS"); artifacts && *artifacts) {
    const fs::path out = fs::path(artifacts) / "deck_debrief_package";
    // The folder is cleared first because copy_file fails by default if the target exists, and the
    // fixed IDs give the same file names on each run.
    fs::remove_all(out);
    fs::create_directories(out);
    fs::copy_file(zip, out / zip.filename());
    fs::copy_file(text, out / text.filename());
    fs::copy(data_root, out / "data root", fs::copy_options::recursive);
  }
}

}  // namespace
}  // namespace tovrin
