/*
 * Builds the HTML text of one game's page by appending pieces in the order they appear on the
 * page. companion_page_html works out the header facts, then has highlights and turn_cards write
 * the two evidence sections, and closes with the life totals of the last replay snapshot. Values
 * are read through text_or and list_of, so a missing member becomes a fallback text or an empty
 * list and the page is still written. Text from the game is escaped by the small helper that puts
 * it into markup, so helpers take raw text. Nothing is kept between calls.
 */
#include "dashboard/companion_page.h"

#include "dashboard/page_names.h"
#include "dashboard/report_shell.h"
#include "reconstruction/turn_summary.h"

namespace tovrin {
namespace {

constexpr const char* COMPANION_DOT = " \u00b7 ";
constexpr const char* COMPANION_EM_DASH = " \u2014 ";
constexpr const char* COMPANION_EN_DASH = "\u2013";

std::string companion_escape(std::string_view text) { return html_escape(text); }

// Returns a reference into the object, or to one shared empty array when the member is not an
// array, so callers can loop without a check. The object passed in must outlive the result.
const Json& list_of(const Json& object, std::string_view key) {
  static const Json EMPTY = Json::array();
  const Json& list = json_member(object, key);
  return list.is_array() ? list : EMPTY;
}

// The side is the key inside "life", here "local" or "opponent"; an unknown total shows as "?".
std::string life_text(const Json& snapshot, const char* side) {
  return text_or(json_member(snapshot, "life"), side, "?");
}

std::string ending_text(const Json& game) {
  const std::string ending = text_or(game, "ending_type", "");
  return ending.empty() ? "Ending Not Resolved" : title_cased(underscores_as_blanks(ending));
}

std::string joined_texts(const Json& summaries) {
  std::string text;
  // The conditional yields a temporary list, which the range-for keeps alive until the loop ends.
  // Anything but an array joins to an empty text.
  for (const Json& item : summaries.is_array() ? summaries : Json::array()) {
    const std::string part = text_or(item, "text", "");
    // The blank goes in only before a non-empty part that follows another, so "A", "" and "B" give
    // "A B".
    if (!part.empty()) text += (text.empty() ? "" : " ") + part;
  }
  return text;
}

// Escapes both the label and the value, so pass them raw; escaping beforehand would show entities
// on the page.
std::string companion_metric(const char* label, const std::string& value) {
  return "<div class=\"metric card\"><span class=\"metric-label\">" + companion_escape(label) +
         "</span><strong class=\"metric-value\">" + companion_escape(value) + "</strong></div>";
}

// The edge is a CSS class and goes into the attribute unescaped, so it must stay a fixed word from
// the code, as it is in both calls.
std::string highlight(const char* kind, const char* edge, const std::string& title, const std::string& text) {
  return "<li class=\"coaching-event " + std::string(edge) + "\"><span class=\"eyebrow\">" + companion_escape(kind) +
         "</span><strong>" + companion_escape(title) + "</strong><p>" + companion_escape(text) + "</p></li>";
}

std::string highlights(const Json& game) {
  std::string items;
  const std::string id = text_or(game, "game_id", "");
  for (const Json& note : list_of(game, "player_notes")) {
    // A note filed under another game is skipped. When both ids are missing they compare equal as
    // empty texts and the note is shown.
    if (text_or(note, "game_id", "") != id) continue;
    const std::string type = text_or(note, "note_type", "");
    // The label is a temporary whose c_str() stays valid until the whole statement ends, which
    // covers the call. The note's own text goes in the title place and the paragraph stays empty.
    items += highlight(("Player Note" + std::string(COMPANION_DOT) +
                        (type.empty() ? "Note" : title_cased(underscores_as_blanks(type))))
                           .c_str(),
                       "note", text_or(note, "text", ""), "");
  }
  struct Section {
    const char* key;
    const char* kind;
    const char* edge;
  };
  // The order here is the order on the page. Only the successful decisions are labelled Observed,
  // and the evidence rule printed below the list explains both labels, so a new section needs the
  // matching one.
  for (const Section& section :
       {Section{"mistakes", "Heuristic", "mistake"}, Section{"review_opportunities", "Heuristic", "opportunity"},
        Section{"successful_decisions", "Observed", "success"},
        Section{"turning_points", "Heuristic", "turning-point"}}) {
    for (const Json& item : list_of(json_member(game, "coaching"), section.key)) {
      std::string title = text_or(item, "title", "");
      // An item without a title is named by its card, and without a card by its section, so
      // "turning_points" would show as "Turning Points".
      if (title.empty()) title = text_or(item, "card", title_cased(underscores_as_blanks(section.key)));
      std::string text = text_or(item, "direct_observation", "");
      // What was observed comes first; the stated uncertainty is used only when neither
      // observation is there.
      if (text.empty()) text = text_or(item, "observed", text_or(item, "uncertainty", ""));
      items += highlight(section.kind, section.edge, title, text);
    }
  }
  std::string html = "<section class=\"card span-12 highlights\">\n<h2>Coaching highlights</h2>\n";
  html += items.empty() ? "<p class=\"empty\">No supported coaching highlight was generated.</p>\n"
                        : "<ul class=\"coaching-events\">" + items + "</ul>\n";
  html +=
      "<p class=\"notice\"><strong>Evidence rule:</strong> Observed items come from Arena records. Heuristic items "
      "are Tovrin classifications and may require player context.</p>\n</section>\n";
  return html;
}

// "<actor> — <Action Type> · <card> · <target> · <amount>".
std::string action_line(const Json& action, bool exact) {
  const std::string type = text_or(action, "action_type", "");
  std::string line = text_or(action, "actor_name", "Unknown") + COMPANION_EM_DASH +
                     (type.empty() ? std::string("Action") : title_cased(underscores_as_blanks(type)));
  // Only exact evidence may fall back to the display name. An absent part is left out together
  // with its dot, so the line never holds an empty slot between two separators.
  std::string card = text_or(action, "card_name", "");
  if (card.empty() && exact) card = text_or(action, "display_name", "");
  if (!card.empty()) line += COMPANION_DOT + card;
  if (const std::string target = text_or(action, "target_name", ""); !target.empty()) line += COMPANION_DOT + target;
  if (const std::string amount = text_or(action, "amount", ""); !amount.empty()) line += COMPANION_DOT + amount;
  return line;
}

std::string evidence_item(const std::string& heading, const std::string& line) {
  return "<li><span class=\"eyebrow\">" + companion_escape(heading) + "</span> " + companion_escape(line) + "</li>";
}

// Gives the first presentation whose turn number equals the snapshot's, or null when there is
// none. The pointer leads into the game's own data, so the game must not change while it is used.
const Json* presentation_of(const Json& game, const Json& turn) {
  for (const Json& presentation : list_of(game, "turn_presentations"))
    if (json_member(presentation, "turn_number") == turn) return &presentation;
  return nullptr;
}

// Lays the groups over the flat evidence list with one cursor that is never reset. Groups with
// counts 1, 3 and 1 take actions 0, then 1 to 3, then 4, so the groups must be in the same order
// as the list.
std::string grouped_actions(const Json& presentation) {
  const Json& actions = list_of(presentation, "exact_turn_evidence");
  std::string html = "<ul class=\"evidence-list\">";
  std::size_t next = 0;
  auto item = [&](const Json& action) {
    return evidence_item("Observed" + std::string(COMPANION_DOT) + "Sequence " + text_or(action, "sequence", "?"),
                         action_line(action, true));
  };
  for (const Json& group : list_of(presentation, "exact_turn_evidence_groups")) {
    // A count that cannot be read as a whole number is taken as 1, which writes a plain item
    // instead of a folded list.
    const std::size_t count = static_cast<std::size_t>(json_whole_number(json_member(group, "count")).value_or(1));
    if (count > 1) {
      html += "<li><details><summary>" +
              companion_escape(text_or(group, "summary", "Grouped evidence") + " Sequences " +
                               text_or(group, "sequence_start", "?") + COMPANION_EN_DASH +
                               text_or(group, "sequence_end", "?") + ".") +
              "</summary><ul class=\"evidence-list\">";
      // The second bound matters when a group claims more actions than are left: the loop stops at
      // the end of the list.
      for (std::size_t i = 0; i < count && next < actions.size(); ++i) html += item(actions[next++]);
      html += "</ul></details></li>";
    } else if (next < actions.size()) {
      html += item(actions[next++]);
    }
  }
  return html + "</ul>";
}

std::string turn_cards(const Json& game) {
  std::string html = "<section class=\"card span-12 turns\">\n<h2>Turn-by-turn evidence</h2>\n";
  // Runs through the whole game and is not reset per turn, so an event number names one event on
  // the page.
  std::size_t counter = 0;
  bool any = false;
  const std::optional<std::string> player = json_member(game, "player_name").is_string()
                                                ? std::optional(json_member(game, "player_name").get<std::string>())
                                                : std::nullopt;
  for (const Json& snapshot : list_of(json_member(game, "replay"), "snapshots")) {
    const Json& events = list_of(snapshot, "events");
    const Json& turn = json_member(snapshot, "turn_number");
    // Only turn 0 is dropped for having no events. A later turn without events still gets its
    // card, with its life totals and the empty notice.
    if (turn == 0 && events.empty()) continue;
    any = true;
    const Json* presentation = presentation_of(game, turn);
    std::string summary = presentation ? joined_texts(json_member(*presentation, "readable_turn_summary")) : "";
    // The stored summary wins; one is worked out from the events only when there is no stored
    // text.
    if (summary.empty() && !events.empty()) summary = joined_texts(summarize_turn_actions(events, player));
    if (summary.empty() || summary == NO_TURN_SUMMARY_TEXT) summary = NO_TURN_SUMMARY_TEXT;
    html +=
        "<article class=\"turn-card\"><h3>" +
        companion_escape(text_or(snapshot, "label", "Turn") + COMPANION_DOT + "You: " + life_text(snapshot, "local") +
                         " life" + COMPANION_DOT + "Opponent: " + life_text(snapshot, "opponent") + " life") +
        "</h3><h4>Readable Turn Summary</h4><p>" + companion_escape(summary) +
        "</p><details><summary>Exact Turn Evidence</summary>";
    if (presentation && !list_of(*presentation, "exact_turn_evidence_groups").empty()) {
      html += grouped_actions(*presentation);
      // Grouped evidence shows its own sequence numbers, but its events still count. After a
      // grouped turn with five events, the next ungrouped turn starts at Event 6 if none came
      // before.
      counter += events.size();
    } else if (!events.empty()) {
      html += "<ul class=\"evidence-list\">";
      for (const Json& event : events)
        html += evidence_item("Observed" + std::string(COMPANION_DOT) + "Event " + std::to_string(++counter),
                              action_line(event, false));
      html += "</ul>";
    } else {
      html += "<p class=\"empty\">No reconstructed events.</p>";
    }
    html += "</details></article>\n";
  }
  // Reached with no snapshots at all, or when the loop skipped all of them.
  if (!any) html += "<p class=\"empty\">No reconstructed events.</p>\n";
  return html + "</section>\n";
}

}  // namespace

std::string companion_page_html(const Json& game) {
  const std::string deck = text_or(game, "deck_identifier", "");
  const std::string start = text_or(game, "started_at", "Date unknown");
  const std::string outcome = title_cased(text_or(game, "outcome", "Unknown"));
  // The opponent's commander is preferred; the player name stands in, and then "Unknown".
  std::string against = text_or(game, "opponent_commander", "");
  if (against.empty()) against = text_or(game, "opponent_name", "Unknown");
  // Built once and used twice below, in the copy button's attribute and in the read-only field, so
  // both always hold the same text.
  const std::string reference = deck + COMPANION_DOT + start + COMPANION_DOT + text_or(game, "game_id", "");
  const std::string quality = text_or(json_member(game, "game_quality"), "classification", "");

  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>Coaching Companion" + std::string(COMPANION_DOT) + "Tovrin</title>\n";
  // The links climb one folder, so the page has to be stored one level below the folder that holds
  // index.html and assets.
  html += "<link rel=\"stylesheet\" href=\"../assets/dashboard.css\">\n</head>\n<body class=\"companion\">\n";
  html += "<main class=\"page\">\n<header class=\"site-header\">\n<div class=\"brand-title\">";
  html += "<p class=\"eyebrow\">Coaching Companion</p><h1>" +
          companion_escape(deck.empty() ? std::string("Unknown deck") : underscores_as_blanks(deck)) + "</h1>";
  html +=
      "<p class=\"subtitle\">" + companion_escape(start + COMPANION_DOT + outcome + " vs " + against) + "</p></div>\n";
  html +=
      "<nav class=\"site-nav\"><a href=\"../index.html\">Coaching Library</a>"
      "<button type=\"button\" data-copy-game-reference data-game-reference=\"" +
      companion_escape(reference) + "\">Copy Game Reference</button></nav>\n";
  html += "<p id=\"game-reference-status\" class=\"status\" aria-live=\"polite\"></p>\n";
  html +=
      "<label id=\"game-reference-fallback\" class=\"reference-fallback\" hidden>Game reference"
      "<input id=\"game-reference-manual\" type=\"text\" readonly value=\"" +
      companion_escape(reference) + "\"></label>\n";
  html += "</header>\n<div class=\"grid\">\n<section class=\"hero span-12\">";
  html += companion_metric("Result", outcome);
  html += companion_metric("Turns", text_or(game, "max_turn", "?"));
  html += companion_metric(
      "Game quality", quality.empty() ? std::string("Not classified") : title_cased(underscores_as_blanks(quality)));
  html += companion_metric("Ending", ending_text(game));
  html += "</section>\n" + highlights(game) + turn_cards(game);

  const Json& snapshots = list_of(json_member(game, "replay"), "snapshots");
  // Without snapshots an empty object stands in, so both life totals read "?" instead of back()
  // being called on an empty list.
  const Json last = snapshots.empty() ? Json::object() : snapshots.back();
  html +=
      "<section class=\"card span-12 final\">\n<h2>Final game summary</h2>\n<p>" +
      companion_escape(outcome + COMPANION_DOT + "You: " + life_text(last, "local") + " life" + COMPANION_DOT +
                       "Opponent: " + life_text(last, "opponent") + " life") +
      "</p>\n<p>" + companion_escape("Ending: " + ending_text(game)) +
      "</p>\n<p class=\"muted\">Unknown information remains unknown; this report does not reconstruct hidden "
      "cards.</p>\n</section>\n</div>\n</main>\n<script src=\"../assets/companion.js\"></script>\n</body>\n</html>\n";
  return html;
}

}  // namespace tovrin
