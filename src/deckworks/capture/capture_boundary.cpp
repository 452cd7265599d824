/*
 * Admits only refusal codes from the fixed list, and replays one preset outcome for the fixed
 * provider.
 */
#include "deckworks/capture/capture_boundary.h"

#include <algorithm>

namespace tovrin {

bool is_direct_collection_refusal_code(std::string_view code) {
  return std::find(DIRECT_COLLECTION_REFUSAL_CODES.begin(), DIRECT_COLLECTION_REFUSAL_CODES.end(), code) !=
         DIRECT_COLLECTION_REFUSAL_CODES.end();
}

DirectCollectionRefusal::DirectCollectionRefusal(std::string code, const std::string& message)
    : std::runtime_error(message), code_(std::move(code)) {
  // Tests the member because the parameter was moved from above.
  if (!is_direct_collection_refusal_code(code_))
    throw std::invalid_argument("A collection refusal code was not one of the fixed codes.");
}

FakeDirectCollectionProvider::FakeDirectCollectionProvider(
    std::variant<DirectCollectionObservation, DirectCollectionRefusal> outcome)
    : outcome_(std::move(outcome)) {}

DirectCollectionObservation FakeDirectCollectionProvider::capture() {
  // Counted before the outcome is looked at, so a refused capture counts too.
  ++calls_;
  if (const auto* refusal = std::get_if<DirectCollectionRefusal>(&outcome_)) throw *refusal;
  return std::get<DirectCollectionObservation>(outcome_);
}

}  // namespace tovrin
