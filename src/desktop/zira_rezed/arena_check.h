// The Zira Rezed hub's "Update from Arena" check, decided without a
// display: the consent question, the states of the frame (idle, running,
// a review waiting for "Use This Collection", an explanation), the advice
// each capture refusal gets, the four-line summary of a clean preview and
// the question before it is saved.  Reads only the preview record and the
// refusal it is given; writes nothing.  The hub's Arena frame
// (arena_check_frame.h) binds to it on the UI thread; the capture itself
// runs elsewhere and its outcome comes back through finish().
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "deckworks/collection/deckworks_presentation.h"

namespace date {
class time_zone;
}

namespace tovrin {

inline constexpr const char* ARENA_CHECK_NOTE =
    "Open Arena, go to Collection, and stay out of a match. Tovrin will check your card IDs and quantities once, "
    "close the connection, and show you a summary before anything is saved.";
inline constexpr const char* NO_ARENA_REVIEW = "No Arena collection review is active.";
inline constexpr const char* ARENA_CHECK_READING =
    "Reading your Arena collection… This usually takes under a minute. Keep Arena open on Collection.";
inline constexpr const char* ARENA_CHECK_PROFILE_CHANGED =
    "The selected profile changed, so that review was discarded. Nothing was saved.";
inline constexpr const char* ARENA_CHECK_QUESTION_TITLE = "Check Arena Collection?";
inline constexpr const char* ARENA_CHECK_FAILED_TITLE = "Arena Collection Not Updated";
inline constexpr const char* ARENA_USE_QUESTION_TITLE = "Use This Arena Collection?";
inline constexpr const char* ARENA_SAVED_TITLE = "Arena Collection Saved";
inline constexpr const char* ARENA_SAVED_TEXT =
    "Your reviewed Arena collection is now ready to use. The previous snapshot remains preserved.";
inline constexpr const char* ARENA_CHECK_AGAIN = "Check the Arena collection again before saving it.";
// Where a failed safety re-check puts the guard's own sentence.
inline constexpr const char* GUARD_DETAIL_MARKER = "Compatibility-test detail: ";

// The three paragraphs of the consent question.  On Linux the memory is
// read through the system's own process calls, not a Windows service.
std::string arena_check_consent();

// The advice for a failed check: by its refusal code, a code this build
// does not know and no code (a failure of another kind) alike ending in
// the advice to try again.  `message` is the failure's own sentence, read
// only for a failed safety re-check.
std::string arena_check_failure_message(const std::optional<std::string>& code, const std::string& message);

// The guard outcome a failure's message carries after GUARD_DETAIL_MARKER,
// trimmed; empty without the marker.
std::string guard_outcome(const std::string& message);

// "Ignored <parts>." over the preview summary's excluded_by_kind.
std::string ignored_bookkeeping_text(const Json& normalization_summary);

// "<usable_copies> cards across <usable_ids> different Arena cards".
std::string arena_usable_line(const Json& preview);

// The four lines a clean preview shows, its capture time in `zone` (the
// device's when null).
std::string arena_review_text(const std::string& profile_label, const Json& preview,
                              const date::time_zone* zone = nullptr);

// The "Use This Arena Collection?" question.
std::string arena_use_question(const std::string& profile_label, const Json& preview);

// How a capture ended: its preview, or its failure with the refusal code
// it carried, when it carried one.
struct ArenaCheckOutcome {
  std::optional<Json> preview;
  std::optional<std::string> code;
  std::string message;
};

// The frame's state.  A result is accepted only for the profile the check
// started with; a Refresh while a check runs keeps it running, so its
// button stays disabled and a second check cannot start.
class ArenaCheckModel {
 public:
  // Refresh: the review is discarded.
  void reset();
  bool running() const { return running_.has_value(); }
  // Marks the check running for `profile`.
  void start(const ProfileChoice& profile);
  // The outcome of the running check, with the profile chosen now.
  // Returns the failure's advice for the error dialog, none otherwise.
  std::optional<std::string> finish(const ArenaCheckOutcome& outcome, const std::optional<ProfileChoice>& chosen_now,
                                    const date::time_zone* zone = nullptr);
  // After "Use This Collection" saved the review.
  void saved();

  const std::string& status() const { return status_; }
  // The review waiting for "Use This Collection", and its profile.
  const std::optional<Json>& review() const { return review_; }
  const std::optional<ProfileChoice>& review_profile() const { return review_profile_; }
  bool check_enabled() const { return !running(); }
  bool check_highlighted() const { return !running() && !review_; }
  bool use_enabled() const { return !running() && review_.has_value(); }
  bool profile_box_enabled() const { return !running(); }

 private:
  std::optional<ProfileChoice> running_;
  std::optional<Json> review_;
  std::optional<ProfileChoice> review_profile_;
  std::string status_ = NO_ARENA_REVIEW;
};

}  // namespace tovrin
