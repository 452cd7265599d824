/*
 * Brackets a memory pass between two readings of the safety evidence and throws as soon as a
 * condition fails. Both entry points resolve one process, observe and check the evidence, name the
 * executable, read, then observe again. visit_once hands chunks to a visitor while reading and
 * compares the process again afterwards; acquire_once keeps the chunks and holds the second
 * evidence to the opening rules too. The order matters: nothing is read from the regions until the
 * first evidence has passed and the image path is known.
 */
#include "deckworks/capture/guarded_acquisition.h"

#include "common/clock.h"
#include "common/error_cause.h"
#include "common/unicode_text.h"

#include <chrono>

namespace tovrin {
namespace {

constexpr const char* GAME_EXECUTABLE = "MTGA.exe";

// Parses a time into an instant that can be subtracted. Text without a time zone is refused, since
// its distance from the clock would depend on the machine's local zone.
std::chrono::system_clock::time_point evidence_instant(const std::string& text) {
  const auto parsed = parse_iso_date_time(text);
  if (!parsed) throw GuardedResearchError("Arena safety evidence time was invalid.");
  const auto instant = parsed->instant();
  if (!instant) throw GuardedResearchError("Arena safety evidence time lacked a time zone.");
  return *instant;
}

}  // namespace

GuardedNativeResearchAcquisition::GuardedNativeResearchAcquisition(
    WindowsReadOnlyMemory& memory, ArenaSafetyEvidenceProvider& safety, std::string selected_profile_id,
    std::function<std::string()> now_utc, double maximum_evidence_age_seconds, bool allow_post_read_profile_binding,
    std::optional<std::int64_t> named_process_id)
    : memory_(memory),
      safety_(safety),
      selected_profile_id_(std::move(selected_profile_id)),
      now_utc_(std::move(now_utc)),
      maximum_evidence_age_seconds_(maximum_evidence_age_seconds),
      allow_post_read_profile_binding_(allow_post_read_profile_binding),
      named_process_id_(named_process_id) {
  if (!has_visible_text(selected_profile_id_))
    throw GuardedAcquisitionConfigError("An exact selected profile is required.");
  // Negated rather than written as <= 0, so that NaN is refused as well.
  if (!(maximum_evidence_age_seconds_ > 0)) throw GuardedAcquisitionConfigError("Evidence age must be positive.");
}

std::vector<ProcessDescriptor> GuardedNativeResearchAcquisition::game_processes() {
  std::vector<ProcessDescriptor> processes = memory_.find_exact_processes(GAME_EXECUTABLE);
  // Filtering happens before callers count the processes. With two copies running, naming one
  // leaves a list of one; naming an id that is not running leaves it empty, which callers refuse.
  if (named_process_id_) {
    std::erase_if(processes,
                  [&](const ProcessDescriptor& process) { return process.process_id != *named_process_id_; });
  }
  return processes;
}

ProcessDescriptor GuardedNativeResearchAcquisition::single_game_process(const char* refusal) {
  const auto processes = game_processes();
  if (processes.size() != 1) throw GuardedResearchError(refusal);
  return processes.front();
}

// Demands positive evidence: an unknown state is refused just as an active match is, with its own
// message. The profile and the age are checked last.
void GuardedNativeResearchAcquisition::check_before(const ArenaSafetyEvidence& evidence) const {
  if (evidence.match_state == "active") {
    throw GuardedResearchError("Arena log's newest recognized match marker still reported Playing.");
  }
  if (evidence.match_state == "unknown") {
    throw GuardedResearchError("Arena log did not contain recognized non-match evidence.");
  }
  if (evidence.match_state != "not_in_match") throw GuardedResearchError("Arena match state was not approved.");
  if (evidence.collection_state != "available") throw GuardedResearchError("Arena collection state was not available.");
  // The profile id must match in either mode. A blank binding token passes only when the binding
  // may wait until after the read.
  if (evidence.selected_profile_id != selected_profile_id_ ||
      (!has_visible_text(evidence.profile_binding_token) && !allow_post_read_profile_binding_)) {
    throw GuardedResearchError("The selected Arena profile was not exactly confirmed.");
  }
  const auto observed = evidence_instant(evidence.observed_at_utc);
  const auto now = evidence_instant(now_utc_());
  const double age = std::chrono::duration<double>(now - observed).count();
  // Both bounds matter: a negative age means evidence dated after the clock. With a maximum of 10,
  // evidence from 12:00:00 passes at 12:00:10 and is refused at 12:00:11.
  if (age < 0 || age > maximum_evidence_age_seconds_)
    throw GuardedResearchError("Arena safety evidence was not fresh.");
}

// Looser than check_before: an unknown match state, another collection state and the evidence's
// age are not judged here, so a streamed pass survives the player leaving the collection while it
// runs.
void GuardedNativeResearchAcquisition::check_after(const ArenaSafetyEvidence& before,
                                                   const ArenaSafetyEvidence& after) const {
  if (after.match_state == "active") throw GuardedResearchError("Arena entered a match during acquisition.");
  if (after.selected_profile_id != selected_profile_id_) {
    throw GuardedResearchError("The selected Arena profile changed during acquisition.");
  }
  // Tokens are compared only when both are present. One that first appears during the read is a
  // late confirmation, not a change of account.
  if (!before.profile_binding_token.empty() && !after.profile_binding_token.empty() &&
      before.profile_binding_token != after.profile_binding_token) {
    throw GuardedResearchError("Arena profile evidence changed during acquisition.");
  }
  if (!has_visible_text(after.profile_binding_token) && !allow_post_read_profile_binding_) {
    throw GuardedResearchError("The selected Arena profile was not exactly confirmed after acquisition.");
  }
}

// Opens a handle just for this query and closes it before returning or reporting a failed query.
std::string GuardedNativeResearchAcquisition::image_path_of(const ProcessDescriptor& process) {
  WindowsKernelApi& kernel = memory_.kernel;
  NativeHandle handle = 0;
  try {
    handle = kernel.open_process(READ_ONLY_PROCESS_ACCESS, false, process.process_id);
  } catch (const Win32ApiError&) {
    // The player learns that the system refused, not merely that the image
    // could not be named.
    std::throw_with_nested(MemoryReadError("Windows denied read-only process access.", "access_denied"));
  }
  std::string path;
  // The failure is held instead of thrown at once, so that the handle is closed first. If closing
  // fails too, the close error is thrown and carries this one as its cause.
  std::exception_ptr failure;
  try {
    path = kernel.query_process_image_path(handle);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!kernel.close_handle(handle)) {
    throw_caused_by(GuardedResearchError("The process-identity handle did not close safely."), failure);
  }
  if (failure)
    throw_caused_by(GuardedResearchError("The Arena process image could not be identified safely."), failure);
  return path;
}

StreamingResearchAcquisition GuardedNativeResearchAcquisition::visit_once(const ChunkVisitor& visitor,
                                                                          const ImageValidator& validator) {
  if (!visitor || !validator) {
    throw GuardedAcquisitionConfigError("A streaming visitor and image validator are required.");
  }
  const ProcessDescriptor target = single_game_process("Exactly one MTG Arena process is required.");
  const ArenaSafetyEvidence before = safety_.observe(target);
  check_before(before);
  const std::string image_path = image_path_of(target);
  // A validator rejects an executable by throwing, which ends the pass before any region is
  // visited.
  validator(image_path);
  // The visitor has consumed its chunks before the closing checks run. What it gathered counts
  // only if visit_once returns; a later throw must discard it.
  const std::int64_t bytes = memory_.visit_regions(target, visitor);
  // Repeats the lookup with the same id filter. Besides a missing or second process, a single
  // process whose descriptor differs from the target is refused.
  const auto again = game_processes();
  if (again.size() != 1 || again.front() != target) {
    throw GuardedResearchError("The Arena process changed during acquisition.");
  }
  const ArenaSafetyEvidence after = safety_.observe(target);
  check_after(before, after);
  return {image_path, after.match_state, after.collection_state, !after.profile_binding_token.empty(), true, bytes, 0};
}

ResearchAcquisition GuardedNativeResearchAcquisition::acquire_once() {
  const ProcessDescriptor target = single_game_process("Exactly one MTG Arena process is required.");
  const ArenaSafetyEvidence before = safety_.observe(target);
  check_before(before);
  const std::string image_path = image_path_of(target);
  auto chunks = memory_.read_regions(target);
  const ArenaSafetyEvidence after = safety_.observe(target);
  // Applies the opening rules to the second evidence, so the match state, the collection state and
  // the age limit must still hold once the read has ended.
  check_before(after);
  check_after(before, after);
  // Stricter than check_after about the token: empty before and present afterwards passes there
  // but counts as a change here.
  if (after.match_state != before.match_state || after.collection_state != before.collection_state ||
      after.selected_profile_id != before.selected_profile_id ||
      after.profile_binding_token != before.profile_binding_token) {
    throw GuardedResearchError("Arena safety or profile evidence changed during acquisition.");
  }
  // read_regions returns only the chunks, so the byte count is summed here, before they are moved
  // into the result.
  std::int64_t bytes = 0;
  for (const auto& chunk : chunks) bytes += static_cast<std::int64_t>(chunk.data.size());
  return {{image_path, after.match_state, after.collection_state, !after.profile_binding_token.empty(), true, bytes, 0},
          std::move(chunks)};
}

}  // namespace tovrin
