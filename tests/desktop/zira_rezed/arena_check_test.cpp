// The Arena collection check without a display: the advice for every
// refusal code, for no code and for a code this build does not know; the
// guard outcome of a failed safety re-check; the "Ignored" line; and the
// model's states from consent to a review, a discarded result and a save.
#include "desktop/zira_rezed/arena_check.h"

#include <gtest/gtest.h>

#include <set>

#include "deckworks/capture/capture_boundary.h"

namespace tovrin {
namespace {

// Begins with a space because it is appended straight to a finished sentence.
const std::string UNCHANGED = " Your saved collection was not changed.";
// The fallback advice, expected for implausible_result, for no code, for an empty code and for a
// code the advice does not know.
const std::string COULD_NOT_VERIFY =
    "Tovrin could not verify one complete, repeatable Arena collection. Keep Arena open on Collection and try again. "
    "Your saved collection was not changed.";

TEST(ArenaCheckAdvice, EveryRefusalCodeNoCodeAndAnUnknownCodeHaveTheirMessage) {
  struct Case {
    // No code and an empty code are different inputs here, and both have a row.
    std::optional<std::string> code;
    std::string message;
  };
  // Shared by arena_not_running and ambiguous_arena_process: no copy and several copies call for
  // the same step from the player.
  const std::string open_one = "Open exactly one copy of MTG Arena, then try again.";
  const std::string update =
      "Arena has changed since this capture method was verified. Your saved collection is still available; Tovrin "
      "needs a compatibility update before reading it again.";
  const std::string stopped =
      "Tovrin's read-only collection check stopped before the collection read finished." + UNCHANGED;
  const std::string conflicting = "Tovrin found conflicting collection information and refused to guess." + UNCHANGED;
  const std::string safely = " Tovrin stopped safely, and your saved collection was not changed.";
  // One row per input. Rows may go beyond the known codes, as "arena_exploded" does, but the loop
  // at the end requires a row for each known code.
  const std::vector<Case> cases = {
      {"arena_not_running", open_one},
      {"ambiguous_arena_process", open_one},
      {"match_active", "Finish or leave the current Arena match before checking your collection." + UNCHANGED},
      {"collection_unavailable", "Tovrin could not confirm that Arena is open on Collection." + UNCHANGED},
      {"profile_uncertain",
       "Tovrin could not confirm that the selected profile is the account currently open in Arena." + UNCHANGED},
      {"unsupported_arena_version", update},
      {"unknown_layout", update},
      {"access_denied", "The system did not allow read-only access to Arena." + UNCHANGED},
      {"scan_interrupted", stopped},
      {"cancelled", stopped},
      {"timed_out", stopped},
      {"ambiguous_result", conflicting},
      {"candidate_not_found", "Tovrin could not isolate one complete collection with enough confidence." + UNCHANGED},
      {"candidate_ambiguous", "Tovrin found more than one plausible collection and refused to guess." + UNCHANGED},
      {"repeated_result_mismatch", conflicting},
      {"extraction_limit", "Arena's data exceeded a bounded collection-analysis limit." + safely},
      {"memory_read_interrupted",
       "The system changed or interrupted a memory region while Tovrin was reading it. The check stopped safely, and "
       "your saved collection was not changed."},
      {"memory_partial_copy", "The system returned only part of a requested Arena memory region." + safely},
      {"memory_invalid_address",
       "An Arena memory region moved or disappeared before the system could read it." + safely},
      {"memory_page_inaccessible", "An Arena memory page became inaccessible." + safely},
      {"memory_invalid_handle", "The system invalidated the read-only Arena process handle." + safely},
      {"safety_recheck_failed", "Tovrin could not confirm the required safe Arena state." + UNCHANGED},
      {"internal_provider_error",
       "Tovrin encountered an internal collection-reader error and stopped safely." + UNCHANGED},
      {"implausible_result", COULD_NOT_VERIFY},
      {std::nullopt, COULD_NOT_VERIFY},
      {"arena_exploded", COULD_NOT_VERIFY},
      {"", COULD_NOT_VERIFY},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    // The second argument is the provider's own sentence. It carries no guard detail here, so the
    // advice must depend on the code alone and never let that sentence through.
    EXPECT_EQ(arena_check_failure_message(c.code, "Some sentence."), c.message) << c.code.value_or("(none)");
    if (c.code) covered.insert(*c.code);
  }
  // Walks the program's own list of refusal codes, so a code added there without a row in this
  // table fails the test by name.
  for (const std::string_view code : DIRECT_COLLECTION_REFUSAL_CODES)
    EXPECT_TRUE(covered.count(std::string(code))) << code << " has no case";
}

TEST(ArenaCheckAdvice, AFailedSafetyRecheckIsReadByItsGuardOutcome) {
  // Ends with the marker and its space. guard_outcome returns whatever follows it, so prefix +
  // "X." gives "X.", and a sentence without the marker gives an empty string.
  const std::string prefix =
      "Arena safety evidence changed or could not be rechecked after the collection read. Compatibility-test detail: ";
  EXPECT_EQ(guard_outcome(prefix + "Arena match state was not approved."), "Arena match state was not approved.");
  EXPECT_EQ(guard_outcome("No detail here."), "");
  // The code alone would give the general safety sentence. The outcome after the marker selects
  // more exact advice, with a second paragraph on what to do in Arena.
  EXPECT_EQ(arena_check_failure_message("safety_recheck_failed",
                                        prefix + "Arena log did not contain recognized non-match evidence."),
            "Tovrin could not find a recent Collection navigation event." + UNCHANGED +
                "\n\nIn Arena, return to Home, reopen Decks and Collection, wait a few seconds, and try again.");
  // A match that still seems to be running gets a different first sentence, and its steps are
  // conditional on no match being active.
  EXPECT_EQ(arena_check_failure_message("safety_recheck_failed",
                                        prefix + "Arena log's newest recognized match marker still reported Playing."),
            "Tovrin could not confirm that Arena is safely out of a match." + UNCHANGED +
                "\n\nIf no match is active, return to Home, reopen Decks and Collection, wait a few seconds, and try "
                "again.");
  // The known sentence without its marker is not a guard outcome.
  EXPECT_EQ(
      arena_check_failure_message("safety_recheck_failed", "Arena log did not contain recognized non-match evidence."),
      "Tovrin could not confirm the required safe Arena state." + UNCHANGED);
  // The marker is present but the outcome has no advice of its own, so the general sentence for
  // the code applies.
  EXPECT_EQ(arena_check_failure_message("safety_recheck_failed", prefix + "Arena entered a match during acquisition."),
            "Tovrin could not confirm the required safe Arena state." + UNCHANGED);
}

TEST(ArenaCheckTexts, IgnoredJoinsTheBookkeepingKindsPresent) {
  // Builds a summary for two kinds. A negative number leaves the kind out and zero writes it with
  // zero copies, so both ways of having nothing can be tested. The extra kind with 9 copies is
  // always there and must not show up in any text.
  const auto summary = [](long long grants, long long mirrored) {
    Json by_kind = Json::object();
    if (grants >= 0) by_kind["basic_land_art_grant"] = {{"records", 1}, {"copies", grants}};
    if (mirrored >= 0) by_kind["mirrored_rebalanced_record"] = {{"records", 1}, {"copies", mirrored}};
    by_kind["other_kind"] = {{"records", 1}, {"copies", 9}};
    return Json{{"excluded_by_kind", by_kind}};
  };
  // The text counts copies, not records: both kinds have one record, yet the line says 1,200 and
  // 3. Thousands are grouped with a comma.
  EXPECT_EQ(ignored_bookkeeping_text(summary(1200, 3)),
            "Ignored 1,200 basic-land art grants, 3 mirrored rebalanced copies.");
  EXPECT_EQ(ignored_bookkeeping_text(summary(-1, 4)), "Ignored 4 mirrored rebalanced copies.");
  // A kind with zero copies is left out, just like an absent one.
  EXPECT_EQ(ignored_bookkeeping_text(summary(5, 0)), "Ignored 5 basic-land art grants.");
  // With nothing above zero the line still appears and says so; a summary without excluded_by_kind
  // gives the same text.
  EXPECT_EQ(ignored_bookkeeping_text(summary(0, -1)), "Ignored no Arena bookkeeping copies.");
  EXPECT_EQ(ignored_bookkeeping_text(Json::object()), "Ignored no Arena bookkeeping copies.");
}

// A preview with the fields these tests depend on. `unresolved` decides the outcome: zero allows a
// review, anything above it blocks saving. The 2 records and 20 copies differ so that a mix-up of
// the two would show in the text.
Json preview(long long unresolved) {
  return Json{{"captured_at_utc", "2026-12-15T10:00:00Z"},
              {"normalization_summary",
               {{"usable_copies", 12345},
                {"usable_ids", 4321},
                {"unresolved_records", unresolved},
                {"excluded_by_kind", {{"basic_land_art_grant", {{"records", 2}, {"copies", 20}}}}}}}};
}

TEST(ArenaCheckModelTest, ACleanPreviewBecomesTheReviewWithFourLines) {
  const ProfileChoice zarnel{"arena-profile:1", 1, "Zarnel"};
  ArenaCheckModel model;
  EXPECT_EQ(model.status(), NO_ARENA_REVIEW);
  EXPECT_TRUE(model.check_highlighted());
  EXPECT_FALSE(model.use_enabled());

  // Remembers the profile the check is for; finish compares it with the profile chosen when the
  // result arrives.
  model.start(zarnel);
  EXPECT_EQ(model.status(), ARENA_CHECK_READING);
  EXPECT_FALSE(model.check_enabled());
  EXPECT_FALSE(model.profile_box_enabled());
  // A reset during a check must not free the buttons, or a second check could start beside the
  // first. After the check has ended the same call discards the review, as the next test shows.
  model.reset();
  EXPECT_TRUE(model.running()) << "a Refresh keeps the check running";
  EXPECT_EQ(model.status(), ARENA_CHECK_READING);

  // The three parts are the preview, the refusal code and the provider's sentence. An empty return
  // means there is no error text to show; the result is read from the status.
  EXPECT_EQ(model.finish({preview(0), std::nullopt, ""}, zarnel), std::nullopt);
  // The expected time goes through local_timestamp_display because the displayed text may depend
  // on the machine's time zone.
  EXPECT_EQ(model.status(),
            "Ready to review for Zarnel\n12,345 cards across 4,321 different Arena cards\nIgnored 20 "
            "basic-land art grants.\nCaptured " +
                local_timestamp_display("2026-12-15T10:00:00Z") + ". Nothing has been saved.");
  EXPECT_TRUE(model.use_enabled());
  EXPECT_FALSE(model.check_highlighted());
  EXPECT_TRUE(model.profile_box_enabled());
  // The question repeats the review's card counts, so it can be built only while a review exists.
  EXPECT_EQ(arena_use_question("Zarnel", *model.review()),
            "Use this collection for Zarnel?\n\n12,345 cards across 4,321 different Arena cards\n\nTovrin will save "
            "this as the current collection for that profile. The previous saved collection will remain preserved.");

  // Saving uses up the review: the model returns to its first status and the same preview is not
  // offered again.
  model.saved();
  EXPECT_FALSE(model.review());
  EXPECT_EQ(model.status(), NO_ARENA_REVIEW);
}

TEST(ArenaCheckModelTest, FailuresUnresolvedRecordsAndAnotherProfileLeaveNothingToSave) {
  const ProfileChoice zarnel{"arena-profile:1", 1, "Zarnel"};
  const ProfileChoice other{"arena-profile:2", 2, "Other"};
  ArenaCheckModel model;

  model.start(zarnel);
  // A refusal comes back as the return value and stands in the status as well, so the caller can
  // show one text in both places.
  EXPECT_EQ(model.finish({std::nullopt, "match_active", "In a match."}, zarnel),
            "Finish or leave the current Arena match before checking your collection." + UNCHANGED);
  EXPECT_EQ(model.status(), "Finish or leave the current Arena match before checking your collection." + UNCHANGED);
  EXPECT_TRUE(model.check_highlighted());

  model.start(zarnel);
  // Usable cards do not help: with even one unresolved record the whole preview is held back. This
  // is not reported as an error, so the return is empty and the count, 1,234, appears in the
  // status.
  EXPECT_EQ(model.finish({preview(1234), std::nullopt, ""}, zarnel), std::nullopt);
  EXPECT_EQ(model.status(),
            "Tovrin found 1,234 card record(s) it could not safely identify. Your saved collection was not changed.");
  EXPECT_FALSE(model.use_enabled());

  model.start(zarnel);
  // Started for one profile and finished with another chosen. The preview is clean, but keeping it
  // could save one account's cards under the other.
  EXPECT_EQ(model.finish({preview(0), std::nullopt, ""}, other), std::nullopt);
  EXPECT_EQ(model.status(), ARENA_CHECK_PROFILE_CHANGED);
  EXPECT_FALSE(model.review());

  // Without a check in progress, reset drops a finished review.
  model.start(zarnel);
  model.finish({preview(0), std::nullopt, ""}, zarnel);
  model.reset();
  EXPECT_FALSE(model.review()) << "Refresh discards the review";
  EXPECT_EQ(model.status(), NO_ARENA_REVIEW);
}

}  // namespace
}  // namespace tovrin
