/*
 * Turns each game's action records into rows that say which interaction happened, from which card
 * and to which objects, and renders those rows as JSON and Markdown. Actions are grouped by turn,
 * and each turn passes through three steps whose order matters: spell casts claim nearby effects,
 * unclaimed effects get their own rows, and then a dense group of removals may add a sweep row.
 * Counts per type are taken from the finished rows, summed over the games and put into the parse
 * summary. One classifier is shared by the games of a run, so its cache carries over from game to
 * game.
 */
#include "analysis/interaction_analysis.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "analysis/card_classification.h"
#include "analysis/combat_analysis.h"
#include "analysis/session_outputs.h"
#include "common/files.h"

namespace tovrin {

namespace {

// How far after a cast (in log lines) an effect still counts as its result.
constexpr long long CORRELATION_WINDOW_LINES = 120;
// Removals within this many lines of each other form one cluster.
constexpr long long WIPE_CLUSTER_LINES = 8;
// Counted over all removals of one turn, including those that carry no line number.
constexpr std::size_t WIPE_CLUSTER_SIZE = 4;
// Removals among one spell's effects that widen a sweeper's row.
constexpr std::size_t MASS_EFFECT_SIZE = 3;

// Doubles as the filter for what counts as an effect: null means the action is none, so a caller
// must test for null before building a label from it. The sweeper classes are never returned here;
// they come from the card's text or from the cluster step.
const char* effect_type(const std::string& action_type) {
  if (action_type == "permanent_destroyed") return "targeted_removal";
  if (action_type == "card_exiled") return "exile";
  if (action_type == "card_returned") return "bounce";
  if (action_type == "permanent_sacrificed") return "sacrifice_effect";
  if (action_type == "damage") return "damage_spell";
  return nullptr;
}

// Only an integer counts as a line. Callers must handle the empty result, because a record without
// a line can be neither correlated nor ordered.
std::optional<long long> line_of(const Json& record) {
  const Json& line = field_of(record, "line");
  if (line.is_number_integer()) return line.get<long long>();
  return std::nullopt;
}

bool is_interaction_removal(const std::string& action_type) {
  return action_type == "card_exiled" || action_type == "permanent_destroyed";
}

// Only null triggers the fallback; an empty string or a zero in the first field is kept.
const Json& first_present(const Json& record, const char* key, const char* fallback) {
  const Json& value = field_of(record, key);
  return value.is_null() ? field_of(record, fallback) : value;
}

// The flag decides which side of the record is named when it holds both an object of its own and a
// target. Rows for unclaimed effects ask for the target first, the other callers for the record's
// own object; either way the other side fills in when the preferred one is null.
Json affected_object(const Json& effect, bool target_first, bool with_amount = true) {
  Json object = Json::object();
  object["instance_id"] = target_first ? first_present(effect, "target_instance_id", "instance_id")
                                       : first_present(effect, "instance_id", "target_instance_id");
  object["card_name"] = target_first ? first_present(effect, "target_name", "card_name")
                                     : first_present(effect, "card_name", "target_name");
  object["action_type"] = field_of(effect, "action_type");
  object["line"] = field_of(effect, "line");
  // The key is written even without an amount, so every affected object has the same five fields.
  object["amount"] = with_amount ? field_of(effect, "amount") : Json(nullptr);
  return object;
}

bool list_contains(const std::vector<std::string>& list, const char* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool classification_holds(const Json& row, const std::string& type) {
  const Json& classes = field_of(row, "classification");
  return classes.is_array() && std::find(classes.begin(), classes.end(), type) != classes.end();
}

// Classifications of card records by Arena id, so that a card cast or
// dealing damage many times is read once.
class Classifier {
 public:
  // Holds a reference, so the card index must outlive the classifier.
  explicit Classifier(const CardIndex& cards) : cards_(cards) {}
  // The key is the id's text, so the number 123 and the string "123" share one entry. The returned
  // reference stays valid while later cards are added, since an unordered_map does not move its
  // elements when it grows.
  const std::vector<std::string>& of(const Json& arena_id) {
    std::string key = arena_id.is_string() ? arena_id.get<std::string>() : arena_id.dump();
    auto found = cache_.find(key);
    if (found != cache_.end()) return found->second;
    return cache_.emplace(std::move(key), classify_card(card_record_of(cards_, arena_id))).first->second;
  }

 private:
  const CardIndex& cards_;
  std::unordered_map<std::string, std::vector<std::string>> cache_;
};

Json interaction_report(const Json& game, Classifier& classifier) {
  // The ordered map makes turns run in ascending order, and actions without a usable turn number
  // fall into turn 0. The pointers refer into the game's own records, so nothing is copied.
  // Because later steps see one turn at a time, an effect in the next turn is never tied to a
  // cast, however close its line is.
  std::map<long long, std::vector<const Json*>> turns;
  const Json& actions = field_of(game, "actions");
  if (actions.is_array()) {
    for (const Json& action : actions) turns[whole_number_or(field_of(action, "turn_number"), 0)].push_back(&action);
  }

  std::vector<Json> rows;
  for (const auto& [turn_number, turn_actions] : turns) {
    // Marks where this turn's rows begin, so that a sweeper row from an earlier turn cannot
    // suppress this turn's cluster row.
    const std::size_t first_row_of_turn = rows.size();
    std::vector<const Json*> casts, effects, removals;
    for (const Json* action : turn_actions) {
      const std::string& type = text_or_empty(field_of(*action, "action_type"));
      if (type == "spell_cast") casts.push_back(action);
      // The lists overlap: a destroyed or exiled permanent is both an effect and a removal, while
      // a bounce, a sacrifice or damage is an effect only.
      if (effect_type(type) != nullptr) effects.push_back(action);
      if (is_interaction_removal(type)) removals.push_back(action);
    }

    for (const Json* cast : casts) {
      const std::vector<std::string>& potential = classifier.of(field_of(*cast, "arena_id"));
      // A card whose text cannot interact gets no row and claims nothing, so effects after it stay
      // open for the next step.
      if (potential.empty()) continue;
      Json affected = Json::array();
      std::size_t removed = 0;
      if (auto cast_line = line_of(*cast)) {
        for (const Json* effect : effects) {
          auto effect_line = line_of(*effect);
          if (!effect_line || *effect_line < *cast_line || *effect_line - *cast_line > CORRELATION_WINDOW_LINES)
            continue;
          affected.push_back(affected_object(*effect, false));
          if (is_interaction_removal(text_or_empty(field_of(*effect, "action_type")))) ++removed;
        }
      }
      // The set drops duplicates and puts the classes in alphabetical order.
      std::set<std::string> classes(potential.begin(), potential.end());
      // Widening needs a sweeper class from the card's text as well as the observed removals. A
      // card classed only as mass_removal with three destroyed permanents also becomes board_wipe;
      // with two it keeps its own class, and three bounces do not count.
      if (removed >= MASS_EFFECT_SIZE &&
          (list_contains(potential, "mass_removal") || list_contains(potential, "board_wipe"))) {
        classes.insert("mass_removal");
        classes.insert("board_wipe");
      }
      // Must be read before the list is moved into the row. A cast without a line, or with no
      // effect in its window, still gets a row, at medium confidence.
      const bool correlated = !affected.empty();
      Json row = Json::object();
      row["turn_number"] = turn_number;
      row["source_card"] = field_of(*cast, "card_name");
      row["source_arena_id"] = field_of(*cast, "arena_id");
      row["source_instance_id"] = field_of(*cast, "instance_id");
      row["controller"] = field_of(*cast, "actor_name");
      row["classification"] = Json(std::vector<std::string>(classes.begin(), classes.end()));
      row["affected_objects"] = std::move(affected);
      row["line"] = field_of(*cast, "line");
      row["confidence"] = correlated ? "high" : "medium";
      row["evidence"] = correlated ? "Card rules text plus nearby observed game events"
                                   : "Card rules text; no affected object could be correlated from the event stream";
      rows.push_back(std::move(row));
    }

    // Effects that no row explains so far stand on their own.
    std::set<long long> explained_lines;
    // Matching is by line number, so an effect sharing a line with a claimed one counts as
    // explained too. The set is complete before the next loop adds rows, so two unclaimed effects
    // on one line each get a row.
    for (const Json& row : rows) {
      for (const Json& object : row["affected_objects"]) {
        if (auto line = line_of(object)) explained_lines.insert(*line);
      }
    }
    for (const Json* effect : effects) {
      auto line = line_of(*effect);
      // An effect without a line can never be shown to be explained, so it goes on to the checks
      // below.
      if (line && explained_lines.count(*line) > 0) continue;
      const std::string& type = text_or_empty(field_of(*effect, "action_type"));
      const bool damage = type == "damage";
      // Combat damage from a creature without a damage phrase is combat,
      // not interaction.
      if (damage && !list_contains(classifier.of(field_of(*effect, "arena_id")), "damage_spell")) continue;
      const Json& evidence = field_of(*effect, "evidence");
      Json row = Json::object();
      row["turn_number"] = turn_number;
      // For damage the record's own card is the source. For the other types no source is known,
      // and the null is printed as "Unresolved source" in the Markdown report.
      row["source_card"] = damage ? field_of(*effect, "card_name") : Json(nullptr);
      row["source_arena_id"] = damage ? field_of(*effect, "arena_id") : Json(nullptr);
      row["source_instance_id"] = damage ? field_of(*effect, "instance_id") : Json(nullptr);
      row["controller"] = field_of(*effect, "actor_name");
      row["classification"] = Json::array({effect_type(type)});
      row["affected_objects"] = Json::array({affected_object(*effect, true)});
      row["line"] = field_of(*effect, "line");
      row["confidence"] = field_of(*effect, "confidence");
      row["evidence"] = evidence.is_string() && !evidence.get_ref<const std::string&>().empty()
                            ? evidence
                            : Json("Observed Arena annotation");
      rows.push_back(std::move(row));
    }

    if (removals.size() >= WIPE_CLUSTER_SIZE) {
      std::optional<long long> lowest, highest;
      for (const Json* removal : removals) {
        if (auto line = line_of(*removal)) {
          lowest = lowest ? std::min(*lowest, *line) : *line;
          highest = highest ? std::max(*highest, *line) : *line;
        }
      }
      // Runs after the cast rows exist, since only those can already hold board_wipe in this turn.
      const bool wipe_row_exists =
          std::any_of(rows.begin() + static_cast<std::ptrdiff_t>(first_row_of_turn), rows.end(),
                      [](const Json& row) { return classification_holds(row, "board_wipe"); });
      // Both bounds are set together, so testing one is enough; when no removal has a line, there
      // is no cluster.
      if (lowest && *highest - *lowest <= WIPE_CLUSTER_LINES && !wipe_row_exists) {
        Json affected = Json::array();
        for (const Json* removal : removals) affected.push_back(affected_object(*removal, false, false));
        Json row = Json::object();
        row["turn_number"] = turn_number;
        row["source_card"] = nullptr;
        row["source_arena_id"] = nullptr;
        row["source_instance_id"] = nullptr;
        row["controller"] = nullptr;
        row["classification"] = Json::array({"mass_removal", "board_wipe"});
        row["affected_objects"] = std::move(affected);
        row["line"] = *lowest;
        row["confidence"] = "medium";
        row["evidence"] =
            "Four or more permanents were destroyed or exiled in a tight log-line cluster; source unresolved";
        rows.push_back(std::move(row));
      }
    }
  }

  Json counts = Json::object();
  // A row counts once under each of its classes, so the counts can add up to more than the number
  // of rows. Types that did not occur are written as 0.
  for (const std::string& type : INTERACTION_TYPES) {
    counts[type] =
        std::count_if(rows.begin(), rows.end(), [&](const Json& row) { return classification_holds(row, type); });
  }
  // Rows without a line go last. Stability keeps rows of equal line in building order, so within a
  // turn a cast precedes an effect, and a cluster row follows the single row of its first removal.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    auto x = line_of(a);
    auto y = line_of(b);
    if (!x || !y) return x.has_value() && !y.has_value();
    return *x < *y;
  });

  Json report = Json::object();
  report["game_id"] = field_of(game, "game_id");
  report["opponent_name"] = field_of(game, "opponent_name");
  report["interaction_events"] = Json(std::move(rows));
  report["interaction_counts"] = std::move(counts);
  return report;
}

// "targeted_removal" -> "Targeted Removal".
std::string type_title(const std::string& type) {
  std::string title;
  bool word_start = true;
  for (char c : type) {
    if (c == '_') {
      title += ' ';
      word_start = true;
    } else {
      // Only ASCII lower-case letters are raised, independent of the locale; any other character
      // is copied and still ends the word start.
      title += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      word_start = false;
    }
  }
  return title;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

}  // namespace

Json analyze_interactions(const Json& action_games, const CardIndex& cards) {
  Json reports = Json::array();
  if (!action_games.is_array()) return reports;
  Classifier classifier(cards);
  for (const Json& game : action_games) reports.push_back(interaction_report(game, classifier));
  return reports;
}

Json analyze_interactions(const std::vector<ActionGame>& action_games, const CardIndex& cards) {
  return analyze_interactions(action_games_json(action_games), cards);
}

Json interaction_totals(const Json& interaction_reports) {
  // Stays empty for an empty or non-list input, whereas one game without any interaction already
  // yields every type with 0.
  Json totals = Json::object();
  if (!interaction_reports.is_array() || interaction_reports.empty()) return totals;
  for (const std::string& type : INTERACTION_TYPES) {
    long long total = 0;
    for (const Json& report : interaction_reports)
      total += whole_number_or(field_of(field_of(report, "interaction_counts"), type), 0);
    totals[type] = total;
  }
  return totals;
}

std::string interaction_report_markdown(const Json& interaction_reports) {
  std::vector<std::string> lines = {"# Removal and Interaction Report", ""};
  std::size_t number = 0;
  for (const Json& report : interaction_reports) {
    lines.push_back("## Game " + std::to_string(++number) + ": `" + detail_text(field_of(report, "game_id")) + "`");
    const std::string& opponent = text_or_empty(field_of(report, "opponent_name"));
    lines.push_back("Opponent: " + (opponent.empty() ? std::string("Unknown") : opponent));
    lines.push_back("");
    const Json& events = field_of(report, "interaction_events");
    if (!events.is_array() || events.empty()) {
      lines.push_back("- No interaction event was confidently reconstructed.");
    } else {
      for (const Json& event : events) {
        const Json& source = field_of(event, "source_card");
        std::vector<std::string> classes, affected;
        for (const Json& type : field_of(event, "classification")) classes.push_back(detail_text(type));
        for (const Json& object : field_of(event, "affected_objects")) {
          const Json& name = field_of(object, "card_name");
          // An object without a name is listed by its instance, such as "object 412", so it does
          // not vanish from the line.
          affected.push_back(name.is_string() && !name.get_ref<const std::string&>().empty()
                                 ? name.get<std::string>()
                                 : "object " + detail_text(field_of(object, "instance_id")));
        }
        // Classes appear here under their raw names, such as mass_removal; only the totals section
        // turns them into titles.
        lines.push_back("- Turn " + detail_text(field_of(event, "turn_number")) + ": **" +
                        (source.is_string() ? source.get<std::string>() : std::string("Unresolved source")) +
                        "** \u2014 " + joined(classes, ", ") + "; affected: " +
                        (affected.empty() ? std::string("affected object unresolved") : joined(affected, ", ")) +
                        ". [" + detail_text(field_of(event, "confidence")) + " confidence]");
      }
    }
    lines.push_back("");
  }
  lines.push_back("## Totals");
  lines.push_back("");
  // With no games the totals are an empty object, and the fallback of 0 below still prints a line
  // for each type.
  const Json totals = interaction_totals(interaction_reports);
  for (const std::string& type : INTERACTION_TYPES) {
    lines.push_back("- " + type_title(type) + ": " + std::to_string(whole_number_or(field_of(totals, type), 0)));
  }
  return joined(lines, "\n") + "\n";
}

Json write_interaction_reports(const Json& interaction_reports, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  write_file(folder / "interaction_analysis.json", report_json(interaction_reports));
  write_file(folder / "INTERACTION_REPORT.md", interaction_report_markdown(interaction_reports));
  return interaction_totals(interaction_reports);
}

void interaction_analysis_stage(ParseContext& context) {
  Json storage;
  Json reports = analyze_interactions(kept_records(context, ACTION_GAMES, storage), context.cards);
  // The reports are written and counted before they are moved into the kept values, and the
  // summary takes its copy of the totals before they are moved as well. Keeping either earlier
  // would leave the later steps with an emptied value.
  Json totals = write_interaction_reports(reports, context.staging / "interaction-analysis");
  context.summary["interaction_events"] = interaction_event_count(reports);
  context.summary["interaction_counts"] = totals;
  context.kept.keep(INTERACTION_REPORTS, std::move(reports));
  context.kept.keep(INTERACTION_TOTALS, std::move(totals));
}

// Counts rows, not classes: a cluster row adds 1 here but 2 across the counts per type, so the two
// summary figures need not agree.
long long interaction_event_count(const Json& interaction_reports) {
  long long count = 0;
  for (const Json& report : interaction_reports) {
    const Json& events = field_of(report, "interaction_events");
    if (events.is_array()) count += static_cast<long long>(events.size());
  }
  return count;
}

}  // namespace tovrin
