#include "deckworks/capture/capture_provider.h"

#include "common/hashing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using platform::FakeProcessBindings;

const std::string NOW = "2026-12-15T07:10:00Z";
const std::string ARENA_VERSION = "6000.3.14.35903";

struct FixedBinaryVersion : FileVersionProvider {
  std::string file_version(const fs::path&) override { return ARENA_VERSION; }
};

struct ScriptedEvidence : ArenaSafetyEvidenceProvider {
  ArenaSafetyEvidence before{"2026-12-15T07:09:00Z", "not_in_match", "available", "profile-1", ""};
  std::optional<ArenaSafetyEvidence> after;
  int calls = 0;
  ArenaSafetyEvidence observe(const ProcessDescriptor&) override { return calls++ == 0 || !after ? before : *after; }
};

std::vector<unsigned char> pairs(std::uint32_t first_id, std::uint32_t count, std::uint32_t quantity = 2) {
  std::vector<unsigned char> bytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t pair[2] = {first_id + i, quantity};
    const auto* raw = reinterpret_cast<const unsigned char*>(pair);
    bytes.insert(bytes.end(), raw, raw + 8);
  }
  return bytes;
}

struct Rig {
  fs::path exe;
  std::string digest;
  std::shared_ptr<FakeProcessBindings> fake = std::make_shared<FakeProcessBindings>();
  Win32KernelApi kernel{fake};
  std::unique_ptr<WindowsReadOnlyMemory> memory;
  ScriptedEvidence safety;
  FixedBinaryVersion versions;
  DerizizoreProviderConfig config;

  explicit Rig(std::vector<unsigned char> held = pairs(1000, 600)) {
    const fs::path dir = fs::path(::testing::TempDir()) / "capture_provider";
    fs::create_directories(dir);
    exe = dir / "MTGA.exe";
    std::string pe(256, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[60] = 64;
    pe.replace(64, 6, std::string("PE\0\0\x64\x86", 6));
    std::ofstream(exe, std::ios::binary) << pe;
    digest = sha256_hex(pe);
    const auto size = static_cast<std::uintptr_t>(held.size());
    fake->processes.push_back({4242,
                               "MTGA.exe",
                               {MemoryRegion{0x10000, size, platform::MEM_COMMIT, 0x04, platform::MEM_PRIVATE}},
                               exe.string(),
                               {{0x10000, std::move(held)}}});
    ReadOnlyMemoryConfig reader;
    reader.max_bytes = 64 << 20;
    reader.max_region_bytes = 64 << 20;
    reader.chunk_bytes = 32 << 20;
    reader.timeout_seconds = 300;
    memory = std::make_unique<WindowsReadOnlyMemory>(kernel, reader);
    for (std::int64_t id = 1000; id < 1700; ++id) config.known_ids.insert(id);
    config.supported_binaries = {{{ARENA_VERSION, digest}, ALGORITHM_VERSION}};
    config.card_database_version = "Data=1;GRP=2;sha256=abc";
    config.provider_version = "4";
    config.extraction_maximum_bytes = 32 << 20;
    config.extraction_timeout_seconds = 15;
    config.allow_selected_profile_scope = true;
    config.captured_at_utc = [] { return NOW; };
  }
  GuardedNativeResearchAcquisition acquisition() {
    return GuardedNativeResearchAcquisition(
        *memory, safety, "profile-1", [] { return NOW; }, MAXIMUM_EVIDENCE_AGE_SECONDS, true);
  }
  std::pair<std::string, std::string> refusal() {
    auto guarded = acquisition();
    DerizizoreCollectionProvider provider(guarded, versions, config);
    try {
      provider.capture();
      return {"accepted", ""};
    } catch (const DirectCollectionRefusal& refusal) {
      return {refusal.code(), refusal.what()};
    }
  }
  bool any_read() const {
    for (const auto& call : fake->calls)
      if (call.rfind("read_process_memory", 0) == 0) return true;
    return false;
  }
};

TEST(CaptureProvider, StreamsOnePassIntoASanitizedObservation) {
  Rig rig;
  auto guarded = rig.acquisition();
  DerizizoreCollectionProvider provider(guarded, rig.versions, rig.config);
  const auto observation = provider.capture();
  EXPECT_EQ(observation.provider_id, "windows_derizizore_collection_v1");
  EXPECT_EQ(observation.provider_version, "4");
  EXPECT_EQ(observation.arena_version, ARENA_VERSION);
  EXPECT_EQ(observation.layout_version, ALGORITHM_VERSION);
  EXPECT_EQ(observation.captured_at_utc, NOW);
  ASSERT_EQ(observation.entries.size(), 600u);
  EXPECT_EQ(observation.entries.front(), (DirectCollectionEntry{1000, 2}));
  EXPECT_TRUE(observation.profile_binding_confirmed);
  EXPECT_EQ(observation.match_state, "not_in_match");
  EXPECT_EQ(observation.collection_state, "available");
  EXPECT_TRUE(observation.handles_closed);
  EXPECT_EQ(observation.network_requests, 0);
  EXPECT_EQ(observation.retained_payload_bytes, 0);
}

TEST(CaptureProvider, EveryFailureBecomesItsRefusalCode) {
  const std::string gate = "Arena collection evidence stopped at a bounded verification gate.";
  {
    Rig rig;
    rig.config.supported_binaries = {{{ARENA_VERSION, std::string(64, '0')}, ALGORITHM_VERSION}};
    EXPECT_EQ(rig.refusal().first, "unsupported_arena_version");
    EXPECT_FALSE(rig.any_read());
  }
  {
    Rig rig;
    rig.config.supported_binaries = {{{ARENA_VERSION, rig.digest}, "another_layout"}};
    EXPECT_EQ(rig.refusal().first, "unsupported_arena_version");
  }
  {
    std::vector<unsigned char> dense;
    for (int i = 0; i < 1048577; ++i) {
      const auto one = pairs(2000, 1, 1);
      dense.insert(dense.end(), one.begin(), one.end());
    }
    Rig rig(dense);
    EXPECT_EQ(rig.refusal(), (std::pair<std::string, std::string>{"extraction_limit", gate}));
  }
  {
    Rig rig(pairs(1000, 499));  // 499 known ids
    EXPECT_EQ(rig.refusal().first, "candidate_not_found");
  }
  {
    Rig rig(std::vector<unsigned char>(4096, 0));
    EXPECT_EQ(rig.refusal().first, "candidate_not_found");
  }
  {
    Rig rig;
    rig.fake->processes[0].image_path = (rig.exe.parent_path() / "missing" / "MTGA.exe").string();
    EXPECT_EQ(rig.refusal().first, "internal_provider_error");
  }
  {
    Rig rig;
    rig.safety.after = rig.safety.before;
    rig.safety.after->match_state = "active";
    EXPECT_EQ(rig.refusal(), (std::pair<std::string, std::string>{
                                 "safety_recheck_failed",
                                 "Arena safety evidence changed or could not be rechecked after the collection read. "
                                 "Compatibility-test detail: Arena entered a match during acquisition."}));
  }
  {
    Rig rig;
    rig.fake->processes.push_back(rig.fake->processes[0]);
    rig.fake->processes[1].process_id = 4343;
    EXPECT_EQ(rig.refusal().second,
              "Arena safety evidence changed or could not be rechecked after the collection read. "
              "Compatibility-test detail: Exactly one MTG Arena process is required.");
  }
  {
    Rig rig;
    rig.config.selected_account_identity = "ABCDEFGHIJKLMNOPQRSTUVWXY2";
    rig.config.known_account_identities = {"ABCDEFGHIJKLMNOPQRSTUVWXY2"};
    EXPECT_EQ(rig.refusal().first, "profile_uncertain");
  }
}

TEST(CaptureProvider, TranslationTables) {
  struct Case {
    std::string message;
    std::optional<std::string> reason;
    std::string code;
  };
  const std::vector<Case> heuristic = {
      {"The two heuristic collection observations did not produce the same winner.", {}, "repeated_result_mismatch"},
      {"The strongest heuristic candidate was not sufficiently separated from the runner-up.",
       {},
       "candidate_ambiguous"},
      {"No heuristic collection candidates were found.", {}, "candidate_not_found"},
      {"... the known-card confidence threshold (...)", {}, "candidate_not_found"},
      {"Heuristic extraction exceeded its time limit.", {}, "timed_out"},
      {"Heuristic extraction was cancelled.", {}, "cancelled"},
      {"The local Arena card database is too small for heuristic validation.", {}, "extraction_limit"},
  };
  for (const auto& c : heuristic) EXPECT_EQ(heuristic_refusal(c.message).code(), c.code) << c.message;
  const std::vector<Case> reader = {
      {"The read TIMED OUT.", "access_denied", "timed_out"},
      {"The read was cancelled.", {}, "cancelled"},
      {"Windows denied read-only process access.", {}, "access_denied"},
      {"x", "access_denied", "access_denied"},
      {"x", "partial_copy", "memory_partial_copy"},
      {"x", "invalid_address", "memory_invalid_address"},
      {"x", "page_inaccessible", "memory_page_inaccessible"},
      {"x", "invalid_handle", "memory_invalid_handle"},
      {"x", "other", "memory_read_interrupted"},
  };
  for (const auto& c : reader) EXPECT_EQ(reader_refusal(c.message, c.reason).code(), c.code) << c.message;
  EXPECT_EQ(std::string(guard_refusal("Some new guard at 0x7ff0.").what()),
            "Arena safety evidence changed or could not be rechecked after the collection read. "
            "Compatibility-test detail: An unclassified guarded safety check refused the read.");
}

}  // namespace
}  // namespace tovrin
