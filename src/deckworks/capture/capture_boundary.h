// The boundary between the collection capture and whatever provides its
// data: the one observation a provider returns, the refusal with its fixed
// codes, the provider protocol, and a fixed provider for tests and the
// research tools.  A refusal carries a code and a sentence only: never a
// process id, an address or memory bytes.
//
// The streaming provider implements it; the capture composition's preview
// gates check every observation; the hub maps refusal codes to advice.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovrin {

struct DirectCollectionEntry {
  std::int64_t arena_id = 0;
  std::int64_t quantity = 0;
  bool operator==(const DirectCollectionEntry&) const = default;
};

struct DirectCollectionObservation {
  std::string provider_id;
  std::string provider_version;
  std::string arena_version;
  std::string layout_version;
  std::string card_database_version;
  std::string captured_at_utc;
  std::vector<DirectCollectionEntry> entries;
  bool profile_binding_confirmed = false;
  std::string match_state;
  std::string collection_state;
  bool handles_closed = false;
  std::int64_t network_requests = 0;
  std::int64_t retained_payload_bytes = 0;
};

// The refusal codes, in their fixed order.
inline constexpr std::array<std::string_view, 24> DIRECT_COLLECTION_REFUSAL_CODES = {
    "arena_not_running",
    "ambiguous_arena_process",
    "match_active",
    "collection_unavailable",
    "profile_uncertain",
    "unsupported_arena_version",
    "unknown_layout",
    "access_denied",
    "scan_interrupted",
    "cancelled",
    "timed_out",
    "ambiguous_result",
    "candidate_not_found",
    "candidate_ambiguous",
    "repeated_result_mismatch",
    "extraction_limit",
    "memory_read_interrupted",
    "memory_partial_copy",
    "memory_invalid_address",
    "memory_page_inaccessible",
    "memory_invalid_handle",
    "safety_recheck_failed",
    "internal_provider_error",
    "implausible_result",
};

bool is_direct_collection_refusal_code(std::string_view code);

class DirectCollectionRefusal : public std::runtime_error {
 public:
  // Throws std::invalid_argument for a code outside the fixed set.
  DirectCollectionRefusal(std::string code, const std::string& message);
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

class DirectCollectionProvider {
 public:
  virtual ~DirectCollectionProvider() = default;
  // One observation, or a DirectCollectionRefusal; persists nothing.
  virtual DirectCollectionObservation capture() = 0;
};

// Returns its observation, or raises its refusal, on every call.
class FakeDirectCollectionProvider : public DirectCollectionProvider {
 public:
  explicit FakeDirectCollectionProvider(std::variant<DirectCollectionObservation, DirectCollectionRefusal> outcome);
  DirectCollectionObservation capture() override;
  int calls() const { return calls_; }

 private:
  std::variant<DirectCollectionObservation, DirectCollectionRefusal> outcome_;
  int calls_ = 0;
};

}  // namespace tovrin
