/*
 * Runs one capture and turns any failure in it into a refusal. capture() wraps
 * capture_unguarded(), which hands the acquisition two callbacks: a validator that approves the
 * executable, and a visitor that feeds chunks to the account binding and the candidate retainer.
 * After the pass come the checks for one approved identity, the profile, the candidate and closed
 * handles, in that order, and only then is the observation filled in. heuristic_refusal and
 * reader_refusal pick a code by phrases in the error message, so rewording those errors changes
 * the code.
 */
#include "deckworks/capture/capture_provider.h"

#include "common/clock.h"
#include "common/text.h"

#include <array>
#include <chrono>
#include <string_view>

namespace tovrin {
namespace {

const char* const BOUNDED_GATE = "Arena collection evidence stopped at a bounded verification gate.";
const char* const READ_STOPPED = "The bounded Arena collection read stopped safely before verification completed.";

// Texts that may be passed on word for word. guard_refusal compares whole strings, case included,
// so a guard message reworded elsewhere falls to the unclassified detail until its copy here is
// changed too.
constexpr std::array<std::string_view, 21> GUARD_TEXTS = {
    "Exactly one MTG Arena process is required.",
    "The Arena process changed during acquisition.",
    "The Arena process identity was not exact.",
    "The Arena process image could not be identified safely.",
    "The process-identity handle did not close safely.",
    "The Arena log could not be read safely.",
    "The Arena log tail exceeded its byte ceiling.",
    "The selected Arena profile was not confirmed by the log.",
    "Arena log's newest recognized match marker still reported Playing.",
    "Arena log did not contain recognized non-match evidence.",
    "Arena match state was not approved.",
    "Arena collection state was not available.",
    "The selected Arena profile was not exactly confirmed.",
    "Arena safety evidence was not fresh.",
    "Arena safety evidence time was invalid.",
    "Arena safety evidence time lacked a time zone.",
    "Arena entered a match during acquisition.",
    "The selected Arena profile changed during acquisition.",
    "Arena profile evidence changed during acquisition.",
    "The selected Arena profile was not exactly confirmed after acquisition.",
    "Arena safety or profile evidence changed during acquisition.",
};

// The needle must already be lower case, since callers pass text that lower() has folded.
bool has(const std::string& lowered, std::string_view needle) { return lowered.find(needle) != std::string::npos; }

// Every failure of one capture, by kind, as its refusal.
DirectCollectionRefusal translate(std::exception_ptr failure) {
  // Rethrowing is how the type of a stored exception is found. The refusal is returned by value,
  // so it outlives the exception it was read from.
  try {
    std::rethrow_exception(failure);
  } catch (const DirectCollectionRefusal& refusal) {
    // A refusal made inside the capture, such as profile_uncertain, keeps its own code and
    // message.
    return refusal;
  } catch (const HeuristicCollectionError& error) {
    return heuristic_refusal(error.what());
  } catch (const MemoryReadError& error) {
    return reader_refusal(error.what(), error.reason);
  } catch (const GuardedResearchError& error) {
    return guard_refusal(error.what());
  } catch (...) {
    // Anything else, even an object that is not a std::exception, must still leave as a refusal;
    // its text is dropped.
    return DirectCollectionRefusal("internal_provider_error", READ_STOPPED);
  }
}

}  // namespace

DirectCollectionRefusal heuristic_refusal(const std::string& message) {
  const std::string text = lower(message);
  // The fallback when no phrase matches. The first match wins: a message naming both a runner-up
  // and the confidence threshold gives candidate_ambiguous, not candidate_not_found.
  const char* code = "extraction_limit";
  if (has(text, "did not produce the same winner")) code = "repeated_result_mismatch";
  else if (has(text, "runner-up")) code = "candidate_ambiguous";
  else if (has(text, "no heuristic collection candidates") || has(text, "confidence threshold"))
    code = "candidate_not_found";
  else if (has(text, "time limit")) code = "timed_out";
  else if (has(text, "cancelled")) code = "cancelled";
  return DirectCollectionRefusal(code, BOUNDED_GATE);
}

DirectCollectionRefusal reader_refusal(const std::string& message, const std::optional<std::string>& reason) {
  const std::string text = lower(message);
  const std::string why = reason.value_or("");
  // Message phrases go before the reason, so "timed out" with reason partial_copy gives timed_out.
  // A reason outside the five tested below, or none, keeps memory_read_interrupted unless a phrase
  // matches.
  const char* code = "memory_read_interrupted";
  if (has(text, "timed out")) code = "timed_out";
  else if (has(text, "cancelled")) code = "cancelled";
  else if (has(text, "denied") || why == "access_denied") code = "access_denied";
  else if (why == "partial_copy") code = "memory_partial_copy";
  else if (why == "invalid_address") code = "memory_invalid_address";
  else if (why == "page_inaccessible") code = "memory_page_inaccessible";
  else if (why == "invalid_handle") code = "memory_invalid_handle";
  return DirectCollectionRefusal(code, READ_STOPPED);
}

DirectCollectionRefusal guard_refusal(const std::string& guard_message) {
  bool known = false;
  for (const auto text : GUARD_TEXTS) known = known || text == guard_message;
  // An unknown text is withheld, since it could carry details that the fixed sentences leave out.
  const std::string detail = known ? guard_message : "An unclassified guarded safety check refused the read.";
  return DirectCollectionRefusal(
      "safety_recheck_failed",
      "Arena safety evidence changed or could not be rechecked after the collection read. Compatibility-test "
      "detail: " +
          detail);
}

DerizizoreCollectionProvider::DerizizoreCollectionProvider(GuardedNativeResearchAcquisition& acquisition,
                                                           FileVersionProvider& versions,
                                                           DerizizoreProviderConfig config)
    : acquisition_(acquisition), versions_(versions), config_(std::move(config)) {
  if (config_.supported_binaries.empty() || config_.card_database_version.empty() || config_.provider_version.empty())
    throw DerizizoreProviderConfigError("Derizizore binary, card database and provider versions are required.");
  // Written as a negated comparison so that a NaN timeout is refused as well; a test for <= 0
  // would let it through.
  if (config_.extraction_maximum_bytes <= 0 || !(config_.extraction_timeout_seconds > 0))
    throw DerizizoreProviderConfigError("Derizizore extraction bounds must be positive.");
  // Set only when the caller gave no clock; afterwards captured_at_utc can be called without
  // testing it.
  if (!config_.captured_at_utc)
    config_.captured_at_utc = [] {
      return utc_iso_z(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
    };
}

DirectCollectionObservation DerizizoreCollectionProvider::capture() {
  try {
    return capture_unguarded();
  } catch (...) {
    throw translate(std::current_exception());
  }
}

DirectCollectionObservation DerizizoreCollectionProvider::capture_unguarded() {
  PrototypeCandidateRetainer retainer(config_.known_ids);
  // Without a selected account there is no binding, and confirmation has to come from the
  // acquisition or from allow_selected_profile_scope.
  std::optional<StreamingArenaAccountBinding> binding;
  if (config_.selected_account_identity)
    binding.emplace(*config_.selected_account_identity, config_.known_account_identities);
  std::vector<ArenaBinaryIdentity> identities;
  std::exception_ptr extraction_failure;

  ExtractionLimits limits;
  limits.maximum_candidates = 10000;
  limits.maximum_bytes = config_.extraction_maximum_bytes;
  limits.timeout_seconds = config_.extraction_timeout_seconds;

  // Looks up version and digest as one pair, so a known version with another digest is refused, as
  // is a build approved for a different ALGORITHM_VERSION. The identity is recorded after
  // approval, so identities holds approved builds only.
  const auto validator = [&](const std::string& image_path) {
    const auto identity = identify_arena_binary(image_path, versions_);
    const auto approved = config_.supported_binaries.find({identity.file_version, identity.sha256});
    if (approved == config_.supported_binaries.end() || approved->second != ALGORITHM_VERSION)
      throw DirectCollectionRefusal("unsupported_arena_version",
                                    "This Arena binary is not approved for derizizore collection capture.");
    identities.push_back(identity);
  };
  const auto visitor = [&](std::span<const unsigned char> chunk) {
    if (binding) binding->visit(chunk);
    try {
      retainer.add(extract_candidates_from_bytes(chunk, limits).candidates);
    } catch (const HeuristicCollectionError&) {
      extraction_failure = std::current_exception();
      throw;
    }
  };

  StreamingResearchAcquisition acquired;
  try {
    acquired = acquisition_.visit_once(visitor, validator);
  } catch (...) {
    // The reader reports a visitor's failure as its own read failure; the
    // extraction's reason is the one the player should hear.
    if (extraction_failure) std::rethrow_exception(extraction_failure);
    throw;
  }
  // None means the validator never approved a build; two would mean that it ran more than once in
  // the pass.
  if (identities.size() != 1)
    throw DirectCollectionRefusal("scan_interrupted", "Arena binary identity was not established before capture.");
  // Once an account is selected the scope setting is ignored, and the acquisition or the binding
  // must confirm it. Without a binding, an unconfirmed result is passed on as false for the
  // preview to refuse.
  const bool confirmed = acquired.profile_binding_confirmed || (binding && binding->confirmed()) ||
                         (config_.allow_selected_profile_scope && !binding);
  if (binding && !confirmed)
    throw DirectCollectionRefusal("profile_uncertain",
                                  "The selected Arena profile was not confirmed in the live Arena session.");
  const auto accepted = evaluate_prototype_candidates(retainer.candidates(), config_.known_ids,
                                                      config_.minimum_known_ids, config_.minimum_known_ratio);
  if (!acquired.handles_closed || acquired.network_requests != 0)
    throw DirectCollectionRefusal("scan_interrupted", "Derizizore collection acquisition did not close safely.");

  DirectCollectionObservation observation;
  observation.provider_id = DERIZIZORE_PROVIDER_ID;
  observation.provider_version = config_.provider_version;
  observation.arena_version = identities.front().file_version;
  observation.layout_version = ALGORITHM_VERSION;
  observation.card_database_version = config_.card_database_version;
  observation.captured_at_utc = config_.captured_at_utc();
  for (const auto& entry : accepted.entries) observation.entries.push_back({entry.arena_id, entry.quantity});
  observation.profile_binding_confirmed = confirmed;
  observation.match_state = acquired.match_state;
  observation.collection_state = acquired.collection_state;
  // This and the next value can be constants, since the check above refused anything else.
  observation.handles_closed = true;
  observation.network_requests = 0;
  observation.retained_payload_bytes = 0;
  return observation;
}

}  // namespace tovrin
