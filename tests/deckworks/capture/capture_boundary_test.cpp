#include "deckworks/capture/capture_boundary.h"

#include <gtest/gtest.h>

#include <set>

namespace tovrin {
namespace {

TEST(CaptureBoundary, CodesAreTheFixedDistinctSet) {
  const std::set<std::string_view> distinct(DIRECT_COLLECTION_REFUSAL_CODES.begin(),
                                            DIRECT_COLLECTION_REFUSAL_CODES.end());
  EXPECT_EQ(distinct.size(), 24u);
  EXPECT_EQ(DIRECT_COLLECTION_REFUSAL_CODES.front(), "arena_not_running");
  EXPECT_EQ(DIRECT_COLLECTION_REFUSAL_CODES.back(), "implausible_result");
  EXPECT_THROW(DirectCollectionRefusal("no_such_code", "x"), std::invalid_argument);
}

TEST(CaptureBoundary, FixedProviderRaisesItsRefusalUnchangedOnEveryCall) {
  FakeDirectCollectionProvider provider(DirectCollectionRefusal("timed_out", "The read took too long."));
  for (int call = 1; call <= 3; ++call) {
    try {
      provider.capture();
      FAIL() << "no refusal";
    } catch (const DirectCollectionRefusal& refusal) {
      EXPECT_EQ(refusal.code(), "timed_out");
      EXPECT_STREQ(refusal.what(), "The read took too long.");
    }
    EXPECT_EQ(provider.calls(), call);
  }
}

TEST(CaptureBoundary, FixedProviderReturnsItsObservation) {
  DirectCollectionObservation observation;
  observation.provider_id = "fixture";
  observation.entries = {{1000, 2}};
  FakeDirectCollectionProvider provider(observation);
  EXPECT_EQ(provider.capture().entries, observation.entries);
  EXPECT_EQ(provider.capture().provider_id, "fixture");
  EXPECT_EQ(provider.calls(), 2);
}

}  // namespace
}  // namespace tovrin
