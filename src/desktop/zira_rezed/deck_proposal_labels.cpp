/*
 * Turns the JSON of returned proposals, their validation and deck revisions into the text the
 * windows show. The lookup helpers answer a missing key or a wrong type with null or an empty
 * string, so the formatters can walk nested records without checking each level. Result words go
 * through the label tables, while zones, findings and warnings become blocks that
 * proposal_review_detail joins into one page. The list entry and the detail share one result
 * label, so they agree on the same proposal. No call changes state that a later one reads.
 */
#include "desktop/zira_rezed/deck_proposal_labels.h"

#include <array>
#include <utility>

#include "desktop/zira_rezed/deck_labels.h"

namespace tovrin {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> VALIDATION_RESULT_LABELS = {{
    {"pass_buildable_now", "Ready to Build"},
    {"pass_within_budget", "Ready Within Wildcard Budget"},
    {"over_budget", "Over Wildcard Budget"},
    {"illegal", "Not Legal for This Format"},
    {"invalid", "Needs Corrections"},
    {"unknown", "Could Not Be Fully Verified"},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> OUTCOME_LABELS = {{
    {"no_crafts", "No Crafts Required"},
    {"within_budget", "Within Wildcard Budget"},
    {"ambitious_upgrade", "Ambitious Upgrade"},
    {"unspecified", "Not Specified"},
}};
// A legality finding that begins with these words counts as the format mismatch itself, not as a
// further legality problem.
constexpr std::string_view FORMAT_CLAIM_FINDING = "Proposal claims format ";

// N is deduced, so tables of different sizes share one search. The match is exact: "illegal" gives
// "Not Legal for This Format", while "needs_review", which is in neither table, gives "Needs
// Review".
template <std::size_t N>
std::string proposal_table_label(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                 std::string_view value) {
  for (const auto& [key, label] : table)
    if (key == value) return std::string(label);
  return capitalised_words(value);
}

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns a reference into record, or to one shared null when record is no map or lacks the key.
// Calls can therefore be nested, but record must outlive the result: keeping a reference taken
// from a temporary would dangle.
const Json& member(const Json& record, std::string_view key) {
  static const Json none;
  if (!record.is_object()) return none;
  auto found = record.find(key);
  return found == record.end() ? none : *found;
}

std::string text(const Json& record, std::string_view key) {
  const Json& value = member(record, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Strings lose their JSON quotes and null reads "Unknown"; other values appear as compact JSON, so
// a list shows as [1,2].
std::string shown_value(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "Unknown";
  return value.dump();
}

std::string state_label(const Json& validation, std::string_view result) {
  const std::string state = text(member(validation, result), "state");
  return capitalised_words(state.empty() ? "unknown" : state);
}

// Each line starts with a line break, so the result can follow a heading directly. A finding is
// plain text or a map with a statement; a map without one is shown as its JSON instead of being
// dropped.
std::string findings_lines(const Json& findings) {
  std::string lines;
  if (findings.is_array())
    for (const Json& finding : findings) {
      const std::string statement = finding.is_string() ? finding.get<std::string>() : text(finding, "statement");
      lines += "\n• " + (statement.empty() ? shown_value(finding) : statement);
    }
  return lines.empty() ? "\nNone" : lines;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> ZONE_NAMES = {{{"commanders", "Commanders"},
                                                                                      {"companions", "Companions"},
                                                                                      {"mainboard", "Mainboard"},
                                                                                      {"sideboard", "Sideboard"}}};

// Rows without a whole-number quantity add nothing: 4, "2" and 1 total 5. A zone that is missing
// or no list totals 0.
long long zone_total(const Json& rows) {
  long long total = 0;
  if (rows.is_array())
    for (const Json& row : rows) {
      const Json& quantity = member(row, "quantity");
      if (quantity.is_number_integer()) total += quantity.get<long long>();
    }
  return total;
}

// Null when no total was recorded, which must stay distinct from 0: callers show it as unknown and
// don't claim that nothing is missing.
const Json& total_missing(const Json& validation) {
  return member(member(validation, "ownership_result"), "total_missing");
}

}  // namespace

std::string capitalised_words(std::string_view value) {
  std::string shown;
  shown.reserve(value.size());
  bool in_word = false;
  for (unsigned char c : value) {
    if (c == '_') c = ' ';
    if (is_letter(c)) {
      // The two cases of an ASCII letter differ in bit 0x20: setting it gives lower case, clearing
      // it upper case. Other bytes would be damaged, hence the letter test.
      shown += static_cast<char>(in_word ? (c | 0x20) : (c & ~0x20));
      in_word = true;
    } else {
      // Digits and punctuation also end a word, so "top8cut" becomes "Top8Cut".
      shown += static_cast<char>(c);
      in_word = false;
    }
  }
  return shown;
}

std::string validation_result_label(std::string_view overall_result) {
  return proposal_table_label(VALIDATION_RESULT_LABELS, overall_result);
}

std::string outcome_label(std::string_view outcome_type) { return proposal_table_label(OUTCOME_LABELS, outcome_type); }

// The format claim is compared before the overall result is looked at, so a mismatch hides that
// result. Two missing ids are both empty, count as equal and fall through to the overall result.
std::string returned_proposal_result_label(const Json& proposal, const Json& request, const Json& validation) {
  if (text(proposal, "format_claim") != text(request, "format_id")) {
    const Json& findings = member(member(validation, "legality_result"), "findings");
    // One finding that doesn't start with the claim words is enough for the combined label, and so
    // is one that is no string. An empty or missing list leaves the plain mismatch label.
    if (findings.is_array())
      for (const Json& finding : findings)
        if (!finding.is_string() || finding.get<std::string>().rfind(FORMAT_CLAIM_FINDING, 0) != 0)
          return "Format Mismatch and Legality Problems";
    return "Format Claim Does Not Match Request";
  }
  const std::string overall = text(validation, "overall_result");
  return validation_result_label(overall.empty() ? "unknown" : overall);
}

// A zone's lines are built before its heading, which needs the count. Bad rows stay visible
// without adding to it: a row of 4, a row whose quantity is "3" and a bare string give three lines
// and the count 4, the second line starting with "?".
std::string returned_deck_text(const Json& zones) {
  std::string shown = "Complete returned deck (untrusted until local validation)";
  for (const auto& [key, name] : ZONE_NAMES) {
    const Json& rows = member(zones, key);
    long long count = 0;
    std::string lines;
    if (rows.is_array()) {
      for (const Json& row : rows) {
        if (!row.is_object()) {
          lines += "\n  " + shown_value(row) + " (not a card row)";
          continue;
        }
        const Json& quantity = member(row, "quantity");
        if (quantity.is_number_integer()) count += quantity.get<long long>();
        std::string name_text = text(member(row, "card_ref"), "canonical_name");
        if (name_text.empty()) name_text = text(row, "name");
        lines += "\n  " +
                 (quantity.is_number_integer() ? std::to_string(quantity.get<long long>()) : std::string("?")) + " " +
                 (name_text.empty() ? std::string("Unknown card") : name_text);
      }
    } else if (!rows.is_null()) {
      // A null zone is simply absent and shows "None"; another value that is no list is printed
      // here, with the count left at 0.
      lines = "\n  " + shown_value(rows) + " (not a list of cards)";
    }
    shown += "\n\n" + std::string(name) + " (" + std::to_string(count) + ")" + (lines.empty() ? "\n  None" : lines);
  }
  return shown;
}

std::string proposal_choice_label(std::size_t number, const Json& proposal, const Json& request,
                                  const Json& validation) {
  const Json& missing = total_missing(validation);
  std::string missing_text;
  // 0 gives "No missing cards", 1 gives "1 missing card" and 3 gives "3 missing cards". Without a
  // total the text is "Unknown missing cards".
  if (missing.is_number_integer() && missing.get<long long>() == 0) missing_text = "No missing cards";
  else
    missing_text = shown_value(missing) + " missing card" +
                   (missing.is_number_integer() && missing.get<long long>() == 1 ? "" : "s");
  return std::to_string(number) + ". " + text(proposal, "title") + " — " +
         returned_proposal_result_label(proposal, request, validation) + " — " + missing_text;
}

std::string proposal_review_detail(const Json& proposal, const Json& validation, const Json& request,
                                   const Json& response_warnings) {
  std::string quick_reference =
      text(member(member(proposal, "briefing_draft"), "quick_reference"), "readable_markdown");
  if (quick_reference.empty()) quick_reference = "No Game-Day Quick Reference was supplied.";
  std::string warnings;
  if (response_warnings.is_array())
    for (const Json& warning : response_warnings)
      warnings += "\n• " + (warning.is_object() ? text(warning, "message") : shown_value(warning));
  if (warnings.empty()) warnings = "\nNone";
  return text(proposal, "title") + "\n\nProposal: " + outcome_label(text(proposal, "outcome_type")) +
         "\nTovrin result: " + returned_proposal_result_label(proposal, request, validation) +
         "\nMissing cards: " + shown_value(total_missing(validation)) +
         "\nLegality: " + state_label(validation, "legality_result") +
         "\nDeck construction: " + state_label(validation, "construction_result") +
         "\nCard identities: " + state_label(validation, "identity_result") + "\n\n" +
         returned_deck_text(member(proposal, "zones")) + "\n\nProposed strategy\n" +
         text(proposal, "strategy_summary") + "\n\nGame-Day Quick Reference\n" + quick_reference +
         "\n\nThe complete play guide includes the game plan, mulligan and keep examples, sequencing, "
         "interactions, common mistakes, recovery, sideboarding when applicable, and upgrades. Choose Review "
         "Deck & Play Guide below to read it.\n\nMust be fixed before saving" +
         findings_lines(member(validation, "blocking_findings")) + "\n\nOther findings" +
         findings_lines(member(validation, "non_blocking_findings")) + "\n\nImportant notes" + warnings +
         "\n\nThis screen compares evidence only. Saving the deck and play guide remains a separate explicit step.";
}

// A passing result with a blocking finding is refused. A missing finding list counts as empty, but
// a value of another type, such as a string, refuses the proposal.
bool proposal_is_selectable(const Json& validation) {
  const std::string overall = text(validation, "overall_result");
  const Json& blocking = member(validation, "blocking_findings");
  return (overall == "pass_buildable_now" || overall == "pass_within_budget") &&
         (blocking.is_null() || (blocking.is_array() && blocking.empty()));
}

std::string deck_confirmation_summary(const Json& revision, const Json& validation) {
  const Json& zones = member(revision, "zones");
  const std::string overall = text(validation, "overall_result");
  return "Format: " + format_label(text(revision, "format_id")) +
         " · Mode: " + play_mode_label(text(revision, "play_mode")) +
         "\nMainboard: " + std::to_string(zone_total(member(zones, "mainboard"))) +
         " · Sideboard: " + std::to_string(zone_total(member(zones, "sideboard"))) +
         " · Commanders: " + std::to_string(zone_total(member(zones, "commanders"))) +
         " · Companions: " + std::to_string(zone_total(member(zones, "companions"))) +
         "\nTovrin result: " + validation_result_label(overall.empty() ? "unknown" : overall);
}

// Unlike returned_deck_text, this adds no remarks: an empty zone or one that is no list shows just
// its heading, such as "Sideboard (0)", and a row that is no map shows as "? Unknown card".
std::string exact_deck_text(const Json& zones) {
  std::string shown;
  for (const auto& [key, name] : ZONE_NAMES) {
    const Json& rows = member(zones, key);
    if (!shown.empty()) shown += "\n";
    shown += std::string(name) + " (" + std::to_string(zone_total(rows)) + ")";
    if (!rows.is_array()) continue;
    for (const Json& row : rows) {
      const Json& quantity = member(row, "quantity");
      const std::string name_text = text(member(row, "card_ref"), "canonical_name");
      shown += "\n  " + (quantity.is_number_integer() ? std::to_string(quantity.get<long long>()) : std::string("?")) +
               " " + (name_text.empty() ? std::string("Unknown card") : name_text);
    }
  }
  return shown;
}

// Line breaks go between entries, not before them, because this text stands alone and follows no
// heading.
std::string briefing_assumptions_text(const Json& briefing) {
  std::string lines;
  const Json& assumptions = member(briefing, "assumptions");
  if (assumptions.is_array())
    for (const Json& assumption : assumptions) {
      if (!lines.empty()) lines += "\n";
      lines += "• " + shown_value(assumption);
    }
  return lines.empty() ? "None stated." : lines;
}

}  // namespace tovrin
