// The maintainer's research tools: the exact locator over planted chunks,
// compatibility records, the one-use repeated-evidence controller, the
// research provider, and tovrin-owner-capture run as its own program
// against a game lookalike.
#include "deckworks/capture/owner_research.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "common/files.h"
#include "common/hashing.h"
#include "state/temp_folder.h"
#include "support/fake_arena_game.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::TempFolder;

// Consecutive ids with quantities running 1, 2, 3, 4 and round again. Because 20 is a multiple of
// 4, rows(20) followed by rows(20, 5021) equals rows(40), which the noise cases rely on.
std::vector<DirectCollectionEntry> rows(std::int64_t count, std::int64_t first = 5001) {
  std::vector<DirectCollectionEntry> out;
  for (std::int64_t i = 0; i < count; ++i) out.push_back({first + i, 1 + i % 4});
  return out;
}

// Each entry becomes a pair of 32-bit numbers, 8 bytes in all. The casts need ids and quantities
// that fit in 32 bits.
std::vector<unsigned char> entry_bytes(const std::vector<DirectCollectionEntry>& entries) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (const auto& e : entries)
    pairs.emplace_back(static_cast<std::uint32_t>(e.arena_id), static_cast<std::uint32_t>(e.quantity));
  return testing::pair_bytes(pairs);
}

// `size` bytes of 0xEE with `planted` copied in at each offset.
MemoryChunk chunk(std::uintptr_t base, std::size_t size,
                  const std::vector<std::pair<std::size_t, std::vector<unsigned char>>>& planted) {
  // Read as a pair, the filler gives an id that is not among the test rows, so it counts as a
  // miss. Planted bytes must fit within the size, since copying does not enlarge the chunk.
  MemoryChunk c{base, std::vector<unsigned char>(size, 0xEE)};
  for (const auto& [offset, bytes] : planted) std::copy(bytes.begin(), bytes.end(), c.data.begin() + offset);
  return c;
}

// Recomputes the expected layout id independently of the locator: 24 hex digits of a hash over the
// algorithm name, the phase and the stride. The phase is the table's address modulo 8, so 0x10000
// + 1028 gives 4 and 0x10000 + 1027 gives 3.
std::string phase_id(int phase) {
  return "research:" +
         sha256_hex("exact-confirmed-pair-map-v1|phase=" + std::to_string(phase) + "|stride=8").substr(0, 24);
}

// Puts success and failure into one string, the layout id or the error's sentence, so a table of
// cases can compare both in the same way.
std::string locator_outcome(const std::vector<MemoryChunk>& chunks, const std::vector<DirectCollectionEntry>& expected,
                            const ResearchLimits& limits = {}) {
  try {
    return locate_exact_confirmed_collection(chunks, expected, limits).layout_candidate_id;
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST(ExactConfirmedLocator, FindsExactlyOneCollection) {
  const auto expected = rows(40);
  const auto table = entry_bytes(expected);
  auto with_noise = entry_bytes(rows(20));
  with_noise.insert(with_noise.end(), 50 * 8, 0xEE);  // 50 misses in a row still continue
  const auto tail = entry_bytes(rows(20, 5021));
  with_noise.insert(with_noise.end(), tail.begin(), tail.end());
  auto too_far = entry_bytes(rows(20));
  too_far.insert(too_far.end(), 51 * 8, 0xEE);
  too_far.insert(too_far.end(), tail.begin(), tail.end());
  // The complete table is followed by the row of id 5004 once more. Even with the same quantity, a
  // repeated id spoils the candidate.
  auto repeated = table;
  const auto again = entry_bytes({expected[3]});
  repeated.insert(repeated.end(), again.begin(), again.end());

  const std::string one = "Exactly one complete confirmed collection candidate is required.";
  struct Case {
    const char* name;
    std::vector<MemoryChunk> chunks;
    std::string outcome;
  };
  // A table must be complete, unique and within one chunk. In the case cut by a border the chunks
  // touch without overlap, the first holding 25 pairs and the second 15; they are not joined, so
  // none is found. This is why the reader's overlap matters to the locator.
  const Case cases[] = {
      {"phase 0", {chunk(0x10000, 4096, {{1024, table}})}, phase_id(0)},
      {"phase 4", {chunk(0x10000, 4096, {{1028, table}})}, phase_id(4)},
      {"phase 3", {chunk(0x10000, 4096, {{1027, table}})}, phase_id(3)},
      {"50 noise pairs inside", {chunk(0x10000, 8192, {{1024, with_noise}})}, phase_id(0)},
      {"51 noise pairs inside", {chunk(0x10000, 8192, {{1024, too_far}})}, one},
      {"an id twice", {chunk(0x10000, 4096, {{1024, repeated}})}, one},
      {"twice in one chunk", {chunk(0x10000, 8192, {{512, table}, {4096, table}})}, one},
      {"in two regions", {chunk(0x10000, 4096, {{512, table}}), chunk(0x90000, 4096, {{512, table}})}, one},
      // Two chunks of one region overlapping by 1024 bytes both hold it.
      {"through the overlap once",
       {chunk(0x10000, 4096, {{3200, table}}), chunk(0x10000 + 3072, 4096, {{128, table}})},
       phase_id(0)},
      {"cut by a chunk border",
       {chunk(0x10000, 4096, {{3896, std::vector<unsigned char>(table.begin(), table.begin() + 200)}}),
        chunk(0x10000 + 4096, 4096, {{0, std::vector<unsigned char>(table.begin() + 200, table.end())}})},
       one},
      {"absent", {chunk(0x10000, 4096, {})}, one},
  };
  for (const auto& c : cases) EXPECT_EQ(locator_outcome(c.chunks, expected), c.outcome) << c.name;

  // The confirmed rows are handed over in descending order, so the result below proves that
  // sorting happens inside the locator and does not depend on the caller.
  const auto found =
      locate_exact_confirmed_collection({chunk(0x10000, 4096, {{1024, table}})}, {expected.rbegin(), expected.rend()});
  EXPECT_EQ(found.entries, expected) << "sorted by Arena id";
  EXPECT_EQ(found.bytes_examined, 4096);
  EXPECT_EQ(found.candidate_count, 1);
  EXPECT_EQ(found.retained_addresses, 0);
}

TEST(ExactConfirmedLocator, RefusesBadInputAndStopsAtItsCeilings) {
  const auto expected = rows(40);
  const auto table = entry_bytes(expected);
  const std::vector<MemoryChunk> chunks = {chunk(0x10000, 4096, {{1024, table}})};
  ResearchLimits negative;
  // Each limits object breaks one limit and leaves the others at their defaults, so the message
  // shows which check stopped the search.
  negative.max_misses = -1;
  ResearchLimits zero_checks;
  zero_checks.max_pair_checks = 0;
  ResearchLimits small_bytes;
  // One byte less than the single chunk of 4096.
  small_bytes.max_bytes = 4095;
  ResearchLimits few_checks;
  // One check less than the 40 pairs of the table, so the search must give up before it can
  // confirm the last pair.
  few_checks.max_pair_checks = 39;
  double now = 0;
  ResearchLimits slow;
  // Every look at the clock moves it on by 10, so the time limit is reached without waiting,
  // provided that the locator keeps asking during its work.
  slow.clock = [&] { return now += 10; };
  ResearchLimits anchors;
  anchors.max_anchor_occurrences = 1;
  // The row with the highest id is planted alone at offset 8 and occurs again inside the table.
  // That makes two occurrences against a ceiling of one.
  const auto anchor = entry_bytes({expected.back()});

  auto bad_quantity = expected;
  bad_quantity[0].quantity = 401;
  auto twice = expected;
  // Two rows share an id although their quantities differ. The locator refuses such input instead
  // of choosing one of them.
  twice[1].arena_id = twice[0].arena_id;
  const std::pair<std::string, std::string> cases[] = {
      {locator_outcome(chunks, expected, negative), "Research limits were invalid."},
      {locator_outcome(chunks, expected, zero_checks), "Research limits were invalid."},
      {locator_outcome(chunks, {}), "A confirmed collection is required for research."},
      {locator_outcome(chunks, bad_quantity), "The confirmed collection rows were invalid."},
      {locator_outcome(chunks, twice), "The confirmed collection rows were invalid."},
      {locator_outcome(chunks, {{0, 1}}), "The confirmed collection rows were invalid."},
      {locator_outcome(chunks, expected, small_bytes), "Research bytes exceeded the configured ceiling."},
      {locator_outcome(chunks, expected, few_checks), "Research pair checks exceeded the configured ceiling."},
      {locator_outcome(chunks, expected, slow), "Research analysis timed out."},
      {locator_outcome({chunk(0x10000, 4096, {{8, anchor}, {1024, table}})}, expected, anchors),
       "Research anchor occurrences exceeded the configured ceiling."},
  };
  for (const auto& [outcome, message] : cases) EXPECT_EQ(outcome, message);
}

Json compatibility() {
  // The upper-case hash and the spaces around the compatibility id are deliberate: loading must
  // give lower case and trimmed text. The two fixture hashes have to differ, while the two
  // repeated captures have to agree.
  const std::string a(64, 'a'), b(64, 'B'), c(64, 'c');
  return Json{
      {"compatibility_id", " arena-6000 "},
      {"arena_binary", {{"file_version", "6000.3.14.35903"}, {"sha256", b}, {"architecture", "windows-x86_64"}}},
      {"layout_id", "layout"},
      {"decoder_id", "pair_map_heuristic_v1"},
      {"fixture_sha256", {a, c}},
      {"repeated_capture_sha256", {c, c}},
      {"match_state_evidence", "not_in_match_twice"},
      {"profile_binding_evidence", "confirmed_twice"},
      {"reviewed_source_sha256", a},
      {"status", "owner_approved_compatibility"}};
}

TEST(CompatibilityRecords, LoadsOnlyAnExactApprovedRecord) {
  const auto loaded = load_compatibility(compatibility());
  EXPECT_EQ(loaded.compatibility_id, "arena-6000");
  EXPECT_EQ(loaded.binary.sha256, std::string(64, 'b'));

  using Change = std::function<void(Json&)>;
  // Each change breaks one rule of an otherwise valid record. Setting the second fixture hash to
  // 64 capital A's makes it equal to the first once the case is folded, so distinctness is judged
  // after that step. An unknown field is refused just like a missing one.
  const std::pair<Change, std::string> cases[] = {
      {[](Json& r) { r.erase("status"); }, "The compatibility record fields were not exact."},
      {[](Json& r) { r["extra"] = 1; }, "The compatibility record fields were not exact."},
      {[](Json& r) { r["arena_binary"].erase("architecture"); }, "The Arena binary identity was not exact."},
      {[](Json& r) { r["fixture_sha256"] = "x"; }, "fixture_sha256 must be a list."},
      {[](Json& r) { r["fixture_sha256"][0] = " "; }, "fixture_sha256[] is required."},
      {[](Json& r) { r["repeated_capture_sha256"][1] = std::string(63, 'c'); },
       "repeated_capture_sha256[] must be an exact SHA-256."},
      {[](Json& r) { r["fixture_sha256"][1] = std::string(64, 'A'); },
       "At least two distinct reviewed fixtures are required."},
      {[](Json& r) { r["repeated_capture_sha256"] = {std::string(64, 'c')}; },
       "At least two identical repeated-capture hashes are required."},
      {[](Json& r) { r["repeated_capture_sha256"][0] = std::string(64, 'd'); },
       "At least two identical repeated-capture hashes are required."},
      {[](Json& r) { r["status"] = "draft"; }, "The compatibility record is not owner approved."},
      {[](Json& r) { r["arena_binary"]["architecture"] = "windows-x86"; },
       "The Arena binary architecture is not supported."},
      {[](Json& r) { r["layout_id"] = ""; }, "layout_id is required."},
      {[](Json& r) { r["arena_binary"]["file_version"] = 6000; }, "arena_binary.file_version is required."},
      {[](Json& r) { r["arena_binary"]["sha256"] = "abc"; }, "arena_binary.sha256 must be an exact SHA-256."},
      {[](Json& r) { r["reviewed_source_sha256"] = std::string(64, 'g'); },
       "reviewed_source_sha256 must be an exact SHA-256."},
  };
  for (const auto& [change, message] : cases) {
    // A new record for each case keeps one change from hiding behind another.
    Json record = compatibility();
    change(record);
    try {
      load_compatibility(record);
      ADD_FAILURE() << message;
    } catch (const CompatibilityError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

TEST(CompatibilityRecords, TheRegistryNamesOneBinaryAndItsDecoder) {
  const auto record = load_compatibility(compatibility());
  // Two records for the same binary would leave it open which one applies, so the registry refuses
  // to be built.
  EXPECT_THROW(CompatibilityRegistry({record, record}), CompatibilityError);
  const CompatibilityRegistry registry({record});
  // Comparing addresses shows that both calls return the one stored record. Other decoder names in
  // the list do no harm as long as the approved one is among them.
  EXPECT_EQ(&registry.require(record.binary, {"other", "pair_map_heuristic_v1"}),
            &registry.require(record.binary, {"pair_map_heuristic_v1"}));
  auto other = record.binary;
  // A difference of one in the last part of the version is already another binary, even with the
  // same hash and architecture.
  other.file_version = "6000.3.14.35904";
  const auto message = [&](const ArenaBinaryIdentity& binary, const std::vector<std::string>& decoders) {
    try {
      registry.require(binary, decoders);
      return std::string("approved");
    } catch (const CompatibilityError& error) {
      return std::string(error.what());
    }
  };
  EXPECT_EQ(message(other, {"pair_map_heuristic_v1"}),
            "The exact Arena binary is not approved for direct collection capture.");
  EXPECT_EQ(message(record.binary, {"other"}), "The approved collection decoder is unavailable.");
  // The production registry holds no records, so it approves no binary.
  EXPECT_EQ(production_compatibility_registry().size(), 0u);
}

struct ScriptedObservations : EvidenceObservationProvider {
  std::vector<SanitizedEvidenceObservation> script;
  std::size_t calls = 0;
  // Plays the script in turn and starts again at its end, so a script of one entry gives identical
  // observations. The script must not be empty, as the remainder by zero is undefined. The counter
  // also tells tests how often the provider was asked.
  SanitizedEvidenceObservation observe_once() override { return script.at(calls++ % script.size()); }
};

// An observation that passes every check. The failure cases alter one field of it, so the message
// they get belongs to that field.
SanitizedEvidenceObservation sanitized() {
  SanitizedEvidenceObservation o;
  o.binary = {"6000.3.14.35903", std::string(64, 'b'), "windows-x86_64"};
  o.layout_candidate_id = phase_id(0);
  o.entries = rows(40);
  o.match_state = "not_in_match";
  o.collection_state = "available";
  o.profile_binding_confirmed = true;
  o.handles_closed = true;
  o.bytes_read = 4096;
  return o;
}

TEST(RepeatedEvidence, TwoIdenticalObservationsUnderOneUseAuthorization) {
  // The expiry is written in another time zone: 12:00 at +01:00 is 11:00 UTC, an hour after issue.
  // Times are therefore compared as moments and not as text.
  auto authorization = issue_live_read_authorization("2026-12-15T10:00:00Z", "2026-12-15T12:00:00+01:00");
  EXPECT_EQ(authorization.token.size(), 32u);
  // None of the three characters that set plain base64 apart from its URL form may occur, padding
  // included.
  EXPECT_EQ(authorization.token.find_first_of("+/="), std::string::npos);
  EXPECT_NE(issue_live_read_authorization("2026-12-15T10:00:00Z", "2026-12-15T10:00:01Z").token, authorization.token);

  ScriptedObservations provider;
  provider.script = {sanitized()};
  // The authorization is taken by reference because collecting marks it as consumed, and the tests
  // look at that mark afterwards.
  const auto evidence_message = [&](LiveReadAuthorization& a, const std::string& now) {
    try {
      collect_repeated_evidence(provider, a, now);
      return std::string("collected");
    } catch (const EvidenceCollectionError& error) {
      return std::string(error.what());
    }
  };
  try {
    // 11:00 at +01:00 is exactly the moment of issue, though the text looks an hour later. Equal
    // times are refused, so the expiry has to be strictly later.
    issue_live_read_authorization("2026-12-15T10:00:00Z", "2026-12-15T11:00:00+01:00");
    ADD_FAILURE() << "an expiry at the moment of issue";
  } catch (const EvidenceCollectionError& error) {
    EXPECT_STREQ(error.what(), "Authorization expiry must follow issuance.");
  }
  auto valid = issue_live_read_authorization("2026-12-15T10:00:00Z", "2026-12-15T11:00:00Z");
  EXPECT_EQ(evidence_message(valid, "2026-12-15T09:59:59Z"), "The live-read authorization is not currently valid.");
  EXPECT_EQ(evidence_message(valid, "2026-12-15T10:30:00"), "The current time lacked a time zone.");
  EXPECT_EQ(evidence_message(valid, "soon"), "The current time was invalid.");
  // A time before issue, one without a zone and one that cannot be parsed are all refused without
  // using up the authorization. It can still serve the valid call that follows.
  EXPECT_FALSE(valid.consumed);
  const Json record = collect_repeated_evidence(provider, valid, "2026-12-15T10:30:00Z");
  EXPECT_TRUE(valid.consumed);
  // Two is the number for one successful collection, so the refused attempts before it did not
  // reach the provider at all.
  EXPECT_EQ(provider.calls, 2u);
  EXPECT_EQ(evidence_message(valid, "2026-12-15T10:31:00Z"), "The live-read authorization was already consumed.");
  // Builds by hand the compact JSON that the capture hash covers: ids ascending, arena_id before
  // quantity, no spaces. The last comma is then overwritten with the closing bracket. A change in
  // key order or spacing would change the hash.
  std::string text = "[";
  for (const auto& e : rows(40)) {
    text += "{\"arena_id\":" + std::to_string(e.arena_id) + ",\"quantity\":" + std::to_string(e.quantity) + "},";
  }
  text.back() = ']';
  const std::string hash = sha256_hex(text);
  EXPECT_EQ(record["repeated_capture_sha256"], Json::array({hash, hash}));
  EXPECT_EQ(record["unique_card_count"], 40);
  // Forty rows hold ten rounds of 1 + 2 + 3 + 4, which makes 100 copies.
  EXPECT_EQ(record["total_copy_count"], 100);
  EXPECT_EQ(record["authority"], "research_only_not_approved");
  EXPECT_EQ(record["collected_at_utc"], "2026-12-15T10:30:00Z");

  using Change = std::function<void(SanitizedEvidenceObservation&)>;
  // The changes go into the second observation, so the checks must cover it as well as the first.
  // The last change turns the third row's quantity from 3 into 4, which is valid in itself and is
  // caught only by comparing the two observations.
  const std::pair<Change, std::string> cases[] = {
      {[](auto& o) { o.match_state = "active"; }, "Arena was not in an approved collection-capture state."},
      {[](auto& o) { o.profile_binding_confirmed = false; }, "The Arena profile binding was not confirmed."},
      {[](auto& o) { o.handles_closed = false; }, "A process handle did not close safely."},
      {[](auto& o) { o.retained_addresses = 1; }, "The observation violated the privacy boundary."},
      {[](auto& o) { o.bytes_read = 0; }, "The observation was incomplete."},
      {[](auto& o) { o.entries[2].quantity = 401; }, "The observation contained invalid collection rows."},
      {[](auto& o) { o.layout_candidate_id = phase_id(4); },
       "The Arena binary or layout candidate changed between observations."},
      {[](auto& o) { o.entries[2].quantity = 4; }, "The sanitized collection observations were not identical."},
  };
  for (const auto& [change, message] : cases) {
    auto second = sanitized();
    change(second);
    provider.script = {sanitized(), second};
    // Without this reset the next case could start at the altered observation, because the counter
    // carries on from the case before.
    provider.calls = 0;
    auto fresh = issue_live_read_authorization("2026-12-15T10:00:00Z", "2026-12-15T11:00:00Z");
    EXPECT_EQ(evidence_message(fresh, "2026-12-15T10:30:00Z"), message);
    // Unlike a wrong time, a failure after observing has begun costs the authorization, so another
    // attempt needs a new one.
    EXPECT_TRUE(fresh.consumed) << "a failed collection still uses the authorization up";
  }
}

struct FixedAcquisition : ResearchAcquisitionProvider {
  ResearchAcquisition acquisition;
  ResearchAcquisition acquire_once() override { return acquisition; }
};

TEST(ResearchProvider, ObservesTheLocatedCollectionOfTheIdentifiedBinary) {
  TempFolder temp;
  const fs::path image = temp.path() / "MTGA.exe";
  // The version and hash expected below come from this written file, so the provider has to
  // identify the image on disk; the acquisition itself carries just its path.
  testing::FakePe{}.write(image);
  FixedAcquisition acquisition;
  acquisition.acquisition.process_image_path = image.string();
  // Offset 1028 puts the table at phase 4, which the layout id below must show.
  acquisition.acquisition.chunks = {chunk(0x10000, 4096, {{1028, entry_bytes(rows(40))}})};
  acquisition.acquisition.match_state = "not_in_match";
  acquisition.acquisition.collection_state = "available";
  acquisition.acquisition.bytes_read = 4096;
  PeVersionResourceProvider versions;

  ExactConfirmedCollectionResearchProvider strict(acquisition, versions, rows(40));
  const auto observed = strict.observe_once();
  EXPECT_EQ(observed.binary.file_version, "6000.3.14.35903");
  EXPECT_EQ(observed.binary.sha256, sha256_file_hex(image));
  EXPECT_EQ(observed.layout_candidate_id, phase_id(4));
  EXPECT_EQ(observed.entries, rows(40));
  EXPECT_EQ(observed.bytes_read, 4096);
  // The plain constructor leaves the binding unconfirmed even though the collection was located.
  // The named factory below is the explicit way to have it confirmed, with the same acquisition
  // and rows.
  EXPECT_FALSE(observed.profile_binding_confirmed);
  auto bound =
      ExactConfirmedCollectionResearchProvider::with_owner_research_post_read_binding(acquisition, versions, rows(40));
  EXPECT_TRUE(bound.observe_once().profile_binding_confirmed);
  // The last argument is the byte ceiling: 1024 is less than the single chunk of 4096, so the
  // observation fails.
  ExactConfirmedCollectionResearchProvider small(acquisition, versions, rows(40), 1024);
  EXPECT_THROW(small.observe_once(), CandidateResearchError);
  EXPECT_EQ(research_memory_config().max_bytes, 536870912) << "the collecting read keeps every chunk";
}

// ---- tovrin-owner-capture ---------------------------------------------------------

struct CommandRun {
  // Stays at -1 when the program did not exit normally, for example after a signal, so it cannot
  // be mistaken for an exit code.
  int status = -1;
  std::string out;
};

CommandRun run_command(const std::string& arguments) {
  // The command goes through a shell, which is why paths have to be quoted. Error output is joined
  // to normal output so that tests can check refusal sentences as well as results.
  const std::string command = std::string(TOVRIN_BUILD_DIR) + "/tovrin-owner-capture " + arguments + " 2>&1";
  CommandRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, read);
  // Closing comes after the output has been read to its end and waits for the program. The result
  // is a wait status, from which the exit code still has to be extracted.
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Single quotes keep spaces and shell characters literal. The path itself must not contain a
// single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class OwnerCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // 600 ids from 80001 to 80600 with quantities 1, 2, 3 in turn. The card database and the pairs
    // in the game's memory are built from the same ids, so the collection matches the known cards.
    for (std::uint32_t i = 0; i < 600; ++i) {
      ids_.push_back(80001 + i);
      pairs_.emplace_back(80001 + i, 1 + i % 3);
    }
    // The image and the card database lie in the same folder, which must exist before either is
    // written.
    fs::create_directories(image_.parent_path());
    testing::FakePe{}.write(image_);
    testing::make_arena_card_database(arena_, ids_);
    // The same account name goes into the database and the log. With two different names the
    // selected profile would not match the log.
    testing::make_game_database(database_, "OWNERACCOUNT7");
    std::ofstream(log_) << testing::collection_moment_log("OWNERACCOUNT7");
  }
  // The extra options come last, so each test adds its own to a complete and valid command line.
  // Without them the command does a dry run.
  std::string arguments(const fs::path& output, const std::string& extra = "") const {
    return "--profile arena-profile:1 --tovrin-database " + quoted(database_) + " --player-log " + quoted(log_) +
           " --card-database " + quoted(arena_) + " --arena-version 6000.3.14.35903 --arena-sha256 " +
           sha256_file_hex(image_) + " --output " + quoted(output) +
           " --authorization-id 0f8e2d6c-3b1a-4c5d-9e7f-1a2b3c4d5e6f " + extra;
  }
  // The same values as the command line above, for tests that call the preparation directly and
  // want to see the exception.
  OwnerDerizizoreConfig config(const fs::path& output) const {
    return {"arena-profile:1",
            database_,
            log_,
            arena_,
            "6000.3.14.35903",
            sha256_file_hex(image_),
            output,
            "0f8e2d6c-3b1a-4c5d-9e7f-1a2b3c4d5e6f",
            std::nullopt};
  }
  // Runs the live command while a game lookalike holds the pairs, naming
  // that child: another MTGA.exe (a developer's own game, another test's
  // lookalike) running at the same moment is not read and changes nothing.
  CommandRun live(const fs::path& output) {
    // The lookalike has to live until the command has finished reading. Both are ended when this
    // function returns, after the result has been produced.
    testing::GameLookalike game(image_, testing::pair_bytes(pairs_));
    testing::GameLookalike other(image_, {});
    return run_command(arguments(output, "--execute-live --arena-process-id " + std::to_string(game.pid())));
  }

  // Declared before the paths below because they are initialised from it in order of declaration.
  TempFolder temp_;
  std::vector<std::int64_t> ids_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;
  fs::path image_ = temp_.path() / "game" / "MTGA.exe";
  fs::path arena_ = temp_.path() / "game" / "Raw_CardDatabase_owner.mtga";
  fs::path database_ = temp_.path() / "games.sqlite3";
  fs::path log_ = temp_.path() / "Player.log";
};

TEST_F(OwnerCapture, RefusesBadConfigurationBeforeAnyDatabaseIsOpened) {
  const fs::path existing = temp_.path() / "existing.json";
  write_file(existing, "keep");
  using Change = std::function<void(OwnerDerizizoreConfig&)>;
  const std::pair<Change, std::string> cases[] = {
      {[](auto& c) { c.selected_profile_id = " "; }, "An exact selected Tovrin profile is required."},
      {[](auto& c) { c.authorization_id = "run-1"; }, "A unique immediate authorization ID is required."},
      {[](auto& c) { c.expected_arena_version = "6000"; }, "The expected Arena version was invalid."},
      {[](auto& c) { c.expected_arena_version = "6000.3.14.35903.1"; }, "The expected Arena version was invalid."},
      {[](auto& c) { c.expected_arena_sha256.pop_back(); }, "The expected Arena SHA-256 was invalid."},
      {[&](auto& c) {
         // The output exists and both databases are missing, so several checks could fail. The
         // sentence about the output shows that it is checked first, before either database is
         // touched.
         c.output_path = existing;
         c.tovrin_database_path = temp_.path() / "missing" / "games.sqlite3";
         c.card_database_path = temp_.path() / "missing" / "cards.mtga";
       },
       "The derizizore output path already exists."},
      {[&](auto& c) { c.card_database_path = temp_.path() / "none.mtga"; },
       "The local Arena card database failed read-only validation."},
      {[](auto& c) { c.selected_profile_id = "profile:1"; }, "The selected Tovrin profile identity was invalid."},
      {[](auto& c) { c.selected_profile_id = "arena-profile:2"; },
       "The selected profile has no exact Arena account identity."},
      {[&](auto& c) { c.tovrin_database_path = temp_.path() / "none.sqlite3"; },
       "The selected profile could not be read safely from Tovrin."},
  };
  for (const auto& [change, message] : cases) {
    auto c = config(temp_.path() / "out.json");
    change(c);
    try {
      prepare_owner_derizizore(c);
      ADD_FAILURE() << message;
    } catch (const OwnerDerizizoreCommandError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  // Opening a missing database for writing would create the file. Its absence shows that the
  // profile lookup leaves nothing behind, and the next check shows that the existing output was
  // not overwritten.
  EXPECT_FALSE(fs::exists(temp_.path() / "none.sqlite3"));
  EXPECT_EQ(read_file(existing), "keep");

  EXPECT_FALSE(fs::exists(temp_.path() / "missing"));
  const CommandRun refused = run_command(arguments(existing));
  // Status 1 stands for a well-formed command that was refused, with its sentence as the whole
  // output. The calls below give 2 for a command line that is itself wrong.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "The derizizore output path already exists.\n");
  EXPECT_EQ(run_command("--profile arena-profile:1").status, 2);
  // Zero, a negative number, digits followed by a letter, and nothing. The quotes around the value
  // let the empty one arrive as an argument of its own.
  for (const char* pid : {"0", "-4", "12x", ""}) {
    EXPECT_EQ(run_command(arguments(temp_.path() / "out.json", std::string("--arena-process-id '") + pid + "'")).status,
              2)
        << pid;
  }
  EXPECT_EQ(run_command(arguments(temp_.path() / "out.json", "--unknown")).status, 2);
}

TEST_F(OwnerCapture, DryRunThenOneLiveCaptureIntoANewFile) {
  // The review folder does not exist and the test does not create it, so the live run has to make
  // it before writing.
  const fs::path output = temp_.path() / "review" / "observation.json";
  const CommandRun dry = run_command(arguments(output));
  ASSERT_EQ(dry.status, 0) << dry.out;
  ASSERT_EQ(dry.out.back(), '\n');
  EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), 1);
  const Json summary = Json::parse(dry.out);
  EXPECT_EQ(summary["mode"], "dry_run");
  EXPECT_EQ(summary["live_process_access"], false);
  EXPECT_EQ(summary["algorithm_version"], ALGORITHM_VERSION);
  EXPECT_EQ(summary["card_database"]["sha256"], sha256_file_hex(arena_));
  // The check is on the raw text because parsing would hide order and spacing. The 22 characters
  // run from the opening brace through the space after the colon.
  EXPECT_EQ(dry.out.substr(0, 22), "{\"algorithm_version\": ") << "sorted keys, spaced separators";
  EXPECT_FALSE(fs::exists(output));

  const CommandRun live_run = live(output);
  // Some systems do not let a process read its child's memory. That is a property of the machine,
  // so the test is skipped rather than failed.
  if (live_run.out.find("(access_denied)") != std::string::npos)
    GTEST_SKIP() << "the kernel refuses to read a child here";
  ASSERT_EQ(live_run.status, 0) << live_run.out;
  const Json line = Json::parse(live_run.out);
  EXPECT_EQ(line["mode"], "live_completed");
  EXPECT_EQ(line["identity_count"], 600);
  const std::string text = read_file(output);
  const nlohmann::json stored = nlohmann::json::parse(text);
  // Parsing into a type that sorts its keys and writing it out again must give the same bytes.
  // This fixes key order, indentation and the final newline together.
  EXPECT_EQ(text, stored.dump(2, ' ', true) + "\n") << "sorted keys, indent 2, ASCII, one final newline";
  ASSERT_EQ(stored["entries"].size(), 600u);
  EXPECT_EQ(stored["entries"][0], (nlohmann::json{{"arena_id", 80001}, {"quantity", 1}}));
  // The hash covers the compact form of the entries, not the indented text in the file, so it can
  // be recomputed from the parsed document.
  EXPECT_EQ(stored["entries_sha256"], sha256_hex(stored["entries"].dump()));
  EXPECT_EQ(line["entries_sha256"], stored["entries_sha256"]);
  EXPECT_EQ(stored["provider_version"], "1");
  EXPECT_EQ(stored["authority"], "owner_review_required_not_confirmed");
  // Position 1 is right behind the opening brace. The line of a live run therefore begins with the
  // mode and the output path, unlike the sorted summary of the dry run.
  EXPECT_EQ(live_run.out.find("\"mode\": \"live_completed\", \"output\": "), 1u);

  // The same command with a game still running must not replace the first result. A new capture
  // needs a new output path.
  const CommandRun again = live(output);
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.out.find("The derizizore output path already exists."), std::string::npos);
  EXPECT_EQ(read_file(output), text);
}

TEST_F(OwnerCapture, WritesNothingWhileTheLogSaysPlaying) {
  // Rewrites the log from SetUp and adds a Playing line after the collection scenes. The newest
  // state counts, so the earlier scenes no longer permit a capture.
  std::ofstream(log_) << testing::collection_moment_log("OWNERACCOUNT7") << testing::PLAYING_LINE;
  const fs::path output = temp_.path() / "observation.json";
  const CommandRun run = live(output);
  EXPECT_EQ(run.status, 1) << run.out;
  // The sentence is checked as well as the status, since other refusals also end with 1.
  EXPECT_NE(run.out.find("still reported Playing"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(output));
}

TEST(OwnerCaptureInstall, TheToolIsBuiltButNotInstalled) {
  const std::string script = read_file(fs::path(TOVRIN_BUILD_DIR) / "cmake_install.cmake");
  // Finding a program that is installed shows that this script does list programs. Without that,
  // the missing name in the next check would prove nothing.
  EXPECT_NE(script.find("tovrin-parse"), std::string::npos);
  EXPECT_EQ(script.find("tovrin-owner-capture"), std::string::npos);
  EXPECT_TRUE(fs::exists(fs::path(TOVRIN_BUILD_DIR) / "tovrin-owner-capture"));
}

}  // namespace
}  // namespace tovrin
