/*
 * Tests the single guarded pass over the game's memory with fake process bindings, scripted safety
 * evidence and a fixed clock, so no real process is touched. AcquisitionRig joins these parts, and
 * both the fake bindings and the evidence script write to one event list, which lets a test check
 * the order across the two. A test first alters the fake processes or the script, then runs
 * visit_once or acquire_once and examines the result, the refusal text or the events. Evidence is
 * observed once before the read and once after it, so a script of two entries describes a change
 * during the pass.
 */
#include "deckworks/capture/guarded_acquisition.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace tovrin {
namespace {

using platform::FakeProcessBindings;

// The clock stands still, so ages can be worked out by hand: the default evidence from 07:09:00 is
// 60 seconds old.
const std::string NOW_MICROSECONDS = "2026-12-15T07:10:00.000000Z";

// The defaults pass the checks on both sides of the read. The profile must equal the "profile-1"
// that the rig asks for. An empty token means that the account is not yet bound to the profile.
ArenaSafetyEvidence evidence(std::string at = "2026-12-15T07:09:00Z", std::string match = "not_in_match",
                             std::string collection = "available", std::string token = std::string(64, 'a')) {
  return {std::move(at), std::move(match), std::move(collection), "profile-1", std::move(token)};
}

// Hands out scripted evidence, one per call, and logs each call into the
// same list as the fake process calls, so the order of events shows.
struct ScriptedSafetyEvidence : ArenaSafetyEvidenceProvider {
  // Must hold at least one entry before observe is called, since front() on an empty deque is
  // undefined.
  std::deque<ArenaSafetyEvidence> script;
  // Borrowed, not owned. The rig points it at the fake's call list, and it must be set before the
  // first observe.
  std::vector<std::string>* events = nullptr;
  ArenaSafetyEvidence observe(const ProcessDescriptor& process) override {
    events->push_back("observe " + std::to_string(process.process_id));
    ArenaSafetyEvidence next = script.front();
    // The last entry stays and repeats, so a script of one entry means that nothing changed
    // between the two observations.
    if (script.size() > 1) script.pop_front();
    return next;
  }
};

// Members are declared in the order they depend on each other: the kernel is built from the fake,
// and the memory reader from the kernel. An acquisition is handed the reader and the evidence by
// reference, so the rig has to outlive it.
struct AcquisitionRig {
  std::shared_ptr<FakeProcessBindings> fake = std::make_shared<FakeProcessBindings>();
  Win32KernelApi kernel{fake};
  std::unique_ptr<WindowsReadOnlyMemory> memory;
  ScriptedSafetyEvidence safety;
  AcquisitionRig() {
    // One game process with one readable region of 64 bytes at 0x1000.
    fake->processes.push_back({4242,
                               "MTGA.exe",
                               {MemoryRegion{0x1000, 64, platform::MEM_COMMIT, 0x04, platform::MEM_PRIVATE}},
                               "/games/MTGA/MTGA.exe",
                               {}});
    ReadOnlyMemoryConfig config;
    config.max_bytes = 1 << 20;
    config.max_region_bytes = 1 << 20;
    // Splits the 64-byte region into two reads, at 0x1000 and 0x1020. The event order, the chunk
    // count and the restart test rely on that split.
    config.chunk_bytes = 32;
    config.timeout_seconds = 300;
    memory = std::make_unique<WindowsReadOnlyMemory>(kernel, config);
    safety.events = &fake->calls;
    safety.script = {evidence()};
  }
  // With allow_post_read true, an empty token is tolerated and the result reports the binding as
  // unconfirmed. With false, the same evidence is refused.
  GuardedNativeResearchAcquisition acquisition(bool allow_post_read = true) {
    return GuardedNativeResearchAcquisition(
        *memory, safety, "profile-1", [] { return NOW_MICROSECONDS; }, MAXIMUM_EVIDENCE_AGE_SECONDS, allow_post_read);
  }
  // Flattens any standard exception to its text, which loses the type. Tests that care about the
  // type or the reason catch the exception themselves.
  std::string refusal(bool allow_post_read = true) {
    try {
      acquisition(allow_post_read).visit_once([](std::span<const unsigned char>) {});
      return "accepted";
    } catch (const std::exception& error) {
      return error.what();
    }
  }
  // Logged calls may carry arguments after the name, so only the start of each entry is compared.
  bool any_read() const {
    for (const auto& call : fake->calls) {
      if (call.rfind("read_process_memory", 0) == 0) return true;
    }
    return false;
  }
};

TEST(GuardedAcquisition, OnePassBetweenTwoSafeObservations) {
  AcquisitionRig rig;
  std::int64_t seen = 0;
  std::string validated;
  // The first callback receives the bytes chunk by chunk. The second receives the executable's
  // path before anything is read and may refuse by throwing.
  const auto result = rig.acquisition().visit_once([&](std::span<const unsigned char> chunk) { seen += chunk.size(); },
                                                   [&](const std::string& path) { validated = path; });
  EXPECT_EQ(result.bytes_read, 64);
  EXPECT_EQ(seen, 64);
  EXPECT_EQ(validated, "/games/MTGA/MTGA.exe");
  EXPECT_EQ(result.process_image_path, validated);
  EXPECT_TRUE(result.profile_binding_confirmed);
  EXPECT_TRUE(result.handles_closed);
  EXPECT_EQ(result.network_requests, 0);
  EXPECT_EQ(rig.fake->open_handles(), 0u);
  // find, observe, identify (open, path, close), read (open, regions,
  // reads, close), find again, observe again
  std::vector<std::string> kinds;
  // Keeps the part before the first space. An entry without a space is kept whole, because substr
  // accepts npos as a length.
  for (const auto& call : rig.fake->calls) kinds.push_back(call.substr(0, call.find(' ')));
  // The process is opened twice: the handle used to identify the image is closed before the reader
  // opens its own. The two reads are the 64 bytes in chunks of 32.
  const std::vector<std::string> expected{"create_process_snapshot",
                                          "process_entries",
                                          "close_handle",
                                          "observe",
                                          "open_process",
                                          "query_process_image_path",
                                          "close_handle",
                                          "open_process",
                                          "query_regions",
                                          "read_process_memory",
                                          "read_process_memory",
                                          "close_handle",
                                          "create_process_snapshot",
                                          "process_entries",
                                          "close_handle",
                                          "observe"};
  EXPECT_EQ(kinds, expected);
}

TEST(GuardedAcquisition, RefusesBeforeTheReadWhenTheMomentIsNotSafe) {
  struct Case {
    std::string name;
    ArenaSafetyEvidence before;
    std::string message;
  };
  // Ages count back from 07:10:00. 06:59:59 is 601 seconds old and too stale, while 07:10:01 lies
  // one second ahead and is refused with the same sentence. An "unknown" match state has its own
  // sentence, apart from a state the guard does not recognize, such as "paused".
  const Case cases[] = {
      {"playing", evidence("2026-12-15T07:09:00Z", "active"),
       "Arena log's newest recognized match marker still reported Playing."},
      {"unknown", evidence("2026-12-15T07:09:00Z", "unknown"),
       "Arena log did not contain recognized non-match evidence."},
      {"odd state", evidence("2026-12-15T07:09:00Z", "paused"), "Arena match state was not approved."},
      {"not on the collection", evidence("2026-12-15T07:09:00Z", "not_in_match", "unknown"),
       "Arena collection state was not available."},
      {"601 s old", evidence("2026-12-15T06:59:59Z"), "Arena safety evidence was not fresh."},
      {"from the future", evidence("2026-12-15T07:10:01Z"), "Arena safety evidence was not fresh."},
      {"bad time", evidence("yesterday"), "Arena safety evidence time was invalid."},
      {"no zone", evidence("2026-12-15T07:09:00"), "Arena safety evidence time lacked a time zone."},
  };
  for (const auto& c : cases) {
    AcquisitionRig rig;
    rig.safety.script = {c.before};
    EXPECT_EQ(rig.refusal(), c.message) << c.name;
    EXPECT_FALSE(rig.any_read()) << c.name;
    // A stricter check than the absence of reads: with bad evidence the process must not even be
    // opened.
    for (const auto& call : rig.fake->calls) EXPECT_NE(call.rfind("open_process", 0), 0u) << c.name << ": " << call;
  }
  AcquisitionRig fresh;
  fresh.safety.script = {evidence("2026-12-15T07:00:01Z")};
  EXPECT_EQ(fresh.refusal(), "accepted") << "599 s old";
  AcquisitionRig wrong_profile;
  auto other = evidence();
  other.selected_profile_id = "profile-2";
  wrong_profile.safety.script = {other};
  EXPECT_EQ(wrong_profile.refusal(), "The selected Arena profile was not exactly confirmed.");
  // The profile id matches here, but the token is empty and later confirmation is not allowed, so
  // the pass is refused before the read.
  AcquisitionRig unbound;
  unbound.safety.script = {evidence("2026-12-15T07:09:00Z", "not_in_match", "available", "")};
  EXPECT_EQ(unbound.refusal(false), "The selected Arena profile was not exactly confirmed.");
}

TEST(GuardedAcquisition, NeedsExactlyOneGameProcess) {
  AcquisitionRig none;
  // Renames the only process, which leaves no game to find.
  none.fake->processes.front().executable_name = "Other.exe";
  EXPECT_EQ(none.refusal(), "Exactly one MTG Arena process is required.");
  AcquisitionRig two;
  two.fake->processes.push_back({5000, "MTGA.exe", {}, "/x/MTGA.exe", {}});
  EXPECT_EQ(two.refusal(), "Exactly one MTG Arena process is required.");
  AcquisitionRig other_case;
  // The executable name is matched without regard to case.
  other_case.fake->processes.front().executable_name = "mtga.exe";
  EXPECT_EQ(other_case.refusal(), "accepted");
}

TEST(GuardedAcquisition, ValidatorRefusalStopsBeforeTheReader) {
  AcquisitionRig rig;
  try {
    // The validator's own exception must arrive unchanged, and the handle opened to learn the path
    // must be closed even though the pass stops here.
    rig.acquisition().visit_once([](std::span<const unsigned char>) {},
                                 [](const std::string&) { throw std::runtime_error("unapproved build"); });
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "unapproved build");
  }
  EXPECT_FALSE(rig.any_read());
  EXPECT_EQ(rig.fake->open_handles(), 0u);
}

TEST(GuardedAcquisition, ImageStepFailures) {
  AcquisitionRig refused;
  // A denied open surfaces as MemoryReadError with a reason code, so the type is caught here
  // instead of using refusal().
  refused.fake->open_returns_null = true;
  try {
    refused.acquisition().visit_once([](std::span<const unsigned char>) {});
    ADD_FAILURE();
  } catch (const MemoryReadError& error) {
    EXPECT_STREQ(error.what(), "Windows denied read-only process access.");
    EXPECT_EQ(error.reason, "access_denied");
  }
  AcquisitionRig unnamed;
  unnamed.fake->image_path_fails = true;
  EXPECT_EQ(unnamed.refusal(), "The Arena process image could not be identified safely.");
  AcquisitionRig stuck;
  // The path was obtained, but a handle that fails to close is enough to end the pass.
  stuck.fake->process_close_fails = true;
  EXPECT_EQ(stuck.refusal(), "The process-identity handle did not close safely.");
}

TEST(GuardedAcquisition, WhatChangesDuringThePass) {
  AcquisitionRig restarted;
  // Runs after each read. 0x1020 is the start of the second and last chunk, so the read itself
  // completes and only the second process search can notice the new id.
  restarted.fake->after_read = [&](std::uintptr_t address) {
    if (address == 0x1020) restarted.fake->processes.front().process_id = 4243;  // after the last chunk
  };
  EXPECT_EQ(restarted.refusal(), "The Arena process changed during acquisition.");

  AcquisitionRig match;
  // Both states are bad in the second observation; the match is the one reported.
  match.safety.script = {evidence(), evidence("2026-12-15T07:09:30Z", "active", "unknown")};
  EXPECT_EQ(match.refusal(), "Arena entered a match during acquisition.");

  AcquisitionRig left_collection;
  // Leaving the collection screen during the pass is accepted, provided that no match has begun.
  left_collection.safety.script = {evidence(), evidence("2026-12-15T07:09:30Z", "not_in_match", "unknown")};
  EXPECT_EQ(left_collection.refusal(), "accepted");

  AcquisitionRig other_account;
  // Both tokens are present but differ, which means another account, not a missing confirmation.
  other_account.safety.script = {evidence(),
                                 evidence("2026-12-15T07:09:30Z", "not_in_match", "available", std::string(64, 'b'))};
  EXPECT_EQ(other_account.refusal(), "Arena profile evidence changed during acquisition.");

  AcquisitionRig unbound_after;
  unbound_after.safety.script = {evidence(), evidence("2026-12-15T07:09:30Z", "not_in_match", "available", "")};
  EXPECT_EQ(unbound_after.refusal(false), "The selected Arena profile was not exactly confirmed after acquisition.");
  AcquisitionRig pending;
  // The token is empty on both sides. The default setting accepts this, but the result must say
  // that the binding is unconfirmed.
  pending.safety.script = {evidence("2026-12-15T07:09:00Z", "not_in_match", "available", "")};
  EXPECT_FALSE(pending.acquisition().visit_once([](std::span<const unsigned char>) {}).profile_binding_confirmed);
}

// acquire_once returns the chunks instead of passing them to a visitor, and it refuses when the
// token disappears between the two observations or when the later evidence is stale.
TEST(GuardedAcquisition, CollectingPassNeedsEqualEvidenceOnBothSides) {
  AcquisitionRig rig;
  // Sets only the first three bytes of the region; the check on the first chunk looks at the first
  // of them.
  rig.fake->processes.front().contents[0x1000] = {7, 7, 7};
  const auto result = rig.acquisition().acquire_once();
  ASSERT_EQ(result.chunks.size(), 2u);
  EXPECT_EQ(result.chunks[0].data[0], 7);
  EXPECT_EQ(result.bytes_read, 64);
  AcquisitionRig changed;
  changed.safety.script = {evidence(), evidence("2026-12-15T07:09:30Z", "not_in_match", "available", "")};
  try {
    changed.acquisition().acquire_once();
    ADD_FAILURE();
  } catch (const GuardedResearchError& error) {
    EXPECT_STREQ(error.what(), "Arena safety or profile evidence changed during acquisition.");
  }
  AcquisitionRig stale_after;
  // 70 minutes before the fixed clock, so the evidence taken after the read fails on age although
  // its states are good.
  stale_after.safety.script = {evidence(), evidence("2026-12-15T06:00:00Z")};
  EXPECT_THROW(stale_after.acquisition().acquire_once(), GuardedResearchError);
}

// A blank profile, a maximum age of zero and a null visitor are mistakes by the caller. They raise
// the configuration error, not the error used for an unsafe moment.
TEST(GuardedAcquisition, RefusesInexactConfiguration) {
  AcquisitionRig rig;
  EXPECT_THROW(GuardedNativeResearchAcquisition(*rig.memory, rig.safety, " ", [] { return NOW_MICROSECONDS; }),
               GuardedAcquisitionConfigError);
  EXPECT_THROW(GuardedNativeResearchAcquisition(
                   *rig.memory, rig.safety, "p", [] { return NOW_MICROSECONDS; }, 0),
               GuardedAcquisitionConfigError);
  EXPECT_THROW(rig.acquisition().visit_once(nullptr), GuardedAcquisitionConfigError);
}

}  // namespace
}  // namespace tovrin
