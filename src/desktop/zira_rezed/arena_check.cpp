/*
 * Turns a capture's outcome into the texts and button states of the Arena check. The text
 * functions keep no state: each builds its string from the preview record or the refusal it is
 * handed. ArenaCheckModel holds what lasts between calls: start() remembers the profile under
 * check, finish() judges the outcome and either explains it or keeps the preview as the review,
 * and saved() or reset() drops that review. finish() uses up the remembered profile, so it must
 * follow a start(); without one even a good preview is treated as belonging to a changed profile.
 */
#include "desktop/zira_rezed/arena_check.h"

#include <array>
#include <string_view>
#include <utility>

#include "common/unicode_text.h"
#include "deckworks/collection/collection_export.h"

namespace tovrin {
namespace {

// Both endings begin with a space because stopped() and unchanged() append them to a complete
// sentence.
constexpr const char* UNCHANGED = " Your saved collection was not changed.";
constexpr const char* STOPPED_SAFELY = " Tovrin stopped safely, and your saved collection was not changed.";

// Compared for full equality with guard_outcome(), so they must match the guard's sentence to the
// last full stop. A reworded sentence gets the general advice of safety_recheck_advice() instead.
constexpr std::string_view NO_NON_MATCH_EVIDENCE = "Arena log did not contain recognized non-match evidence.";
constexpr std::string_view STILL_PLAYING = "Arena log's newest recognized match marker still reported Playing.";

constexpr const char* COULD_NOT_VERIFY =
    "Tovrin could not verify one complete, repeatable Arena collection. Keep Arena open on Collection and try again. "
    "Your saved collection was not changed.";

std::string stopped(const std::string& what) { return what + STOPPED_SAFELY; }
std::string unchanged(const std::string& what) { return what + UNCHANGED; }

// Initialised at program start; unchanged() needs only constants, so it can run that early.
// advice_table() copies these strings on its first call, so calling it from another file's static
// initialiser could copy them before they exist.
const std::string OPEN_ONE_ARENA = "Open exactly one copy of MTG Arena, then try again.";
const std::string NEEDS_UPDATE =
    "Arena has changed since this capture method was verified. Your saved collection is still available; Tovrin "
    "needs a compatibility update before reading it again.";
const std::string CHECK_STOPPED =
    unchanged("Tovrin's read-only collection check stopped before the collection read finished.");
const std::string CONFLICTING = unchanged("Tovrin found conflicting collection information and refused to guess.");

// The size has to follow the entries: one too many does not compile, and one too few leaves a last
// pair with an empty key and empty advice, which an empty refusal code would then match.
const std::array<std::pair<std::string_view, std::string>, 22>& advice_table() {
  static const std::array<std::pair<std::string_view, std::string>, 22> table = {{
      {"arena_not_running", OPEN_ONE_ARENA},
      {"ambiguous_arena_process", OPEN_ONE_ARENA},
      {"match_active", unchanged("Finish or leave the current Arena match before checking your collection.")},
      {"collection_unavailable", unchanged("Tovrin could not confirm that Arena is open on Collection.")},
      {"profile_uncertain",
       unchanged("Tovrin could not confirm that the selected profile is the account currently open in Arena.")},
      {"unknown_layout", NEEDS_UPDATE},
      {"unsupported_arena_version", NEEDS_UPDATE},
      {"access_denied", unchanged("The system did not allow read-only access to Arena.")},
      {"cancelled", CHECK_STOPPED},
      {"timed_out", CHECK_STOPPED},
      {"scan_interrupted", CHECK_STOPPED},
      {"extraction_limit", stopped("Arena's data exceeded a bounded collection-analysis limit.")},
      {"memory_read_interrupted",
       "The system changed or interrupted a memory region while Tovrin was reading it. The check stopped safely, and "
       "your saved collection was not changed."},
      {"memory_partial_copy", stopped("The system returned only part of a requested Arena memory region.")},
      {"memory_invalid_address",
       stopped("An Arena memory region moved or disappeared before the system could read it.")},
      {"memory_page_inaccessible", stopped("An Arena memory page became inaccessible.")},
      {"memory_invalid_handle", stopped("The system invalidated the read-only Arena process handle.")},
      {"internal_provider_error",
       unchanged("Tovrin encountered an internal collection-reader error and stopped safely.")},
      {"candidate_not_found", unchanged("Tovrin could not isolate one complete collection with enough confidence.")},
      {"candidate_ambiguous", unchanged("Tovrin found more than one plausible collection and refused to guess.")},
      {"ambiguous_result", CONFLICTING},
      {"repeated_result_mismatch", CONFLICTING},
  }};
  return table;
}

// One refusal code covers several guard outcomes, so the sentence inside the message decides which
// advice fits. A message without the marker yields an empty outcome and ends at the general
// sentence.
std::string safety_recheck_advice(const std::string& message) {
  const std::string outcome = guard_outcome(message);
  if (outcome == NO_NON_MATCH_EVIDENCE)
    return unchanged("Tovrin could not find a recent Collection navigation event.") +
           "\n\nIn Arena, return to Home, reopen Decks and Collection, wait a few seconds, and try again.";
  if (outcome == STILL_PLAYING)
    return unchanged("Tovrin could not confirm that Arena is safely out of a match.") +
           "\n\nIf no match is active, return to Home, reopen Decks and Collection, wait a few seconds, and try again.";
  return unchanged("Tovrin could not confirm the required safe Arena state.");
}

const Json& summary_of(const Json& preview) { return json_member(preview, "normalization_summary"); }

// A count the preview's summary holds; none counts as 0.
long long count_in(const Json& value) { return json_integer(value).value_or(0); }

std::string count_of(const Json& value) { return with_thousands_separators(count_in(value)); }

}  // namespace

// The player agrees to this text before the frame starts a capture, so a change in what the
// capture reads, keeps or sends has to be reflected here.
std::string arena_check_consent() {
  return "To check your collection once, Tovrin will briefly use read-only access to portions of MTG Arena's "
         "process memory to find owned card IDs and quantities. It does not retain raw memory. The connection "
         "closes when the check finishes or stops, and you will review a summary before anything is saved.\n\n"
         "Tovrin does not modify Arena, inject code, collect credentials or opponent information, stay connected, "
         "or upload anything. Keep Arena open on Collection and stay out of a match.\n\n"
         "Continue with one collection check?";
}

// Takes everything after the first marker: "Stopped. Compatibility-test detail: Still busy. "
// gives "Still busy.". The marker's own closing space is part of the match.
std::string guard_outcome(const std::string& message) {
  const std::size_t at = message.find(GUARD_DETAIL_MARKER);
  if (at == std::string::npos) return {};
  return strip_white_space(message.substr(at + std::string_view(GUARD_DETAIL_MARKER).size()));
}

// The safety re-check is answered before the table is searched because its advice depends on the
// message as well as the code. For other failures the message is not shown; it has no influence on
// the text.
std::string arena_check_failure_message(const std::optional<std::string>& code, const std::string& message) {
  if (!code) return COULD_NOT_VERIFY;
  if (*code == "safety_recheck_failed") return safety_recheck_advice(message);
  for (const auto& [known, advice] : advice_table())
    if (known == *code) return advice;
  return COULD_NOT_VERIFY;
}

// With 12 copies of the first kind and 3 of the second the result is "Ignored 12 basic-land art
// grants, 3 mirrored rebalanced copies.".
std::string ignored_bookkeeping_text(const Json& normalization_summary) {
  const Json& by_kind = json_member(normalization_summary, "excluded_by_kind");
  std::string parts;
  const auto add = [&](const char* kind, const char* what) {
    const long long copies = count_in(json_member(json_member(by_kind, kind), "copies"));
    // Missing, zero and negative counts add nothing, and the separator is added only after this
    // test, so a skipped kind leaves no stray comma.
    if (copies <= 0) return;
    if (!parts.empty()) parts += ", ";
    parts += with_thousands_separators(copies) + " " + what;
  };
  // The order of these calls is the order in the sentence, and a further kind needs its own call
  // to be mentioned.
  add("basic_land_art_grant", "basic-land art grants");
  add("mirrored_rebalanced_record", "mirrored rebalanced copies");
  return "Ignored " + (parts.empty() ? std::string("no Arena bookkeeping copies") : parts) + ".";
}

// usable_copies 6 and usable_ids 2 read "6 cards across 2 different Arena cards"; a count the
// summary lacks reads 0.
std::string arena_usable_line(const Json& preview) {
  const Json& summary = summary_of(preview);
  return count_of(json_member(summary, "usable_copies")) + " cards across " +
         count_of(json_member(summary, "usable_ids")) + " different Arena cards";
}

std::string arena_review_text(const std::string& profile_label, const Json& preview, const date::time_zone* zone) {
  // A capture time that is missing or not a string is passed on as empty text, so the review is
  // still built.
  const Json& captured = json_member(preview, "captured_at_utc");
  const std::string when = local_timestamp_display(captured.is_string() ? captured.get<std::string>() : "", zone);
  return "Ready to review for " + profile_label + "\n" + arena_usable_line(preview) + "\n" +
         ignored_bookkeeping_text(summary_of(preview)) + "\nCaptured " + when + ". Nothing has been saved.";
}

// Repeats the usable line of the review, so the player confirms the same counts that the frame
// shows.
std::string arena_use_question(const std::string& profile_label, const Json& preview) {
  return "Use this collection for " + profile_label + "?\n\n" + arena_usable_line(preview) +
         "\n\nTovrin will save this as the current collection for that profile. The previous saved collection will "
         "remain preserved.";
}

void ArenaCheckModel::reset() {
  review_.reset();
  review_profile_.reset();
  // During a check the reading text stays, and running_ is left alone so that finish() can still
  // match the outcome to its profile.
  if (!running()) status_ = NO_ARENA_REVIEW;
}

// The old review goes at once, so it cannot come back if this check fails. Nothing here refuses a
// second start: it would replace the remembered profile, and the first outcome would be judged
// against the wrong one. The caller tests running() first.
void ArenaCheckModel::start(const ProfileChoice& profile) {
  review_.reset();
  review_profile_.reset();
  running_ = profile;
  status_ = ARENA_CHECK_READING;
}

// Ends in one of four ways: failure, changed profile, unidentified records, or a review. Only the
// failure is returned as well as put in the status; the other rejections appear in the status
// alone.
std::optional<std::string> ArenaCheckModel::finish(const ArenaCheckOutcome& outcome,
                                                   const std::optional<ProfileChoice>& chosen_now,
                                                   const date::time_zone* zone) {
  const std::optional<ProfileChoice> checked = std::move(running_);
  // Moving from an optional leaves it holding a value, so without this reset running() would stay
  // true and the buttons disabled.
  running_.reset();
  review_.reset();
  review_profile_.reset();
  // Tested before the profile, so a failure is explained even when the player has chosen another
  // profile meanwhile.
  if (!outcome.preview) {
    status_ = arena_check_failure_message(outcome.code, outcome.message);
    return status_;
  }
  // Compared by id, so a changed label alone does not discard the result. A check started for
  // profile A is discarded when B, or no profile, is chosen now.
  if (!checked || !chosen_now || chosen_now->profile_id != checked->profile_id) {
    status_ = ARENA_CHECK_PROFILE_CHANGED;
    return std::nullopt;
  }
  // A single unresolved record rejects the whole preview, however many others were identified; a
  // missing count passes as 0.
  const long long unresolved = count_in(json_member(summary_of(*outcome.preview), "unresolved_records"));
  if (unresolved > 0) {
    status_ = "Tovrin found " + with_thousands_separators(unresolved) +
              " card record(s) it could not safely identify. Your saved collection was not changed.";
    return std::nullopt;
  }
  // Set together with the profile: the frame reads review_profile() without a test of its own once
  // review() holds a value.
  review_ = outcome.preview;
  review_profile_ = chosen_now;
  status_ = arena_review_text(chosen_now->label, *review_, zone);
  return std::nullopt;
}

// Sets the idle text unconditionally, unlike reset(), because a review can be used only while no
// check is running.
void ArenaCheckModel::saved() {
  review_.reset();
  review_profile_.reset();
  status_ = NO_ARENA_REVIEW;
}

}  // namespace tovrin
