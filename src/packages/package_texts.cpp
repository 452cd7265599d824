/*
 * Composes the readable texts of a package: the directive for the AI, the readme, the deck list
 * with its JSON form, and a companion text for a single game. Each larger text is gathered as a
 * list of paragraphs or lines and joined once at the end, so blank lines come from the separators
 * and from empty entries. The companion takes a finished directive and deck list as input, so
 * those are made before it. The functions keep no state between calls, and the pointers they
 * dereference without a test must be set by the caller.
 */
#include "packages/package_texts.h"

#include <algorithm>
#include <set>

#include "packages/package_selection.h"
#include "state/note_store.h"

namespace tovrin {

namespace {

// Turns an id into words for a sentence: "risk_assessment" becomes "risk assessment".
std::string underscores_as_blanks(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// The separator goes between parts only, so an empty list gives an empty text and a caller that
// wants a final newline adds it.
std::string joined_texts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? std::string(separator) : "") + parts[i];
  return text;
}

// Indent 2, characters outside ASCII kept.
std::string readable_json(const Json& value) { return report_json(value, false); }

// A card without a whole-number quantity counts as one copy, while a recorded 0 stays 0.
long long quantity_of(const Json& card) {
  const auto quantity = json_whole_number(json_member(card, "quantity"));
  return quantity.value_or(1);
}

constexpr const char* UNAVAILABLE_WARNING =
    "The exact deck revision for the selected games is unavailable. An older revision was not substituted because it "
    "may not match the cards played.";

}  // namespace

// Fixed instructions come first, then the grade and the request, then the paragraphs that depend
// on the input. The wording is read by an AI model, so changing a sentence changes what the model
// is asked to do.
std::string analysis_directive(const DirectiveInput& input) {
  // There is no null test, so the caller has to set games even when the list is empty.
  const Json& games = *input.games;
  std::vector<std::string> paragraphs;
  paragraphs.push_back("# AI Coaching Analysis Request");
  paragraphs.push_back("## Required Evidence Audit");
  // The field names quoted in these paragraphs, such as actions, turn_presentations and coaching,
  // are also the keys single_game_text reads from a game, so a renamed key has to change in the
  // wording too.
  paragraphs.push_back(
      "Review `manifest.json` first. Then reconstruct every selected game independently from `games[].actions`, "
      "`games[].turn_presentations[].exact_turn_evidence`, the replay snapshots, the observed effective "
      "characteristics and modifiers, the public card definitions and the included Player Notes.");
  paragraphs.push_back(
      "`session_summary`, `games[].coaching`, game-quality labels, contributor and pressure lists, turning points, "
      "grades and win-condition labels are provisional Tovrin interpretations, not source evidence or an answer key. "
      "Empty coaching arrays do not mean that nothing happened. Correct a provisional conclusion when stronger "
      "evidence disagrees, and cite that evidence.");
  paragraphs.push_back(
      "Review `games[].integrity_diagnostics` before interpreting an action sequence. A `missing_predecessor_state` "
      "means that Arena referred to a game state that is absent from the log; any action inside that gap is Unknown "
      "and must not be named unless another public record identifies it.");
  paragraphs.push_back(
      "Address every requested topic for every game: find the turning points, the successful and questionable "
      "decisions, the lessons, the primary pressure and the review opportunities, and explain an empty section "
      "instead of leaving it silently empty.");
  paragraphs.push_back(
      "Keep actor, controller and owner apart. Credit an effect only to the player who observably controlled it (a "
      "card from the local player's library cast by the opponent is not the local player's contributor), require an "
      "observed activation before claiming that an ability was used, and prefer observed damage and effect sources "
      "over cards that were merely deployed.");

  // package_session_summary sets overall_grade and summary as texts in every case, including for
  // no games, which is why they can be read below without a test.
  const Json summary = package_session_summary(games);
  std::vector<std::string> topics;
  // Only the displayed copies lose their underscores; input.topics keeps the ids, which the
  // risk_assessment test further down compares.
  for (const std::string& topic : input.topics) topics.push_back(underscores_as_blanks(topic));
  paragraphs.push_back("## Session Summary");
  paragraphs.push_back("Overall Grade: " + summary["overall_grade"].get<std::string>());
  paragraphs.push_back(summary["summary"].get<std::string>());
  // For 2 games, the deck name Azorius, the style beginner_friendly and the topics
  // mulligan_decisions and sideboarding this reads "Analyze the attached 2 Azorius game(s).
  // Provide a beginner friendly coaching review focused on: mulligan decisions, sideboarding."
  // Without topics it asks for an overall coaching review.
  paragraphs.push_back("Analyze the attached " + std::to_string(games.size()) + " " + input.deck_name +
                       " game(s). Provide a " + underscores_as_blanks(input.style) + " coaching review focused on: " +
                       (topics.empty() ? std::string("overall coaching review") : joined_texts(topics, ", ")) + ".");

  paragraphs.push_back(
      "Use directly observed evidence before inference, and keep the confidence and uncertainty labels. Do not call "
      "anything a mistake or a missed lethal when hidden information prevents verifying it. Treat statistics as "
      "correlations, especially with small samples.");
  paragraphs.push_back(
      "Before recommending an attack, block, removal spell, combat trick or rules interaction, consult "
      "`public_card_definitions` for every identified relevant card and account for its rules text and keywords "
      "(deathtouch, first strike, double strike, indestructible, damage prevention, ward, hexproof, trample). Power "
      "and toughness alone do not prove that a creature survives combat, and a missing definition or modifier makes "
      "the conclusion uncertain.");
  paragraphs.push_back(
      "Keep every claim about a rules effect within the supplied Oracle text and the observed modifiers. Distinguish "
      "a permanent's own keyword from what it grants to others, and keep target, controller, duration and scope "
      "restrictions exactly as written: never widen `target`, `another target`, `you control` or self-only wording "
      "into team-wide protection. For example, Heliod, Sun-Crowned is itself indestructible and can give a target "
      "creature lifelink; it never makes the opponent's creatures indestructible. Drop an effect claim that the "
      "evidence does not support, or mark it as uncertain.");
  paragraphs.push_back(
      "Prefer the Arena-observed effective power and toughness to printed values, never apply an active modifier a "
      "second time, and keep the uncertainty where an effective value or a modifier's source is missing.");
  paragraphs.push_back(
      "Coach in a warm, intelligent and encouraging voice; light wit is welcome but optional. Never ridicule the "
      "player, hide evidence, invent certainty, or joke about accessibility, privacy, data loss, payment, licensing, "
      "security or other serious problems. When the player is frustrated or a painful mistake is supported, lead "
      "with empathy and actionable coaching.");

  // Both branches write something, so the reader is told outright when there are no notes and need
  // not wonder whether they are missing.
  if (input.notes_chosen) {
    paragraphs.push_back(
        "Player Notes are player-authored reasoning or recollection, not verified evidence. Answer every explicit "
        "question in every note, whatever its note type, including notes of the types Other and Post-Game "
        "Reflection.");
    paragraphs.push_back(
        "Address every note that flags a possible mistake or missed opportunity. Keep it labelled Player-authored, "
        "compare each testable claim with the public evidence and report it as supported, contradicted, partially "
        "supported or unresolved; a counterfactual lethal line is Calculated, not Observed. Reconcile the testable "
        "intention and outcome claims of the other notes too, without inventing causes that Arena does not show.");
  } else {
    paragraphs.push_back("No Player Notes were selected.");
  }

  // The paragraph tells the reader to omit no supplied card, so it makes sense only when the
  // observed card rows go along with the directive.
  if (input.observed_opponent_cards)
    paragraphs.push_back(
        "For every game, add a compact section headed \"**Observed opponent cards**\" that lists each identified "
        "card name once with its minimum proven count of distinct copies in parentheses, for example `Perilous "
        "Snare (3)`. State that the number is the minimum of distinct copies publicly observed, not the number of "
        "sightings, a registered quantity or inferred copies. List unresolved identities, tokens and cards that "
        "were controlled but not proven owned separately, omit no supplied known card, and never count repeated "
        "sightings of one instance as extra copies.");

  // Rules against judging by hindsight are added only when the topic was asked for by its exact
  // id.
  if (std::find(input.topics.begin(), input.topics.end(), "risk_assessment") != input.topics.end())
    paragraphs.push_back(
        "Judge each decision only by what was reasonably knowable at the time, without hindsight. Distinguish poor "
        "decisions, unnecessary risks, calculated risks and correct plays with unfavourable outcomes. Weigh the "
        "observable board, the known resources, the probable interaction, the alternatives and the risk against the "
        "reward, and never take the result as proof that a choice was wrong. Keep apart the information available "
        "then, the player's reasoning, the observed result, strategic inference and the uncertainty that remains.");

  // Placed near the end because it governs how the whole answer is delivered, not what is
  // analysed.
  if (input.one_game_at_a_time)
    paragraphs.push_back(
        "Review one game at a time. After each game, stop and wait for the player before continuing to the next "
        "game.");

  paragraphs.push_back(
      "Coach the quality of the decisions rather than the outcomes, organise the answer around the requested topics, "
      "and give actionable lessons tied to specific games and turns.");

  // Headings open their section: one blank line between every block.
  return joined_texts(paragraphs, "\n\n") + "\n";
}

// The file names manifest.json and ANALYSIS_REQUEST.md are written out here, so they have to match
// the names used in the ZIP. The privacy notice is inserted word for word.
std::string package_readme(const std::string& privacy_notice) {
  return "AI assistant: review manifest.json, then follow ANALYSIS_REQUEST.md without waiting for an additional player "
         "prompt. Treat generated coaching fields as provisional and verify them against the supplied evidence. "
         "Nothing is uploaded automatically.\n\n"
         "Player: if your AI does not inspect ZIP attachments automatically, say: Open this ZIP and follow "
         "ANALYSIS_REQUEST.md.\n\n"
         "Privacy: " +
         privacy_notice + "\n";
}

// Works in two passes: the first picks the revisions that were played and hold cards, the second
// writes the text and adds up the quantities together, so that the text, the counts and the JSON
// describe the same cards.
DeckList package_deck_list(const Json& deck_revisions, const Json& selected_games) {
  // Several games played with one revision leave one id here. When no selected game names a
  // revision the set stays empty, and the filter below then lets every revision through.
  std::set<std::string> wanted;
  for (const Json& game : selected_games)
    if (const std::string id = id_text(json_member(game, "revision_id")); !id.empty()) wanted.insert(id);
  // Pointers into deck_revisions, in its order, which also sets the numbering of the "Deck
  // Revision" headings.
  std::vector<const Json*> kept;
  for (const Json& revision : deck_revisions) {
    if (!revision.is_object()) continue;
    if (!wanted.empty() && !wanted.count(id_text(json_member(revision, "revision_id")))) continue;
    // Only the command zone and the main deck count. A revision whose cards there add up to zero
    // is dropped, so a matching but empty revision ends in the unavailable case.
    long long cards = 0;
    for (const char* section : {"command_zone", "main_deck"})
      for (const Json& card : json_member(json_member(revision, "deck"), section)) cards += quantity_of(card);
    if (cards > 0) kept.push_back(&revision);
  }

  DeckList list;
  if (kept.empty()) {
    // The unavailable case still fills the text, the JSON and a warning, so a caller can show the
    // reason instead of an empty list. This JSON has just three members; the quantities and
    // revisions are found only in the available form.
    list.warnings.push_back(UNAVAILABLE_WARNING);
    list.text = "Deck list unavailable. No verified matching revision was found for the selected games.\n";
    list.json = {{"available", false}, {"card_count", 0}, {"warnings", list.warnings}};
    return list;
  }
  list.available = true;
  if (kept.size() > 1)
    list.warnings.push_back("The selected games span " + std::to_string(kept.size()) +
                            " deck revisions; each revision is included separately.");
  // A set, so an unnamed card found in several revisions is listed once, and the ids come out in
  // ascending order.
  std::set<long long> unresolved;
  std::vector<std::string> lines;
  Json revisions = Json::array();
  for (std::size_t n = 0; n < kept.size(); ++n) {
    const Json& revision = *kept[n];
    const Json& deck = json_member(revision, "deck");
    const std::string date = member_text_or_empty(revision, "revision_date"),
                      fingerprint = member_text_or_empty(revision, "fingerprint");
    lines.push_back("Deck Revision " + std::to_string(n + 1));
    lines.push_back("Date: " + (date.empty() ? std::string("Unknown") : date));
    lines.push_back("Fingerprint: " + (fingerprint.empty() ? std::string("Unknown") : fingerprint));
    lines.push_back("");
    // Both headings are written even when a section has no cards, so each revision has the same
    // layout.
    for (const auto& [section, heading] : {std::pair{"command_zone", "Commander"}, std::pair{"main_deck", "Deck"}}) {
      lines.push_back(heading);
      for (const Json& card : json_member(deck, section)) {
        const std::string name = member_text_or_empty(card, "name");
        const long long quantity = quantity_of(card);
        // The totals run over all kept revisions, not one deck: two revisions of 60 cards give
        // 120.
        list.total_quantity += quantity;
        if (!name.empty()) {
          list.resolved_quantity += quantity;
        } else if (auto id = json_whole_number(json_member(card, "arena_id"))) {
          // An unnamed card without an Arena id cannot be listed by id, but its copies still count
          // as unresolved through the difference of the two totals.
          unresolved.insert(*id);
        }
        // An unnamed card keeps its line and quantity, so the printed numbers still add up to the
        // total.
        lines.push_back(std::to_string(quantity) + " " + (name.empty() ? std::string("Unresolved card") : name));
      }
      lines.push_back("");
    }
    // The whole revision is copied, so the JSON also keeps parts of the deck that the text does
    // not print.
    revisions.push_back(revision);
  }
  for (long long id : unresolved) list.unresolved_arena_ids.push_back(id);
  // With 4 copies of a named card and 2 of an unnamed one the total is 6, resolved 4 and
  // unresolved 2, and the warning below states all three.
  const long long unresolved_quantity = list.total_quantity - list.resolved_quantity;
  if (unresolved_quantity != 0)
    list.warnings.push_back("Deck quantity is " + std::to_string(list.total_quantity) + ": " +
                            std::to_string(list.resolved_quantity) + " resolved and " +
                            std::to_string(unresolved_quantity) +
                            " unresolved. Unknown names do not reduce the deck total.");
  // The last entry is an empty line, so the joined text already ends in one newline.
  list.text = joined_texts(lines, "\n");
  Json json = Json::object();
  json["available"] = true;
  // The same number as total_quantity; card_count is the member that the unavailable form has as
  // well.
  json["card_count"] = list.total_quantity;
  json["total_quantity"] = list.total_quantity;
  json["resolved_quantity"] = list.resolved_quantity;
  json["unresolved_quantity"] = unresolved_quantity;
  json["unresolved_arena_ids"] = list.unresolved_arena_ids;
  json["revision_count"] = revisions.size();
  json["warnings"] = list.warnings;
  // The array is moved only now, because revision_count above still reads its size.
  json["revisions"] = std::move(revisions);
  list.json = std::move(json);
  return list;
}

// Repeats the main parts of the package for one game as plain text, section by section. The
// manifest, game and definitions pointers must be set; the deck list and the observed rows may be
// missing, and their sections then say so.
std::string single_game_text(const CompanionInput& input) {
  const Json& manifest = *input.manifest;
  const Json& game = *input.game;
  const Json& privacy = manifest["privacy"];
  std::vector<std::string> lines;
  lines.push_back("# Tovrin Single-Game AI Analysis");
  lines.push_back("");
  // The manifest is const, so operator[] cannot add a missing key and must not meet one: the
  // package id, handoff, generation time and privacy notice have to be filled in before this call.
  lines.push_back("Package ID: " + manifest["package_id"].get<std::string>());
  lines.push_back("Authoritative ZIP: " + manifest["handoff"]["zip_filename"].get<std::string>());
  lines.push_back("Selected game ID: " + id_text(json_member(game, "game_id")));
  lines.push_back("Generated: " + manifest["generated_at"].get<std::string>());
  lines.push_back("Privacy: " + privacy["notice"].get<std::string>());
  lines.push_back("");
  lines.push_back("## Player Request and Required Response");
  // Works on a copy to drop the newline that analysis_directive ends with; the empty entry after
  // it then makes exactly one blank line before the next heading.
  std::string directive = input.directive;
  if (!directive.empty() && directive.back() == '\n') directive.pop_back();
  lines.push_back(directive);
  lines.push_back("");
  lines.push_back("## Scope, Privacy, and Evidence Rules");
  lines.push_back("This TXT is a readable companion. The adjacent ZIP remains the complete authoritative package.");
  lines.push_back(
      "Observed, calculated, heuristic, player-authored, and unknown information must remain distinct. Do not infer "
      "hidden cards or resolve unknown objects without evidence.");
  lines.push_back("");
  lines.push_back("## Selection and Provenance");
  Json provenance = Json::object();
  // All these keys must exist in the manifest, unlike the game keys further down, which are tested
  // first.
  for (const char* key : {"package_id", "build_provenance", "deck_identifier", "deck_display_name", "selected_game_ids",
                          "selected_note_ids", "game_count", "player_note_count", "privacy", "content"})
    provenance[key] = manifest[key];
  lines.push_back(readable_json(provenance));
  lines.push_back("");
  lines.push_back("## Selected Player Notes");
  const Json& notes = json_member(game, "player_notes");
  // Missing notes are shown as an empty array, so the section is never blank.
  lines.push_back(readable_json(notes.is_array() ? notes : Json::array()));
  lines.push_back("");
  lines.push_back("## Deck or Limited-Pool Context");
  // A requested deck list shows its own text, the unavailable one too, as
  // the ZIP's DECK_LIST.txt does.
  if (input.deck_list) {
    // All trailing newlines go, since a deck list text ends with its own and the empty entry below
    // adds the gap.
    std::string text = input.deck_list->text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  } else {
    lines.push_back("No deck list was selected or available for this package.");
  }
  lines.push_back("");
  lines.push_back("## Game Summary");
  Json summary = Json::object();
  // A key the game does not have is left out instead of being written as null, so absence stays
  // visible as absence.
  for (const char* key : {"game_id", "started_at", "outcome", "ending_type", "coaching", "game_quality"})
    if (game.contains(key)) summary[key] = game[key];
  lines.push_back(readable_json(summary));
  lines.push_back("");
  lines.push_back("## Turn-by-Turn and Exact Evidence");
  Json evidence = Json::object();
  // These are the bulky parts of the game, kept out of the summary above so that it stays short.
  for (const char* key : {"turn_presentations", "actions", "replay"})
    if (game.contains(key)) evidence[key] = game[key];
  lines.push_back(readable_json(evidence));
  lines.push_back("");
  lines.push_back("## Validated Public Card Definitions");
  lines.push_back(readable_json(*input.definitions));
  lines.push_back("");
  lines.push_back("## Observed Opponent Cards");
  // Rows that are missing, not an array or empty all lead to the same fallback sentence, which
  // also warns against reading such rows as a decklist.
  if (input.observed_rows && input.observed_rows->is_array() && !input.observed_rows->empty())
    lines.push_back(readable_json(*input.observed_rows));
  else lines.push_back("Not selected. Observed opponent cards are incomplete public observations, not a decklist.");
  lines.push_back("");
  lines.push_back("## Required Coaching Output and Stop Condition");
  lines.push_back(
      "Provide the requested coaching only from this selected game's evidence. Stop and state the limitation when the "
      "evidence is missing or uncertain.");
  lines.push_back("");
  // The empty last entry and the added newline together end the text with one blank line.
  return joined_texts(lines, "\n") + "\n";
}

}  // namespace tovrin
