/*
 * Renders debrief records and import results as plain text, from full reports down to single
 * status sentences. The report builders share one pattern: private helpers pull lists and texts
 * out of loosely shaped JSON, turning a missing or wrongly typed list into an empty one, and a
 * line collector joins the pieces with newlines. Coaching texts put the comparisons under friendly
 * headings, while technical texts print formal labels, ids, evidence references and limitations
 * for the same comparisons. No call changes state that another one reads, so order does not
 * matter.
 */
#include "desktop/debrief/deck_debrief_texts.h"

#include <algorithm>
#include <set>

#include "common/unicode_text.h"
#include "deckworks/collection/collection_export.h"
#include "desktop/zira_rezed/deck_labels.h"

namespace tovrin {

namespace {

// Compared with the UTF-8 byte size, strictly: a text of exactly this size is copied without a
// question.
constexpr std::size_t LARGE_DEBRIEF_TEXT_BYTES = 250'000;
// This limit and the cut below count code points. Cutting to 89 and adding three dots gives at
// most 92, so a shortened explanation is no longer than the longest one kept whole.
constexpr std::size_t AMENDMENT_LABEL_LIMIT = 92;
constexpr std::size_t AMENDMENT_LABEL_CUT = 89;

// The result refers either into `record` or to one shared empty array, so nothing is copied and
// `record` must outlive the use of the result. A record that is not an object, an absent key and a
// value that is not an array all give the empty array.
const Json& list_of(const Json& record, const char* key) {
  static const Json empty = Json::array();
  if (!record.is_object()) return empty;
  auto found = record.find(key);
  return found != record.end() && found->is_array() ? *found : empty;
}

// Items that are not strings are skipped, so the result can be shorter than the list and its
// positions need not match.
std::vector<std::string> texts_of(const Json& list) {
  std::vector<std::string> texts;
  for (const Json& item : list)
    if (item.is_string()) texts.push_back(item.get<std::string>());
  return texts;
}

// Limitations are a list of texts; a single text is shown as it is.
std::vector<std::string> limitations_of(const Json& comparison) {
  // A bare string becomes a one-item list, or an empty list when it has no visible text, so a
  // blank limitation does not trigger the coaching note.
  if (comparison.is_object()) {
    auto found = comparison.find("limitations");
    if (found != comparison.end() && found->is_string()) {
      const std::string text = found->get<std::string>();
      return has_visible_text(text) ? std::vector<std::string>{text} : std::vector<std::string>{};
    }
  }
  return texts_of(list_of(comparison, "limitations"));
}

// An empty list prints as None, so an audit line does not end at its colon. The plain variant
// below returns empty text instead, which its caller tests to leave a part out.
std::string joined_or_none(const std::vector<std::string>& items) {
  if (items.empty()) return "None";
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Puts newlines only between lines: adding "a", "" and "b" gives a, an empty line, then b, and a
// final empty line leaves one newline at the end. Each line is copied on entry, so temporaries may
// be passed.
class Lines {
 public:
  Lines& operator<<(std::string_view line) {
    lines_.emplace_back(line);
    return *this;
  }
  void bullets(const std::vector<std::string>& items) {
    for (const std::string& item : items) lines_.push_back("• " + item);
  }
  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) out += (i == 0 ? "" : "\n") + lines_[i];
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

// A focus item may be a plain text or a record with a `statement`. Each item yields one entry even
// when its statement is empty, so the result is empty only when there are no items.
std::vector<std::string> focus_statements(const Json& debrief) {
  std::vector<std::string> statements;
  for (const Json& item : list_of(debrief, "next_game_focus")) {
    if (item.is_string()) statements.push_back(item.get<std::string>());
    else statements.push_back(member_text_or_empty(item, "statement"));
  }
  return statements;
}

// Writes one block per comparison for both coaching texts, closing it with an empty line so that
// whatever follows starts apart.
void coaching_comparisons(Lines& lines, const Json& debrief) {
  for (const Json& comparison : list_of(debrief, "plan_comparisons")) {
    lines << coaching_heading(member_text_or_empty(comparison, "classification"))
          << member_text_or_empty(comparison, "explanation");
    const std::string alternative = member_text_or_empty(comparison, "alternative_line");
    if (has_visible_text(alternative)) lines << "Try next time: " + alternative;
    lines << "";
  }
}

bool has_limitations(const Json& debrief) {
  for (const Json& comparison : list_of(debrief, "plan_comparisons"))
    if (!limitations_of(comparison).empty()) return true;
  return false;
}

// Brings its own leading space, so callers append it straight after a full stop.
std::string saved_status_tail(bool suggestions_waiting_for_collection) {
  return suggestions_waiting_for_collection ? " " + std::string(REVALIDATION_NEEDS_COLLECTION) : std::string();
}

}  // namespace

std::string coaching_heading(std::string_view classification) {
  if (classification == "plan_executed_well") return "What worked";
  if (classification == "reasonable_adaptation") return "Smart adjustment";
  if (classification == "possible_missed_opportunity") return "Opportunity";
  if (classification == "plan_never_available") return "Plan unavailable";
  if (classification == "briefing_needs_improvement") return "Briefing needs improvement";
  if (classification == "unknown") return "What remains unknown";
  return std::string(classification);
}

// Only an underscore starts a new word, and only ASCII a to z is raised, so the bytes of other
// UTF-8 characters pass unchanged. "possible_missed_opportunity" becomes "Possible Missed
// Opportunity"; two underscores in a row give two spaces.
std::string formal_label(std::string_view classification) {
  std::string label;
  bool start = true;
  for (char c : classification) {
    if (c == '_') {
      label.push_back(' ');
      start = true;
      continue;
    }
    label.push_back(start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    start = false;
  }
  return label;
}

std::string single_coaching_text(const SingleDebriefView& result) {
  const Json& debrief = result.debrief;
  Lines lines;
  lines << "PLAN-AWARE DEBRIEF"
        << "" << member_text_or_empty(debrief, "sample_size_statement") << "";
  coaching_comparisons(lines, debrief);
  const std::vector<std::string> focus = focus_statements(debrief);
  if (!focus.empty()) {
    lines << "NEXT GAME FOCUS";
    lines.bullets(focus);
    lines << "";
  }
  // Any limitation or warning is answered with one fixed note here; their own wording is printed
  // by single_technical_text.
  if (has_limitations(debrief) || !result.response_warnings.empty())
    lines << "KEEP IN MIND"
          << "Tovrin can evaluate the recorded play sequence, but it cannot see hidden intent or every option that "
             "was available to you.";
  return lines.text();
}

// Keeps the comparisons in stored order, as the coaching text does, so the two can be read side by
// side. The ids come from the record, the hash and the warnings from the result around it.
std::string single_technical_text(const SingleDebriefView& result) {
  const Json& debrief = result.debrief;
  Lines lines;
  lines << "AUDIT TRAIL"
        << "Evidence references and identifiers below are internal handles retained for verification."
        << "";
  lines << "Game: " + member_text_or_empty(debrief, "game_id")
        << "Debrief ID: " + member_text_or_empty(debrief, "debrief_id") << "Received SHA-256: " + result.received_sha256
        << "";
  for (const Json& comparison : list_of(debrief, "plan_comparisons")) {
    lines << formal_label(member_text_or_empty(comparison, "classification")) + " — " +
                 member_text_or_empty(comparison, "plan_item_id")
          << member_text_or_empty(comparison, "explanation")
          << "Evidence references: " + joined_or_none(texts_of(list_of(comparison, "match_evidence_refs")))
          << "Detailed limitations: " + joined_or_none(limitations_of(comparison)) << "";
  }
  if (!result.response_warnings.empty()) {
    lines << "Response warnings:";
    lines.bullets(result.response_warnings);
  }
  return lines.text();
}

std::string multi_coaching_text(const MultiDebriefView& result,
                                const std::vector<std::pair<std::string, std::string>>& game_labels) {
  Lines lines;
  lines << "PLAN-AWARE MULTI-GAME DEBRIEF"
        << "" << result.sample_size_statement << "";
  // `game_ids` decides how many games are shown. Summaries and debriefs are matched to it by
  // index, and a shorter list leaves its part empty instead of being read past its end.
  for (std::size_t i = 0; i < result.game_ids.size(); ++i) {
    const std::string& game_id = result.game_ids[i];
    std::string label;
    // The loop has no early exit, so the last pair with this id wins; an empty label is treated
    // like a game that is not listed.
    for (const auto& [id, listed] : game_labels)
      if (id == game_id) label = listed;
    if (label.empty()) label = debrief_game_label(Json{{"game_id", game_id}});
    lines << "GAME " + std::to_string(i + 1) + " — " + label
          << (i < result.game_summaries.size() ? result.game_summaries[i] : std::string()) << "";
    // Mixing a stored record with a temporary makes the conditional yield a temporary copy, which
    // the const reference keeps alive for this pass.
    const Json& debrief = i < result.debriefs.size() ? result.debriefs[i] : Json::object();
    coaching_comparisons(lines, debrief);
    const std::vector<std::string> focus = focus_statements(debrief);
    if (!focus.empty()) {
      lines << "Game focus";
      lines.bullets(focus);
      lines << "";
    }
  }
  lines << "COMBINED REVIEW" << result.combined_summary << "";
  const std::string sideboard = member_text_or_empty(result.sideboard_summary, "summary");
  const Json& recommendations = list_of(result.sideboard_summary, "recommendations");
  // Recommendations without a visible summary still open the section, with a stock sentence in the
  // summary's place. The sideboard limitations are printed inside it, so on their own they do not
  // open it.
  if (has_visible_text(sideboard) || !recommendations.empty()) {
    lines << "SIDEBOARD SUMMARY"
          << (has_visible_text(sideboard) ? sideboard : "No supported sideboard conclusion was available.");
    for (const Json& recommendation : recommendations) {
      // Only the sides that name cards are collected: cards A and B in and C out give "Bring in:
      // A, B; Take out: C", while one side alone has no semicolon.
      std::vector<std::string> parts;
      const std::string in = joined(texts_of(list_of(recommendation, "cards_in")));
      const std::string out = joined(texts_of(list_of(recommendation, "cards_out")));
      if (!in.empty()) parts.push_back("Bring in: " + in);
      if (!out.empty()) parts.push_back("Take out: " + out);
      std::string line;
      for (const std::string& part : parts) line += (line.empty() ? "" : "; ") + part;
      lines << line << member_text_or_empty(recommendation, "reason") << "";
    }
    const std::vector<std::string> limitations = texts_of(list_of(result.sideboard_summary, "limitations"));
    if (!limitations.empty()) {
      lines << "Sideboard limitations:";
      lines.bullets(limitations);
      lines << "";
    }
  }
  if (!result.overall_recommendations.empty()) {
    lines << "OVERALL RECOMMENDATIONS";
    lines.bullets(result.overall_recommendations);
    lines << "";
  }
  if (!result.response_warnings.empty()) {
    // The warnings are listed word for word here, unlike the fixed note of the single-game text.
    lines << "KEEP IN MIND";
    lines.bullets(result.response_warnings);
  }
  return lines.text();
}

std::string multi_technical_text(const MultiDebriefView& result) {
  Lines lines;
  lines << "AUDIT TRAIL"
        << "Each game's evidence and identity remain separate."
        << "";
  lines << "Batch: " + result.batch_id << "Received SHA-256: " + result.received_sha256 << "";
  // Follows the same index rule as multi_coaching_text, so the GAME numbers agree between the two
  // texts.
  for (std::size_t i = 0; i < result.game_ids.size(); ++i) {
    const Json& debrief = i < result.debriefs.size() ? result.debriefs[i] : Json::object();
    lines << "GAME " + std::to_string(i + 1) << "Game ID: " + result.game_ids[i]
          << "Debrief ID: " + member_text_or_empty(debrief, "debrief_id");
    for (const Json& comparison : list_of(debrief, "plan_comparisons"))
      lines << formal_label(member_text_or_empty(comparison, "classification")) + " — " +
                   member_text_or_empty(comparison, "plan_item_id")
            << "Evidence references: " + joined_or_none(texts_of(list_of(comparison, "match_evidence_refs")))
            << "Limitations: " + joined_or_none(limitations_of(comparison));
    lines << "";
  }
  return lines.text();
}

// With nothing listed the note about other decks is left out, even when rows were refused.
std::string debrief_listing_status(std::size_t listed, bool any_refused) {
  if (listed == 0) return "No completed games using this exact deck were found yet.";
  std::string status = std::to_string(listed) + (listed == 1 ? " completed game with this deck is ready to review."
                                                             : " completed games with this deck are ready to review.");
  if (any_refused) status += " Games played with other decks are not shown.";
  return status;
}

Json debrief_player_context(std::string_view explanation, const std::vector<std::string>& game_ids) {
  Json context = Json::array();
  // Trimming comes first so that white space alone counts as no explanation. One item refers to
  // all the games; the text is not repeated per game.
  const std::string text = strip_white_space(explanation);
  if (text.empty()) return context;
  Json refs = Json::array();
  for (const std::string& id : game_ids) refs.push_back("game:" + id);
  Json item = Json::object();
  item["text"] = text;
  item["related_refs"] = std::move(refs);
  context.push_back(std::move(item));
  return context;
}

namespace {
// The colon is part of the word because both callers continue with the label list.
std::string games_word(std::size_t n) { return n == 1 ? "game:" : "games:"; }
// Each label brings its own leading newline, so the list can follow a heading directly and an
// empty list adds nothing.
std::string label_lines(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& label : labels) out += "\n- " + label;
  return out;
}
}  // namespace

std::string package_saved_status(const std::vector<std::string>& labels, std::string_view zip_path) {
  return "AI review package saved for " + std::to_string(labels.size()) + " " + games_word(labels.size()) +
         label_lines(labels) + "\n\n" + std::string(zip_path);
}

// The extra newline before the labels leaves an empty line above the list, whereas
// package_saved_status starts it on the very next line.
std::string package_saved_message(const std::vector<std::string>& labels) {
  return "Tovrin saved the validated package for " + std::to_string(labels.size()) + " " + games_word(labels.size()) +
         "\n" + label_lines(labels) + "\n\nNothing was uploaded automatically.";
}

std::string debrief_text_copied_message(bool several_games, std::string_view text_path) {
  return std::string("The complete debrief request for the selected ") + (several_games ? "games" : "game") +
         " is on your clipboard. Paste it into your AI and press Enter.\n\nA matching TXT file was also saved:\n" +
         std::string(text_path);
}

std::optional<std::string> large_debrief_text_question(std::string_view text) {
  // Bytes decide, not characters: 100,000 characters of three bytes each make 300,000 bytes and
  // raise the question. The message gives both figures, counting characters as code points.
  if (text.size() <= LARGE_DEBRIEF_TEXT_BYTES) return std::nullopt;
  return "The complete debrief request is " +
         with_thousands_separators(static_cast<long long>(utf8_code_points(text).size())) + " characters / " +
         with_thousands_separators(static_cast<long long>(text.size())) +
         " bytes. Some AI services may reject a paste this large.\n\nCopy it anyway? The TXT and ZIP files are also "
         "saved for attachment.";
}

std::string single_debrief_saved_status(std::string_view game_id, bool suggestions_waiting_for_collection) {
  return "Plan-aware debrief saved for game " + std::string(game_id) + ". Suggested changes remain proposals only." +
         saved_status_tail(suggestions_waiting_for_collection);
}

std::string multi_debrief_saved_status(std::size_t games, bool suggestions_waiting_for_collection) {
  return "Plan-aware debrief saved for " + std::to_string(games) + " games. Suggested changes remain proposals only." +
         saved_status_tail(suggestions_waiting_for_collection);
}

// The replace handler writes the Unicode replacement character for invalid UTF-8, where the JSON
// library's default handler would throw.
std::string improvement_request_text(const Json& suggestions) {
  // Kept readable for the player: non-ASCII stays as written.
  return "Revalidate these debrief suggestions against the current collection, wildcard budget, legality data, and "
         "a new briefing before offering any revised deck:\n\n" +
         suggestions.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Returns one label per comparison in the same order, so a label's index is also its comparison's
// index. Anything but an array gives no labels.
std::vector<std::string> amendment_comparison_labels(const Json& comparisons) {
  std::vector<std::string> labels;
  std::set<std::string> seen;
  std::size_t position = 0;
  for (const Json& comparison : comparisons.is_array() ? comparisons : Json::array()) {
    ++position;
    std::string explanation = collapse_white_space(member_text_or_empty(comparison, "explanation"));
    const std::u32string points = utf8_code_points(explanation);
    if (points.size() > AMENDMENT_LABEL_LIMIT) {
      // Cutting code points rather than bytes cannot split a character. White space left at the
      // cut is dropped so the dots follow visible text: if the 89th point is a single space, 88
      // points and three dots remain.
      std::u32string cut = points.substr(0, AMENDMENT_LABEL_CUT);
      while (!cut.empty() && is_white_space(cut.back())) cut.pop_back();
      explanation = utf8_text(cut) + "...";
    }
    std::string label = formal_label(member_text_or_empty(comparison, "classification")) + " — " + explanation;
    // `seen` holds the labels without their suffix, so every repeat is compared in its plain form:
    // three equal labels in a row come out bare, with (2) and with (3).
    if (!seen.insert(label).second) label += " (" + std::to_string(position) + ")";
    labels.push_back(std::move(label));
  }
  return labels;
}

// The raw classifications are compared, and formal labels serve only the wording: "unknown" to
// "reasonable_adaptation" reads "from Unknown to Reasonable Adaptation".
std::string amendment_reason(std::string_view prior_classification, std::string_view new_classification) {
  if (prior_classification != new_classification)
    return "Later Player input was added and the reviewed classification changed from " +
           formal_label(prior_classification) + " to " + formal_label(new_classification) + ".";
  return "Later Player input clarified the reviewed comparison without changing its classification.";
}

// `reason` is shown as passed, not derived or checked here, so the caller must supply one that
// fits the two classifications, as amendment_reason gives for the same pair.
std::string amendment_preview_status(std::string_view prior_classification, std::string_view new_classification,
                                     std::string_view reason) {
  return "Amendment preview ready.\nPrior classification: " + formal_label(prior_classification) +
         "\nNew classification: " + formal_label(new_classification) + "\nVersion reason: " + std::string(reason) +
         "\nThe prior debrief will remain unchanged. Nothing has been saved.";
}

}  // namespace tovrin
