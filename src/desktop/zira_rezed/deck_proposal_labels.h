// What the Zira Rezed package, returned proposal review and confirmation
// windows show for record values: the validation result and outcome labels
// (a stored word outside the tables shows with underscores as blanks and
// each word capitalised), the returned proposal's result label (a claim of
// another format is named as such instead of calling the deck illegal),
// the returned deck text, the review window's list entries and detail, and
// the confirmation window's summary, exact deck and assumptions.
// Returned answers are untrusted: a zone that is not a list, a row that is
// not a map or a missing name is shown, never refused.  Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tovrin {

// "pass_buildable_now" -> "Pass Buildable Now": underscores become blanks
// and every run of letters starts upper-case and continues lower-case.
std::string capitalised_words(std::string_view value);

std::string validation_result_label(std::string_view overall_result);
std::string outcome_label(std::string_view outcome_type);

// The label of a returned proposal's validation against the request.
std::string returned_proposal_result_label(const Json& proposal, const Json& request, const Json& validation);

// Every zone of a returned proposal, malformed parts included.
std::string returned_deck_text(const Json& zones);

// "<n>. <title> — <result label> — No missing cards" (or "<k> missing
// card(s)").
std::string proposal_choice_label(std::size_t number, const Json& proposal, const Json& request,
                                  const Json& validation);

// The detail text of one proposal; `response_warnings` is the proposal
// set's warning list.
std::string proposal_review_detail(const Json& proposal, const Json& validation, const Json& request,
                                   const Json& response_warnings);

// Only a passing proposal without a blocking finding can be selected or
// copied.
bool proposal_is_selectable(const Json& validation);

// The confirmation's three summary lines: format and mode, the zone
// totals, the validation's result label.
std::string deck_confirmation_summary(const Json& revision, const Json& validation);

// The exact proposed deck of a revision: per zone "<Zone> (<total>)" and
// one "  <quantity> <canonical name>" line per entry.
std::string exact_deck_text(const Json& zones);

// One "• " line per assumption of a briefing, or "None stated.".
std::string briefing_assumptions_text(const Json& briefing);

}  // namespace tovrin
