// The texts of the Fix Player Note Association dialog, apart from its
// widgets: a candidate's row and details, the search over candidates, the
// summary line, and the questions asked before a note is attached or
// deleted.  Candidates are the AssociationCandidate records of
// note_association.h.  Plain C++; the association dialog binds to it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tovrin {

inline constexpr const char* SELECT_CANDIDATE_DETAILS = "Select a possible game to review its evidence.";

// Eligible and backed by more than one clue; every other shown candidate
// is for manual review.
bool is_safe_candidate(const Json& candidate);

// "<start> · Session Game <n> · <Result> vs <opponent> · <commander>[ · Note
// <m> minutes <relation>] · <c> matching clues[ · Manual review]".
std::string candidate_row_text(const Json& candidate);

// Three lines: date, Session Game, deck and result; opponent, commander
// and turns; the reasons.
std::string candidate_details(const Json& candidate);

// Positions of the candidates whose game's started_at, opponent_name,
// opponent_commander, deck_identifier, event_id, format and outcome,
// joined by blanks, contain `term` after full case folding (every
// candidate for a blank term).
std::vector<std::size_t> shown_candidates(const Json& candidates, std::string_view term);

// The line under the list after a refresh or a search.
std::string candidates_summary(const Json& candidates, const std::vector<std::size_t>& shown, bool other_recent);

// The questions of "Associate with Selected Game" and "Delete Note
// Permanently".
std::string conflicts_question(const Json& conflicts);
std::string association_question(const Json& candidate);
std::string delete_question(std::string_view note_text);

}  // namespace tovrin
