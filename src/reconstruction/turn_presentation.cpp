/*
 * Turns a game's action records into per-turn presentations and into a Markdown narrative. The
 * presentation path splits the actions by turn, then gives the actions of one turn to
 * summarize_turn_actions for the readable part and to group_exact_turn_evidence for the folded
 * groups, keeping the full list beside both. Attaching stores that result in the game map and
 * detaching takes the same two members out again. The Markdown path builds its text from the
 * game's turns and actions and does not read attached presentations, so neither path has to run
 * before the other. The functions share no state beyond the maps passed to them.
 */
#include "reconstruction/turn_presentation.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>
#include <vector>

#include "common/files.h"
#include "reconstruction/action_records.h"
#include "reconstruction/action_sentences.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/turn_summary.h"

namespace tovrin {

namespace {

// Kinds that may fold into a counted group. An action of any other kind opens a group of its own,
// even right after one with an equal key.
const char* const COLLAPSIBLE_TYPES[] = {"card_drawn", "counter_added", "counter_removed", "characteristics_modified"};

bool collapsible(const std::string& type) {
  return std::find(std::begin(COLLAPSIBLE_TYPES), std::end(COLLAPSIBLE_TYPES), type) != std::end(COLLAPSIBLE_TYPES);
}

// Characteristic observations fold regardless of whose permanent they
// describe; every other collapsible kind only with the same actor, cards
// and detail.
Json equivalence_key(const Json& action) {
  const std::string type = action_text(action, "action_type");
  // The values are compared in this order as one array, so two actions match when every listed
  // field is equal. Sequence and line are left out on purpose of the comparison, since they differ
  // between otherwise equal actions.
  std::vector<const char*> fields;
  if (type == "characteristics_modified") {
    fields = {"action_type", "phase", "step", "confidence", "evidence"};
  } else {
    fields = {"action_type", "actor_name", "instance_id", "target_instance_id", "detail", "phase",
              "step",        "confidence", "evidence"};
  }
  Json key = Json::array();
  for (const char* field : fields) key.push_back(action_field(action, field));
  return key;
}

std::string underscores_as_spaces(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// An empty name counts as no name, so the summary gets nullopt instead of a blank player.
std::optional<std::string> player_name_of(const Json& game) {
  const Json& name = action_field(game, "player_name");
  if (name.is_string() && !name.get_ref<const std::string&>().empty()) return name.get<std::string>();
  return std::nullopt;
}

bool is_whole_number(const Json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

// The fallback replaces null and empty text; any other value, a number included, goes through
// report_text.
std::string text_or(const Json& value, const std::string& fallback) {
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return fallback;
  return report_text(value);
}

}  // namespace

// Works in one pass and compares an action with the one directly before it, so equal actions fold
// when they are neighbours. Three equal card_drawn actions with sequences 4, 5 and 6 become one
// group with count 3, sequence_start 4, sequence_end 6 and three evidence references. Input that
// is no array gives an empty array.
Json group_exact_turn_evidence(const Json& actions) {
  Json groups = Json::array();
  Json previous_key;
  if (actions.is_array()) {
    for (const Json& action : actions) {
      const std::string type = action_text(action, "action_type");
      Json key = equivalence_key(action);
      if (!groups.empty() && collapsible(type) && key == previous_key) {
        Json& group = groups.back();
        group["count"] = group["count"].get<long long>() + 1;
        group["sequence_end"] = action_field(action, "sequence");
        group["evidence_references"].push_back(evidence_reference(action));
        continue;
      }
      Json group = Json::object();
      group["action_type"] = action_field(action, "action_type");
      group["count"] = 1;
      group["sequence_start"] = action_field(action, "sequence");
      group["sequence_end"] = action_field(action, "sequence");
      group["summary"] = action_sentence(action);
      group["evidence_references"] = Json::array({evidence_reference(action)});
      groups.push_back(std::move(group));
      // The key is replaced for non-collapsible actions too, which ends a run: a draw, a damage
      // action and an equal draw give three groups.
      previous_key = std::move(key);
    }
  }
  // Counts are final only after the pass, so the summaries of folded groups are rewritten here. A
  // group of one keeps its action's sentence; three card_drawn actions read "3 equivalent card
  // drawn events are retained below."
  for (Json& group : groups) {
    const long long count = group["count"].get<long long>();
    if (count < 2) continue;
    const std::string type = group["action_type"].is_string() ? group["action_type"].get<std::string>() : "";
    group["summary"] =
        type == "characteristics_modified"
            ? std::to_string(count) + " characteristic observations are retained below."
            : std::to_string(count) + " equivalent " + underscores_as_spaces(type) + " events are retained below.";
  }
  return groups;
}

Json build_turn_presentations(const Json& actions, const std::optional<std::string>& player_name) {
  // Turns in the order of their first actions; "Unknown" gathers every
  // action without a whole-number turn.  Each action is copied once, into
  // its turn's evidence.
  std::vector<std::pair<Json, Json>> turns;
  for (const Json* ordered : actions_by_sequence(actions)) {
    const Json& action = *ordered;
    const Json& number = action_field(action, "turn_number");
    Json turn = is_whole_number(number) ? number : Json("Unknown");
    // A linear search over a vector keeps the turns in order of first appearance, which a sorted
    // map would not.
    auto found = std::find_if(turns.begin(), turns.end(), [&](const auto& entry) { return entry.first == turn; });
    if (found == turns.end()) {
      turns.emplace_back(std::move(turn), Json::array());
      found = std::prev(turns.end());
    }
    found->second.push_back(action);
  }
  Json presentations = Json::array();
  for (auto& [turn, turn_actions] : turns) {
    // The summary and the groups are both made from turn_actions before the list is moved into the
    // presentation below; after that move it must not be read.
    Json summary = summarize_turn_actions(turn_actions, player_name);
    Json groups = group_exact_turn_evidence(turn_actions);
    Json presentation = Json::object();
    presentation["turn_number"] = std::move(turn);
    presentation["readable_turn_summary"] = std::move(summary);
    presentation["exact_turn_evidence"] = std::move(turn_actions);
    presentation["exact_turn_evidence_groups"] = std::move(groups);
    presentations.push_back(std::move(presentation));
  }
  return presentations;
}

Json& attach_turn_presentations(Json& game) {
  if (!game.is_object()) return game;
  const Json& actions = action_field(game, "actions");
  // `actions` refers into `game`, so the presentations are finished before new members are set,
  // which could move the stored values.
  Json presentations = build_turn_presentations(actions.is_array() ? actions : Json::array(), player_name_of(game));
  game["turn_presentation_schema"] = TURN_PRESENTATION_SCHEMA;
  game["turn_presentations"] = std::move(presentations);
  return game;
}

// Erasing a key that is absent does nothing, so a game without presentations passes through
// unchanged.
void detach_turn_presentations(Json& game) {
  if (!game.is_object()) return;
  game.erase("turn_presentations");
  game.erase("turn_presentation_schema");
}

std::string turn_by_turn_markdown(const Json& game, int game_number) {
  const std::optional<std::string> player_name = player_name_of(game);
  std::vector<std::string> lines = {
      "# Turn-by-Turn Reconstruction \u2014 Game " + std::to_string(game_number),
      "",
      "**Game:** `" + report_text(action_field(game, "game_id")) + "`  ",
      "**Players:** " + report_text(action_field(game, "player_name")) + " vs. " +
          report_text(action_field(game, "opponent_name")) + "  ",
      "**Result:** " + report_text(action_field(game, "winner_name")) + " defeated " +
          report_text(action_field(game, "loser_name")) + "  ",
      "**Confidence key:** high = explicit Arena field; medium = reliable inference from Arena enum or state "
      "transition.",
      ""};
  const Json& turns = action_field(game, "turns");
  for (const Json& turn : turns.is_array() ? turns : Json::array()) {
    // The summary takes a JSON array, so the turn's actions are copied into one. This array also
    // has to outlive `steps` below, which keeps pointers into it.
    Json actions = Json::array();
    for (const Json* action : turn_actions(game, turn)) actions.push_back(*action);
    lines.push_back("## Turn " + report_text(action_field(turn, "turn_number")) + " \u2014 " +
                    text_or(action_field(turn, "active_player"), "Unknown active player"));
    lines.push_back("");
    lines.push_back("### Readable Turn Summary");
    lines.push_back("");
    for (const Json& item : summarize_turn_actions(actions, player_name)) {
      std::string line = "- " + report_text(action_field(item, "text"));
      std::vector<std::string> sequences;
      // References without a sequence are skipped. Sequences 4 and 5 end the line with "
      // _(sequence 4, sequence 5)_"; with none left, no brackets are written.
      for (const Json& reference : action_field(item, "evidence_references")) {
        const Json& sequence = action_field(reference, "sequence");
        if (!sequence.is_null()) sequences.push_back("sequence " + report_text(sequence));
      }
      if (!sequences.empty()) {
        line += " _(";
        for (std::size_t i = 0; i < sequences.size(); ++i) line += (i ? ", " : "") + sequences[i];
        line += ")_";
      }
      lines.push_back(std::move(line));
    }
    lines.push_back("");
    lines.push_back("### Exact Turn Evidence");
    lines.push_back("");
    if (actions.empty()) lines.push_back("- No observable actions were exposed in the log.");
    // Every action of a phase and step under one heading, even when other
    // steps came between (a rollback can revisit a step).
    std::vector<std::pair<Json, std::vector<const Json*>>> steps;
    for (const Json& action : actions) {
      // Grouping goes by the two labels, not by the raw phase and step values, so actions whose
      // labels are equal share a heading.
      Json pair = Json::array({action_field(action, "phase_label"), action_field(action, "step_label")});
      auto found = std::find_if(steps.begin(), steps.end(), [&](const auto& entry) { return entry.first == pair; });
      if (found == steps.end()) {
        steps.emplace_back(std::move(pair), std::vector<const Json*>{});
        found = std::prev(steps.end());
      }
      found->second.push_back(&action);
    }
    for (const auto& [pair, step_actions] : steps) {
      // A missing phase label still gets a heading, while a missing or empty step label just
      // leaves out the dash and the second part.
      std::string heading = "### " + text_or(pair[0], "Unknown phase");
      if (!text_or(pair[1], "").empty()) heading += " \u2014 " + report_text(pair[1]);
      lines.push_back(std::move(heading));
      for (const Json* action : step_actions) {
        // High confidence is the unmarked case; "medium" adds " **[medium confidence]**" after the
        // sentence.
        const Json& confidence = action_field(*action, "confidence");
        const std::string marker =
            confidence == "high" ? std::string() : " **[" + report_text(confidence) + " confidence]**";
        lines.push_back("- " + action_sentence(*action) + marker + " _(log line " +
                        report_text(action_field(*action, "line")) + ")_");
      }
      lines.push_back("");
    }
  }
  // Lines are joined with the end between them, then trailing white space is cut and one end is
  // added, so the blank lines after the last section do not pile up at the end of the text.
  const std::string end = REPORT_TEXT_LINE_END;
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? end : "") + lines[i];
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text + end;
}

void write_turn_by_turn_report(const Json& game, int game_number, const std::filesystem::path& folder) {
  write_file(folder / ("GAME_" + std::to_string(game_number) + "_TURN_BY_TURN.md"),
             turn_by_turn_markdown(game, game_number));
}

void write_turn_by_turn_reports(const Json& action_games, const std::filesystem::path& folder, int narrative_count) {
  // The folder is created even when there turns out to be no game to write.
  std::filesystem::create_directories(folder);
  if (!action_games.is_array()) return;
  // Both limits apply: with a narrative_count of 2 and one game, just GAME_1 is written. n starts
  // at 1 for the file name, hence the index n - 1.
  for (int n = 1; n <= narrative_count && static_cast<std::size_t>(n) <= action_games.size(); ++n) {
    write_turn_by_turn_report(action_games[static_cast<std::size_t>(n - 1)], n, folder);
  }
}

}  // namespace tovrin
