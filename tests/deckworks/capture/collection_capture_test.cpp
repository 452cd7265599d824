// The collection capture's preview gates and record over fixed provider
// observations, and the composition over fixture databases: what reaches the
// hub, with which code, and that nothing is read from a game build that has
// not been approved.
#include "deckworks/capture/collection_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/files.h"
#include "common/hashing.h"
#include "state/app_paths.h"
#include "state/record_contracts.h"
#include "state/temp_folder.h"
#include "support/fake_arena_game.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::TempFolder;

// The composition tests pair this id with the ACCOUNT123 database and log that SetUp writes. An id
// such as "arena-profile:7" finds no match there and is refused.
const std::string PROFILE = "arena-profile:1";
// Used as the observed build, as the one allowed build, and as the version the shipped approval
// record must name. Changing it here alone breaks TheShippedRecordApprovesNoExecutable at the end.
const std::string VERSION_TEXT = "6000.3.14.35903";
const std::string SNAPSHOT = "5b0f3c1e-8d2a-4b7e-9c41-2f6a8e0d1b33";

// Passes all the preview gates as it stands, so a test can spoil one field and know which gate
// answered. The default of 30 entries is the smallest count accepted; removing one is enough for a
// refusal. Tests address entries by index and rely on index i carrying id 70001 + i.
DirectCollectionObservation observation(std::size_t count = 30) {
  DirectCollectionObservation o;
  o.provider_id = DERIZIZORE_PROVIDER_ID;
  o.provider_version = "4";
  o.arena_version = VERSION_TEXT;
  o.layout_version = ALGORITHM_VERSION;
  o.card_database_version = "Data=1;GRP=2;sha256=abc";
  o.captured_at_utc = "2026-12-15T10:00:00Z";
  for (std::size_t i = 0; i < count; ++i) {
    // Quantities cycle 1, 2, 3, 4. Index 1 is therefore 70002 with 2 copies and index 4 is 70005
    // with 1 copy. Thirty entries hold 7 x 10 + 1 + 2 = 73 copies.
    o.entries.push_back({70001 + static_cast<std::int64_t>(i), 1 + static_cast<std::int64_t>(i % 4)});
  }
  o.profile_binding_confirmed = true;
  o.match_state = "not_in_match";
  o.collection_state = "available";
  o.handles_closed = true;
  return o;
}

// Names every id in the observation, so no card is left unresolved unless a test erases its
// definition. Call it after the observation has been changed, because the map is keyed by the ids
// present at that moment.
CollectionDefinitions definitions_for(const DirectCollectionObservation& o) {
  CollectionDefinitions definitions;
  for (const auto& entry : o.entries) {
    CollectionDefinition definition;
    definition.name = "Card " + std::to_string(entry.arena_id);
    definition.set = "tst";
    definition.collector_number = std::to_string(entry.arena_id % 100);
    // A repeated id keeps its first definition and raises nothing, so the duplicate-id case gets
    // as far as the preview's own check.
    definitions.emplace(entry.arena_id, definition);
  }
  return definitions;
}

// The allow-lists hold exactly the one version and the one layout that observation() reports, so
// changing either side is enough to trip its gate. No resolver is set; tests that need one add it
// to the returned copy.
DirectPreviewOptions options() {
  DirectPreviewOptions o;
  o.allowed_arena_versions = {VERSION_TEXT};
  o.allowed_layout_versions = {ALGORITHM_VERSION};
  o.created_at_utc = "2026-12-15T10:05:00Z";
  o.snapshot_id = SNAPSHOT;
  return o;
}

// Builds a new provider for each call, so its call count is lost on return. Tests that check
// calls() create the provider themselves and call preview_direct_collection directly.
Json preview(const DirectCollectionObservation& o, const CollectionDefinitions& definitions,
             const DirectPreviewOptions& opts = options(), const std::string& profile = PROFILE) {
  FakeDirectCollectionProvider provider(o);
  return preview_direct_collection(provider, profile, definitions, opts);
}

// Turns a refusal into a comparable code and sentence. Work that finishes yields "accepted", so a
// gate that lets bad input through shows up as a plain mismatch. Any other exception type escapes
// and fails the test.
std::pair<std::string, std::string> refusal_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const DirectCollectionRefusal& refusal) {
    return {refusal.code(), refusal.what()};
  }
  return {"accepted", ""};
}

TEST(DirectCollectionPreview, EveryGateRefusesWithItsCodeAndSentence) {
  using Change = std::function<void(DirectCollectionObservation&)>;
  // Both the code and the sentence are compared because many gates share "implausible_result";
  // only the sentence tells which of them refused.
  struct Case {
    const char* name;
    Change change;
    const char* code;
    const char* message;
  };
  // Each row breaks one rule of an observation that otherwise passes. Blank means whitespace only
  // as well as empty, including the wide space U+3000. The date February 30 is well formed but
  // does not exist, and the row after it is a real time with no zone, which has its own sentence.
  const Case cases[] = {
      {"in a match", [](auto& o) { o.match_state = "active"; }, "match_active",
       "Collection capture is unavailable during a match."},
      {"collection unknown", [](auto& o) { o.collection_state = "unknown"; }, "collection_unavailable",
       "Arena collection state was unavailable."},
      {"profile unbound", [](auto& o) { o.profile_binding_confirmed = false; }, "profile_uncertain",
       "The Arena profile could not be confirmed."},
      {"other build", [](auto& o) { o.arena_version = "6000.3.14.35904"; }, "unsupported_arena_version",
       "This Arena version is not supported for collection capture."},
      {"other layout", [](auto& o) { o.layout_version = "pair_map_heuristic_v2"; }, "unknown_layout",
       "The Arena collection layout is not recognized."},
      {"handle left open", [](auto& o) { o.handles_closed = false; }, "scan_interrupted",
       "The collection reader did not close all handles."},
      {"network", [](auto& o) { o.network_requests = 1; }, "implausible_result",
       "The collection reader reported unexpected network activity."},
      {"payload kept", [](auto& o) { o.retained_payload_bytes = 8; }, "implausible_result",
       "The collection reader retained disallowed payload data."},
      {"blank provider", [](auto& o) { o.provider_id = " \t"; }, "implausible_result",
       "The provider identity was unavailable."},
      {"blank provider version", [](auto& o) { o.provider_version = ""; }, "implausible_result",
       "The provider version was unavailable."},
      {"blank database version", [](auto& o) { o.card_database_version = "\u3000"; }, "implausible_result",
       "The card database version was unavailable."},
      {"time not a time", [](auto& o) { o.captured_at_utc = "2026-02-30T10:00:00Z"; }, "implausible_result",
       "The capture time was invalid."},
      {"time without zone", [](auto& o) { o.captured_at_utc = "2026-12-15T10:00:00"; }, "implausible_result",
       "The capture time lacked a time zone."},
      {"29 entries", [](auto& o) { o.entries.pop_back(); }, "implausible_result",
       "The captured identity count was implausible."},
      {"100,001 entries",
       [](auto& o) {
         o.entries.clear();
         // Ids are unique and positive and each quantity is 1, so the count is the only rule
         // broken. It is one above the 100,000 entries that BoundsThatPass accepts.
         for (std::int64_t id = 1; id <= 100001; ++id) o.entries.push_back({id, 1});
       },
       "implausible_result", "The captured identity count was implausible."},
      {"id 0", [](auto& o) { o.entries[3].arena_id = 0; }, "implausible_result",
       "The capture contained an invalid Arena ID."},
      {"duplicate id", [](auto& o) { o.entries[5].arena_id = o.entries[2].arena_id; }, "ambiguous_result",
       "The capture contained duplicate Arena IDs."},
      {"quantity 0", [](auto& o) { o.entries[0].quantity = 0; }, "implausible_result",
       "The capture contained an implausible quantity."},
      {"quantity 100,001", [](auto& o) { o.entries[29].quantity = 100001; }, "implausible_result",
       "The capture contained an implausible quantity."},
  };
  for (const auto& c : cases) {
    // A fresh observation for each row keeps one change from leaking into the next.
    auto o = observation();
    c.change(o);
    EXPECT_EQ(refusal_of([&] { preview(o, definitions_for(o)); }),
              std::make_pair(std::string(c.code), std::string(c.message)))
        << c.name;
  }

  // Declared outside the lambda so that its call count can be read after the refusal.
  FakeDirectCollectionProvider provider(observation());
  EXPECT_EQ(
      refusal_of([&] { preview_direct_collection(provider, " ", {}, options()); }),
      std::make_pair(std::string("profile_uncertain"), std::string("Choose one exact Arena profile before capture.")));
  EXPECT_EQ(provider.calls(), 0) << "a blank profile is refused before the provider is asked";

  // A refusal raised by the provider itself must come through with its own code and sentence, not
  // be replaced by one of the preview's.
  FakeDirectCollectionProvider refusing(DirectCollectionRefusal("memory_partial_copy", "Stopped."));
  EXPECT_EQ(refusal_of([&] { preview_direct_collection(refusing, PROFILE, {}, options()); }),
            std::make_pair(std::string("memory_partial_copy"), std::string("Stopped.")));
}

// Checks the accepted ends of the ranges whose neighbours are refused above: 30 and 100,000
// entries, and a quantity of 100,000.
TEST(DirectCollectionPreview, BoundsThatPass) {
  auto smallest = observation(30);
  smallest.entries[0].quantity = 100000;
  // Entry 0 now holds 100,000 copies instead of 1, and the other 29 entries hold 73 - 1 = 72, so
  // the expected total is 100,072.
  EXPECT_EQ(
      preview(smallest, definitions_for(smallest))["normalization_summary"]["raw_copies"], 100000 + [&] {
        std::int64_t sum = 0;
        for (std::size_t i = 1; i < smallest.entries.size(); ++i) sum += smallest.entries[i].quantity;
        return sum;
      }());
  const auto largest = observation(100000);
  // No definitions are passed, so all 100,000 cards stay unresolved. Missing names do not refuse a
  // capture: each entry still gets its holding and is counted for review.
  const Json record = preview(largest, {});
  EXPECT_EQ(record["holdings"].size(), 100000u);
  EXPECT_EQ(record["normalization_summary"]["unresolved_records"], 100000);
}

TEST(DirectCollectionPreview, BuildsTheSnapshotRecord) {
  auto o = observation();
  // Ten o'clock at +01:00 is nine o'clock UTC. The record must show the converted time without the
  // half second, while the hash below uses this text unchanged.
  o.captured_at_utc = "2026-12-15T10:00:00.5+01:00";
  // The outer spaces must be gone from the record but still present in the hashed source, which
  // shows that trimming does not touch the hash input.
  o.provider_id = " windows_derizizore_collection_v1 ";
  auto definitions = definitions_for(o);
  definitions.erase(o.entries[1].arena_id);  // nobody names this one
  DirectPreviewOptions opts = options();
  opts.replaces_snapshot_id = "0c8c3f52-52a4-4d7b-a1f4-7a2f43a1c9e0";
  opts.card_definition_provenance = Json{{"lookup", "fixture"}};
  const Json record = preview(o, definitions, opts);

  EXPECT_EQ(record["captured_at_utc"], "2026-12-15T09:00:00Z");
  Json entries = Json::array();
  for (const auto& e : o.entries) entries.push_back(Json{{"arena_id", e.arena_id}, {"quantity", e.quantity}});
  // Rebuilds the hashed text from the untrimmed provider id and the original time text. The
  // network count and the handle flag are not part of it, although the artifact lists both next to
  // the digest. Adding, dropping or normalizing a field here changes the digest.
  const Json source = {{"provider_id", o.provider_id},
                       {"provider_version", "4"},
                       {"arena_version", VERSION_TEXT},
                       {"layout_version", ALGORITHM_VERSION},
                       {"card_database_version", o.card_database_version},
                       {"captured_at_utc", "2026-12-15T10:00:00.5+01:00"},
                       {"entries", entries}};
  EXPECT_EQ(record["source_artifact"], (Json{{"provider_id", "windows_derizizore_collection_v1"},
                                             {"provider_version", "4"},
                                             {"arena_version", VERSION_TEXT},
                                             {"layout_version", ALGORITHM_VERSION},
                                             {"sha256", sha256_hex(compact_hash_json(source))},
                                             {"entry_count", 30},
                                             {"network_requests", 0},
                                             {"handles_closed", true}}))
      << "hashed over the observation as it came, the time text included";
  // The provenance passed in the options appears unchanged under card_definition_source. The
  // producer and preview_only entries come from the preview itself.
  EXPECT_EQ(record["provenance"], (Json{{"producer", "direct_collection_v1"},
                                        {"source_adapter", "windows_derizizore_collection_v1"},
                                        {"card_definition_source", {{"lookup", "fixture"}}},
                                        {"preview_only", true}}));
  EXPECT_EQ(record["acquisition_method"], "arena_direct_snapshot");
  EXPECT_EQ(record["arena_data_version"], VERSION_TEXT);
  EXPECT_EQ(record["replaces_snapshot_id"], "0c8c3f52-52a4-4d7b-a1f4-7a2f43a1c9e0");
  EXPECT_EQ(record["plausibility_checks"].size(), 7u);
  // Pins the position as well as the presence of this check: it is the last of the seven.
  EXPECT_EQ(record["plausibility_checks"][6]["check"], "zero_network_requests");

  // Holdings follow the order of the observation, so index 1 is 70002, the card whose definition
  // was erased. Its source reference counts from one, hence "direct:2".
  const Json& unknown = record["holdings"][1];
  EXPECT_EQ(unknown["card_ref"]["canonical_name"], "Unknown Arena card 70002");
  EXPECT_EQ(unknown["card_ref"]["identity_state"], "unresolved");
  // Two copies were observed, but an unresolved card contributes none to the usable quantity.
  EXPECT_EQ(unknown["logical_usable_quantity"], 0);
  EXPECT_EQ(unknown["source_refs"], Json::array({"direct:2"}));
  EXPECT_EQ(unknown["warnings"][0]["message"], "This Arena card record needs review before deck calculations.");
  EXPECT_EQ(record["holdings"][0]["card_ref"]["set_code"], "tst");
  EXPECT_EQ(record["holdings"][0]["warnings"], Json::array());
  EXPECT_EQ(record["validation_state"], "valid_with_warnings");
  EXPECT_EQ(record["validation_messages"][0]["message"],
            "1 Arena card ID(s) require manual review before deck calculations.");
  EXPECT_NO_THROW(validate_contract(record));
}

TEST(DirectCollectionPreview, ResolversClassifyAndAddDefinitions) {
  const auto o = observation();
  auto definitions = definitions_for(o);
  // Index 2 is 70003. Only the definition resolver below can name it, so its name in the record
  // proves that the resolver's answer was merged in.
  definitions.erase(o.entries[2].arena_id);
  DirectPreviewOptions opts = options();
  std::vector<long long> asked;
  // Receives all thirty quantities and answers by id written as text. Ids missing from the answer
  // keep the ordinary treatment, so just 70001 and 70005 are classified here.
  opts.normalization_resolver = [&](const CollectionQuantities& quantities) {
    EXPECT_EQ(quantities.size(), 30u);
    return Json{{"70001",
                 {{"normalization_action", "exclude"}, {"collectibility", "basic_land_art_grant"}, {"name", "Forest"}}},
                {"70005",
                 {{"normalization_action", "manual_review"},
                  {"collectibility", "mirrored_rebalanced_record"},
                  {"name", "A-Card"}}}};
  };
  // Keeps the ids it was asked about. The preview passes all thirty, not only the one that lacks a
  // definition.
  opts.card_definition_resolver = [&](const std::vector<long long>& ids) {
    asked = ids;
    CollectionDefinitions added;
    // Only the name is filled in. That is enough for the card to count as resolved; the set and
    // the collector number may stay empty.
    added[o.entries[2].arena_id].name = "From Arena";
    return added;
  };
  const Json record = preview(o, definitions, opts);
  EXPECT_EQ(asked.size(), 30u);
  EXPECT_EQ(asked.front(), 70001);

  // Exclusion is a settled decision, not a doubt: the card has no usable copies, yet it raises no
  // warning, unlike the card sent to manual review.
  const Json& forest = record["holdings"][0];
  EXPECT_EQ(forest["normalization_action"], "exclude");
  EXPECT_EQ(forest["collectibility"], "basic_land_art_grant");
  EXPECT_EQ(forest["logical_usable_quantity"], 0);
  EXPECT_EQ(forest["warnings"], Json::array());
  EXPECT_EQ(record["holdings"][2]["card_ref"]["canonical_name"], "From Arena");
  EXPECT_EQ(record["holdings"][4]["warnings"].size(), 1u) << "a record for review warns though it is named";

  const Json& summary = record["normalization_summary"];
  EXPECT_EQ(summary["excluded_records"], 1);
  // Card 70001 has quantity 1, so one excluded record is also one excluded copy.
  EXPECT_EQ(summary["excluded_copies"], 1);
  EXPECT_EQ(summary["excluded_by_kind"], (Json{{"basic_land_art_grant", {{"records", 1}, {"copies", 1}}}}));
  EXPECT_EQ(summary["unresolved_records"], 1);
  // Thirty ids less one excluded and one for review leaves 28. Card 70003 is among them because
  // the resolver named it.
  EXPECT_EQ(summary["usable_ids"], 28);
  EXPECT_EQ(record["validation_messages"][0]["message"],
            "1 Arena card ID(s) require manual review before deck calculations.");
}

// Gives each test its own temporary folder with a card database, a game database, a lookup file
// and a log. Together they describe one account on the collection screen, and a test then spoils a
// single input.
class CollectionCaptureComposition : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same thirty ids that observation() reports, so each captured card has a row in the card
    // database.
    for (std::int64_t id = 70001; id <= 70030; ++id) ids_.push_back(id);
    testing::make_arena_card_database(arena_, ids_, {70030});
    testing::make_game_database(database_, "ACCOUNT123");
    // The lookup covers only the first twenty ids, 70001 to 70020. The remaining ten can be named
    // only from Arena's card database, which lets a test tell the two sources apart.
    testing::write_card_lookup(lookup_, std::vector<std::int64_t>(ids_.begin(), ids_.begin() + 20));
    // The unnamed stream closes at the end of the statement, so the log is fully on disk before
    // any capture reads it.
    std::ofstream(log_) << testing::collection_moment_log("ACCOUNT123");
  }
  // Keeps a plain pointer, so the provider must outlive the capture. With a null provider the
  // capture looks for a running game instead of using a fixed observation.
  CollectionCaptureRequest request(DirectCollectionProvider* provider) {
    CollectionCaptureRequest r;
    r.profile_id = PROFILE;
    r.database_path = database_;
    r.lookup_path = lookup_;
    r.player_log_path = log_;
    r.arena_card_database_path = arena_;
    r.provider = provider;
    return r;
  }
  // Catches only the one error type the hub expects; anything else escapes and fails the test. The
  // code is optional because some failures carry a sentence alone, and those come back as nullopt.
  std::pair<std::optional<std::string>, std::string> failure(const CollectionCaptureRequest& r) {
    try {
      capture_collection_preview(r);
    } catch (const PlayerCollectionCaptureError& error) {
      return {error.code(), error.what()};
    }
    return {"accepted", ""};
  }

  // Must stay the first member: the paths below are built from it, and members are initialized in
  // the order they are declared.
  TempFolder temp_;
  std::vector<std::int64_t> ids_;
  fs::path arena_ = temp_.path() / "Raw" / "Raw_CardDatabase_test.mtga";
  fs::path database_ = temp_.path() / "games.sqlite3";
  fs::path lookup_ = temp_.path() / "lookup.json";
  fs::path log_ = temp_.path() / "Player.log";
};

// Index 0 is in the lookup and keeps that name. Index 25 is 70026, beyond the lookup's twenty ids,
// so its name comes from Arena's database. Index 29 is 70030, the id SetUp singled out, and is
// excluded.
TEST_F(CollectionCaptureComposition, PreviewsAFixedObservationAgainstArenasCardDatabase) {
  FakeDirectCollectionProvider provider(observation());
  const Json record = capture_collection_preview(request(&provider));
  EXPECT_EQ(record["holdings"][0]["card_ref"]["canonical_name"], "Lookup card 70001");
  EXPECT_EQ(record["holdings"][25]["card_ref"]["canonical_name"], "Card 70026") << "added from Arena's records";
  EXPECT_EQ(record["holdings"][29]["normalization_action"], "exclude");
  // An excluded card does not lower the state. All thirty ids are found in one source or the
  // other, so nothing is left for review.
  EXPECT_EQ(record["validation_state"], "valid");
  const Json& arena = record["provenance"]["card_definition_source"]["arena_local_database"];
  EXPECT_EQ(arena["sha256"], sha256_file_hex(arena_));
  // The record identifies the card database by its digest and must not carry the location on the
  // player's disk.
  EXPECT_FALSE(arena.contains("path"));
  EXPECT_EQ(record["card_database_version"], "Data=1;GRP=2;sha256=abc") << "the observation's own text";
  EXPECT_NO_THROW(validate_contract(record));
}

TEST_F(CollectionCaptureComposition, EveryFailureReachesTheHubAsOneErrorType) {
  FakeDirectCollectionProvider refusing(DirectCollectionRefusal("match_active", "In a match."));
  EXPECT_EQ(failure(request(&refusing)),
            std::make_pair(std::optional<std::string>("match_active"), std::string("In a match.")));

  // One provider serves the three bad requests below, so the final count of zero shows that card
  // data, account and lookup are all checked before the provider is asked.
  FakeDirectCollectionProvider provider(observation());
  auto no_arena = request(&provider);
  no_arena.arena_card_database_path = temp_.path() / "missing.mtga";
  EXPECT_EQ(failure(no_arena),
            std::make_pair(std::optional<std::string>(),
                           std::string("Tovrin could not find Arena's installed card information.")));
  auto no_account = request(&provider);
  no_account.profile_id = "arena-profile:7";
  EXPECT_EQ(failure(no_account).first, std::nullopt);
  EXPECT_EQ(failure(no_account).second, "Tovrin cannot securely match this saved profile to the open Arena account.");
  auto bad_lookup = request(&provider);
  bad_lookup.lookup_path = temp_.path() / "no-lookup.json";
  EXPECT_EQ(failure(bad_lookup).first, std::nullopt);
  EXPECT_EQ(provider.calls(), 0);
}

// The shipped record approves no build, yet a player whose Arena is closed
// or in a match hears that, not that the version is unsupported: the game
// is looked for and its log checked before the executable's approval.
TEST_F(CollectionCaptureComposition, LooksForTheGameAndItsMatchBeforeTheApprovedBuild) {
  // Asks the real system, not a fake, so the answer depends on what else is running on the
  // machine.
  const auto game_running = [] {
    for (const auto& process : create_native_win32_kernel_api()->enumerate_processes()) {
      if (process.executable_name == "MTGA.exe") return true;
    }
    return false;
  };
  const std::string recheck =
      "Arena safety evidence changed or could not be rechecked after the collection read. Compatibility-test "
      "detail: ";
  // Nothing is running, so the search for the process fails first. The sentence says so and does
  // not mention the build.
  const auto closed_answer = std::make_pair(std::optional<std::string>("safety_recheck_failed"),
                                            recheck + "Exactly one MTG Arena process is required.");
  // Another test's game lookalike may run for a moment; it is waited out.
  std::pair<std::optional<std::string>, std::string> closed;
  // Tries up to 20 times, 100 ms apart, for about two seconds. It stops early on the expected
  // answer, and also when no game is running, since waiting could not then explain a wrong answer.
  for (int attempt = 0; attempt < 20; ++attempt) {
    closed = failure(request(nullptr));
    if (closed == closed_answer || !game_running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Skips only while a game is still running. A wrong answer without one falls through and fails
  // at the next check.
  if (closed != closed_answer && game_running()) GTEST_SKIP() << "an MTGA.exe keeps running on this machine";
  EXPECT_EQ(closed, closed_answer);

  // Appends to the log from SetUp, so the collection moment stays in place and the Playing line
  // becomes the newest marker.
  std::ofstream(log_, std::ios::app) << testing::PLAYING_LINE;
  const fs::path image = temp_.path() / "game" / "MTGA.exe";
  fs::create_directories(image.parent_path());
  testing::FakePe{}.write(image);
  std::pair<std::optional<std::string>, std::string> in_match;
  // Another game process at the same moment would break the rule of exactly one, so such a result
  // is retried with a new lookalike, up to five times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    testing::GameLookalike game(image, {});
    ASSERT_TRUE(game.ready());
    in_match = failure(request(nullptr));
    if (!testing::another_game_was_running(in_match.second)) break;
  }
  EXPECT_EQ(in_match, std::make_pair(std::optional<std::string>("safety_recheck_failed"),
                                     recheck + "Arena log's newest recognized match marker still reported Playing."));
}

TEST(ApprovedArenaBuild, TheShippedRecordApprovesNoExecutable) {
  // The digest is null in the shipped record, which loads as nullopt: the version and the
  // algorithm are named, but no executable is approved.
  const ApprovedArenaBuild shipped = load_approved_arena_build(approved_arena_build_path());
  EXPECT_EQ(shipped.arena_version, VERSION_TEXT);
  EXPECT_EQ(shipped.arena_sha256, std::nullopt);
  EXPECT_EQ(shipped.algorithm_version, ALGORITHM_VERSION);

  TempFolder temp;
  const fs::path path = temp.path() / "approved.json";
  const std::string digest(64, 'a');
  // The digest must be 64 lowercase hex digits or null, and its key must be present even when
  // null. Upper case, 63 digits, a blank version, an extra key, a non-object and broken JSON are
  // all rejected.
  const std::pair<std::string, bool> cases[] = {
      {R"({"arena_version":"1.2","arena_sha256":")" + digest + R"(","algorithm_version":"x"})", true},
      {R"({"arena_version":"1.2","arena_sha256":")" + std::string(64, 'A') + R"(","algorithm_version":"x"})", false},
      {R"({"arena_version":"1.2","arena_sha256":")" + std::string(63, 'a') + R"(","algorithm_version":"x"})", false},
      {R"({"arena_version":"1.2","algorithm_version":"x"})", false},
      {R"({"arena_version":" ","arena_sha256":null,"algorithm_version":"x"})", false},
      {R"({"arena_version":"1.2","arena_sha256":null,"algorithm_version":"x","extra":1})", false},
      {R"([1,2,3])", false},
      {"not json", false},
  };
  for (const auto& [text, accepted] : cases) {
    write_file(path, text);
    bool loaded = true;
    try {
      load_approved_arena_build(path);
    } catch (const ApprovedArenaBuildError& error) {
      loaded = false;
      // Each kind of damage gives the same sentence, so the caller never sees parser detail.
      EXPECT_STREQ(error.what(), "Tovrin's record of the approved Arena build is missing or damaged.");
    }
    EXPECT_EQ(loaded, accepted) << text;
  }
}

}  // namespace
}  // namespace tovrin
