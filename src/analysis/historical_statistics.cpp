/*
 * Turns the tracked, completed games of the database into a JSON report for each deck and for all
 * decks together. Reading comes first: two queries fill a vector of compact game rows whose texts
 * live in one shared store, and flag the low-information concessions. The rows are then grouped by
 * deck identifier, and every later step works on lists of pointers into that vector, so both the
 * vector and the store have to stay put until the report is built. The report holds plain JSON,
 * from which the Markdown, the files per deck and the combined index are written without touching
 * the database again.
 */
#include "analysis/historical_statistics.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/statistics_records.h"
#include "common/files.h"
#include "state/deck_folders.h"
#include "state/game_database.h"
#include "state/sqlite.h"

namespace tovrin {
namespace fs = std::filesystem;
namespace {

// The column order is a contract with read_games, which fetches by position: a column added in the
// middle shifts the later indexes. A game without its deck or import row drops out, while a
// missing assignment, revision or profile only leaves those columns null. Column 15 is the deck's
// own fingerprint and column 16 that of the assigned revision.
const std::string SELECTED_GAMES = R"(
SELECT g.game_pk, g.started_at, i.imported_at, g.opponent_name, g.outcome, g.event_id, g.format,
       g.local_went_first, g.local_mulligans, g.ending_type, g.local_commander, g.opponent_commander,
       g.max_turn, g.arena_profile_id, d.identifier, d.fingerprint, r.fingerprint, p.friendly_label
FROM games g
JOIN decks d ON d.deck_id = g.deck_id
JOIN imports i ON i.import_id = g.import_id
LEFT JOIN game_deck_assignments a ON a.game_pk = g.game_pk
LEFT JOIN deck_revisions r ON r.revision_id = a.revision_id
LEFT JOIN arena_profiles p ON p.profile_id = g.arena_profile_id
WHERE g.analysis_mode = 'tracked' AND )" +
                                   completed_game_condition() + R"(
ORDER BY COALESCE(g.started_at, i.imported_at), g.game_pk)";

// Early concessions with no attack and no life change say nothing about a
// matchup: the opponent left before the decks met.
const std::string LOW_INFORMATION_CONCESSIONS = R"(
SELECT g.game_pk FROM games g
WHERE g.analysis_mode = 'tracked' AND )" + completed_game_condition() +
                                                R"(
  AND lower(COALESCE(g.ending_type, '')) LIKE '%concession%' AND COALESCE(g.max_turn, 0) <= 8
  AND NOT EXISTS (SELECT 1 FROM card_actions c WHERE c.game_pk = g.game_pk
                  AND c.action_type IN ('attacker_declared', 'life_change')))";

const char* const UNCERTAINTIES[] = {
    "Win-rate comparisons are descriptive correlations, not proof that a mulligan, play/draw status, matchup, or "
    "deck revision caused the result.",
    "Best and worst matchups require at least two games and remain unstable at small sample sizes.",
    "Older database rows imported before Version 0.5 may lack play/draw, mulligan, format, commander, or "
    "game-length fields until rebuilt from their source logs.",
};

// The texts that the games repeat (decks, fingerprints, profile labels,
// opponents, events, formats, commanders, dates), each held once: with a
// long history most games share them, so a game holds their numbers only
// (some 150 bytes a game, against the 1.8 KB of its texts held whole).
class SharedTexts {
 public:
  using Id = std::uint32_t;

  // Returns the number of a text, storing it on first sight. The first text gets 1, because slot 0
  // is taken by the absent entry, and adding the same text again returns 1. An empty string is a
  // text with its own number, distinct from an absent one. The map key is a copy, so the argument
  // can still be moved into the deque afterwards.
  Id add(std::optional<std::string> text) {
    if (!text) return ABSENT;
    const auto [found, added] = ids_.try_emplace(*text, static_cast<Id>(texts_.size()));
    if (added) texts_.push_back(std::move(text));
    return found->second;
  }
  // A deque keeps every text where it is while more are added.
  const std::optional<std::string>& operator[](Id id) const { return texts_[id]; }

 private:
  // Must stay the index of the empty entry that the deque starts with. Game's numbers default to 0
  // as well, so a field that was never filled reads as absent.
  static constexpr Id ABSENT = 0;
  std::deque<std::optional<std::string>> texts_{std::nullopt};
  std::unordered_map<std::string, Id> ids_;
};

// One selected game: what the statistics read of it, its texts by number.
struct Game {
  using Id = SharedTexts::Id;
  // Borrowed, not owned: the store has to outlive the game, and the accessors below need this set.
  const SharedTexts* texts = nullptr;
  std::int64_t game_pk = 0;
  std::optional<std::int64_t> sort_time;
  // Optional so that "not recorded" stays apart from a recorded 0, such as no mulligans or going
  // second.
  std::optional<std::int64_t> local_went_first, local_mulligans, max_turn, arena_profile_id;
  Id opponent_name_id = 0, outcome_id = 0, event_text_id = 0, format_id = 0;
  Id local_commander_id = 0, opponent_commander_id = 0, profile_label_id = 0, revision_fingerprint_id = 0;
  Id base_deck_identifier_id = 0, deck_fingerprint_id = 0, deck_identifier_id = 0;
  // The date shown for the game (of its start, else of its import) and the
  // day of its import.
  Id shown_date_id = 0, import_day_id = 0;
  bool low_information = false;

  const std::optional<std::string>& opponent_name() const { return (*texts)[opponent_name_id]; }
  const std::optional<std::string>& outcome() const { return (*texts)[outcome_id]; }
  const std::optional<std::string>& event_id() const { return (*texts)[event_text_id]; }
  const std::optional<std::string>& format() const { return (*texts)[format_id]; }
  const std::optional<std::string>& local_commander() const { return (*texts)[local_commander_id]; }
  const std::optional<std::string>& opponent_commander() const { return (*texts)[opponent_commander_id]; }
  const std::optional<std::string>& profile_label() const { return (*texts)[profile_label_id]; }
  const std::optional<std::string>& revision_fingerprint() const { return (*texts)[revision_fingerprint_id]; }
  // Never absent: the selection joins the deck.
  const std::string& base_deck_identifier() const { return *(*texts)[base_deck_identifier_id]; }
  // The accessors that return a plain string dereference without a check. They rely on read_games
  // always adding a real string for these fields, even if it is empty.
  const std::string& deck_fingerprint() const { return *(*texts)[deck_fingerprint_id]; }
  const std::string& deck_identifier() const { return *(*texts)[deck_identifier_id]; }
  const std::string& shown_date() const { return *(*texts)[shown_date_id]; }
  const std::string& import_day() const { return *(*texts)[import_day_id]; }
};

using Games = std::vector<const Game*>;

// An empty optional compares less than any value, so games without a readable time come first. The
// key settles equal times, which makes the order the same on every run.
bool chronologically_before(const Game* a, const Game* b) {
  if (a->sort_time != b->sort_time) return a->sort_time < b->sort_time;
  return a->game_pk < b->game_pk;
}

// Sorts its own copy of the pointer list, leaving the caller's list in the order it had.
Games chronological(Games games) {
  std::stable_sort(games.begin(), games.end(), chronologically_before);
  return games;
}

Record record_of(const Games& games) {
  Record record;
  for (const Game* game : games) record.add(game->outcome());
  return record;
}

// Any name not tested here falls through to the format, so a new column needs its own branch.
const std::optional<std::string>& column_of(const Game& game, std::string_view column) {
  if (column == "opponent_commander") return game.opponent_commander();
  if (column == "opponent_name") return game.opponent_name();
  if (column == "event_id") return game.event_id();
  return game.format();
}

// Bucket rows by one column: largest groups first, then by the value.
Json bucket_rows(const Games& games, std::string_view column) {
  // The map yields the groups sorted by value, and the stable sort by size keeps that order among
  // equals: groups B with 3 games, C with 5 and A with 3 come out as C, A, B.
  std::map<std::string, Record> groups;
  for (const Game* game : games) {
    const auto& value = column_of(*game, column);
    // Absent and empty values share one "Unknown" group.
    groups[value && !value->empty() ? *value : "Unknown"].add(game->outcome());
  }
  std::vector<std::pair<std::string, Record>> rows(groups.begin(), groups.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second.games > b.second.games; });
  Json list = Json::array();
  for (const auto& [value, record] : rows) {
    Json row = Json::object();
    row[std::string(column)] = value;
    record.append_to(row);
    list.push_back(std::move(row));
  }
  return list;
}

// A single game with a known opposing commander switches the whole list to commanders, and the
// games without one then fall under "Unknown". The choice is made for each list of games, so a
// deck version may be keyed by opponent name while its deck is keyed by commander.
Json matchup_rows(const Games& games) {
  const bool by_commander = std::any_of(games.begin(), games.end(), [](const Game* game) {
    return game->opponent_commander() && !game->opponent_commander()->empty();
  });
  return bucket_rows(games, by_commander ? "opponent_commander" : "opponent_name");
}

// Takes the first and last game as the ends of the range, so the list has to be in chronological
// order already.
Json date_range(const Games& chronological_games) {
  if (chronological_games.empty()) return Json::array({"Unknown", "Unknown"});
  return Json::array({chronological_games.front()->shown_date(), chronological_games.back()->shown_date()});
}

// Compares the earlier half of the games with the later half, then splits the same games by
// mulligans, by play or draw, and into two warning signals. It sorts for itself, so the caller may
// pass the games in any order.
Json improvement_record(const Games& games) {
  const Games ordered = chronological(games);
  // Half the games, rounded down, but at least one and never more than there are: 5 games split
  // into 2 and 3, a single game into 1 and 0, and no games into 0 and 0.
  const std::size_t earlier_count = std::min(ordered.size(), std::max<std::size_t>(1, ordered.size() / 2));
  const Games earlier(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(earlier_count));
  const Games recent(ordered.begin() + static_cast<std::ptrdiff_t>(earlier_count), ordered.end());
  const Record first = record_of(earlier), second = record_of(recent);

  Json improvement = Json::object();
  Json periods = Json::object();
  periods["first_period"] = first.to_json();
  periods["second_period"] = second.to_json();
  improvement["period_comparison"] = std::move(periods);

  Games known, mulliganed, kept, on_play, on_draw, multiple, early_losses;
  for (const Game* game : ordered) {
    // Only games with a recorded mulligan count enter this comparison, so the mulliganed and kept
    // games add up to known_games.
    if (game->local_mulligans) {
      known.push_back(game);
      (*game->local_mulligans >= 1 ? mulliganed : kept).push_back(game);
    }
    // An absent value equals neither 1 nor 0, so a game with an unknown starting player counts on
    // neither side.
    if (game->local_went_first == 1) on_play.push_back(game);
    if (game->local_went_first == 0) on_draw.push_back(game);
    if (game->local_mulligans.value_or(0) >= 2) multiple.push_back(game);
    // A loss without a recorded length is left out, since it can't be shown to have ended by turn
    // 5.
    if (game->outcome() == "loss" && game->max_turn && *game->max_turn <= 5) early_losses.push_back(game);
  }
  Json mulligans = Json::object();
  mulligans["known_games"] = known.size();
  mulligans["mulliganed"] = record_of(mulliganed).to_json();
  mulligans["kept_seven"] = record_of(kept).to_json();
  improvement["mulligan_decisions"] = std::move(mulligans);
  Json play_draw = Json::object();
  play_draw["on_play"] = record_of(on_play).to_json();
  play_draw["on_draw"] = record_of(on_draw).to_json();
  improvement["play_draw"] = std::move(play_draw);

  Json observations = Json::array();
  const Json first_rate = rate_json(first.wins, first.games), second_rate = rate_json(second.wins, second.games);
  // Both periods need a rate before they can be compared. With a single game the later period is
  // empty, and the list of observations stays empty too.
  if (!first_rate.is_null() && !second_rate.is_null()) {
    // The later rate is passed first, so that a positive change reads as "Improved" below.
    const Json change = rate_difference(second_rate, first_rate);
    Json observation = Json::object();
    observation["type"] = "win_rate_change";
    observation["direct_observation"] = "Earlier games win rate " + percent_text(first_rate.get<double>()) + " (" +
                                        std::to_string(first.games) + " games); more-recent games win rate " +
                                        percent_text(second_rate.get<double>()) + " (" + std::to_string(second.games) +
                                        " games).";
    observation["change"] = change;
    const double delta = change.get<double>();
    observation["interpretation"] = delta > 0 ? "Improved" : delta < 0 ? "Declined" : "Unchanged";
    Json sizes = Json::object();
    sizes["first_period"] = first.games;
    sizes["second_period"] = second.games;
    observation["sample_sizes"] = std::move(sizes);
    Json labels = Json::object();
    labels["first_period"] = "Earlier games";
    labels["second_period"] = "More-recent games";
    observation["display_labels"] = std::move(labels);
    Json ranges = Json::object();
    ranges["earlier_games"] = date_range(earlier);
    ranges["more_recent_games"] = date_range(recent);
    observation["date_ranges"] = std::move(ranges);
    observations.push_back(std::move(observation));
  }
  improvement["observations"] = std::move(observations);

  // The signals point at games worth a look; a list without matching games adds no entry, so the
  // array may be empty.
  Json signals = Json::array();
  if (!multiple.empty()) {
    Json signal = Json::object();
    signal["signal"] = "multiple_mulligans";
    signal["games"] = multiple.size();
    signal["record"] = record_of(multiple).to_json();
    signal["label"] = "risk_pattern";
    signal["note"] = "Correlation only; the log does not reveal whether the mulligan decisions were mistakes.";
    signals.push_back(std::move(signal));
  }
  if (!early_losses.empty()) {
    Json signal = Json::object();
    signal["signal"] = "early_losses";
    signal["games"] = early_losses.size();
    signal["label"] = "review_candidate";
    signal["note"] = "Review opening hand and early sequencing; this is not automatically classified as a mistake.";
    signals.push_back(std::move(signal));
  }
  improvement["common_mistake_signals"] = std::move(signals);
  return improvement;
}

// Counts back from the end, so the list must be chronological. A deck with 7 games has the same
// record under all three keys.
Json recent_records(const Games& ordered) {
  Json recent = Json::object();
  // The keys built from these counts are read by name in historical_markdown, so a change here
  // needs one there.
  for (const std::size_t count : {10u, 20u, 50u}) {
    const std::size_t taken = std::min(count, ordered.size());
    recent["last_" + std::to_string(count)] =
        record_of(Games(ordered.end() - static_cast<std::ptrdiff_t>(taken), ordered.end())).to_json();
  }
  return recent;
}

// Groups by the day of import, not the day of play: games from several evenings imported together
// make one point. The map sorts the days as text, which for dates written year first is also their
// time order.
Json win_rate_trend(const Games& games) {
  std::map<std::string, Record> days;
  for (const Game* game : games) days[game->import_day()].add(game->outcome());
  Json trend = Json::array();
  for (const auto& [day, record] : days) {
    Json point = Json::object();
    point["date"] = day;
    record.append_to(point);
    trend.push_back(std::move(point));
  }
  return trend;
}

// Counts games for each commander on both sides. Absent and empty names are counted together as
// "None", so each side's counts add up to the number of games.
Json commander_counts(const Games& games) {
  Json local = Json::object(), opponent = Json::object();
  auto count = [](Json& map, const std::optional<std::string>& name) {
    const std::string key = name && !name->empty() ? *name : "None";
    // value() returns 0 for a name not seen yet, so its first game makes the count 1.
    map[key] = map.value(key, 0) + 1;
  };
  for (const Game* game : games) {
    count(local, game->local_commander());
    count(opponent, game->opponent_commander());
  }
  Json commanders = Json::object();
  commanders["local"] = std::move(local);
  commanders["opponent"] = std::move(opponent);
  return commanders;
}

// Splits a deck's games by the list they were played with and numbers the versions from the oldest
// first game. The numbers are positions worked out anew for each report, so importing an older
// game can renumber the versions; the fingerprint is what identifies one.
Json deck_versions(const Games& games) {
  // Groups in selection order first, then ordered by their earliest game;
  // the stable sort keeps equal starts in order of first appearance.
  std::vector<std::pair<std::string, Games>> groups;
  for (const Game* game : games) {
    // The assigned revision is preferred, then the deck's own fingerprint. Games with neither are
    // gathered in a single "unknown" version.
    const std::string fingerprint = game->revision_fingerprint() && !game->revision_fingerprint()->empty()
                                        ? *game->revision_fingerprint()
                                    : !game->deck_fingerprint().empty() ? game->deck_fingerprint()
                                                                        : "unknown";
    auto found =
        std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group.first == fingerprint; });
    if (found == groups.end()) {
      groups.emplace_back(fingerprint, Games{});
      found = groups.end() - 1;
    }
    found->second.push_back(game);
  }
  // Each group is sorted before the groups are compared, because the comparison takes the front
  // game as the earliest. front() is valid as a group is created only when a game is about to go
  // into it.
  for (auto& group : groups) group.second = chronological(std::move(group.second));
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    return a.second.front()->sort_time < b.second.front()->sort_time;
  });

  Json fingerprints = Json::array(), versions = Json::array();
  int number = 0;
  for (const auto& [fingerprint, version_games] : groups) {
    Json version = Json::object();
    version["number"] = ++number;
    version["fingerprint"] = fingerprint;
    version["label"] = "Version " + std::to_string(number);
    version["date_range"] = date_range(version_games);
    record_of(version_games).append_to(version);
    version["matchup_history"] = matchup_rows(version_games);
    version["player_improvement"] = improvement_record(version_games);
    fingerprints.push_back(fingerprint);
    versions.push_back(std::move(version));
  }
  Json result = Json::object();
  result["count"] = versions.size();
  result["fingerprints"] = std::move(fingerprints);
  result["versions"] = std::move(versions);
  return result;
}

// Best and worst among rows of at least two games; the first row wins a tie.
Json extreme_matchup(const Json& rows, bool best) {
  // The comparison is strict and the rows arrive largest group first, so of two matchups with
  // equal rates the one with more games is chosen. If only one row has two games or more, it is
  // both best and worst; if none has, the result is null.
  const Json* chosen = nullptr;
  for (const Json& row : rows) {
    // This also keeps rows without games away from the numeric read of the rate below.
    if (row["games"].get<std::int64_t>() < 2) continue;
    const double rate = row["win_rate"].get<double>();
    if (chosen == nullptr ||
        (best ? rate > (*chosen)["win_rate"].get<double>() : rate < (*chosen)["win_rate"].get<double>())) {
      chosen = &row;
    }
  }
  return chosen != nullptr ? *chosen : Json(nullptr);
}

// Builds the report entry of one deck. The list must not be empty, since the identifier and
// profile fields are taken from its first game.
Json deck_history(const std::string& identifier, const Games& games) {
  const Game& first = *games.front();
  const Games ordered = chronological(games);
  Games strategic;
  // The low-information concessions are left out of this list, which feeds the deck's matchup rows
  // and its best and worst matchup. The overall record, recent records and trend use all games, so
  // the matchup counts can add up to less than the overall count.
  for (const Game* game : games) {
    if (!game->low_information) strategic.push_back(game);
  }

  Json matchups = matchup_rows(strategic);
  Json exclusions = Json::object();
  exclusions["low_information_concessions"] = games.size() - strategic.size();
  exclusions["session_record_policy"] = "Retained in factual wins/losses; excluded from matchup attribution.";

  Json history = Json::object();
  history["deck_identifier"] = identifier;
  history["base_deck_identifier"] = first.base_deck_identifier();
  history["arena_profile_id"] = optional_json(first.arena_profile_id);
  history["arena_profile_label"] = optional_json(first.profile_label());
  history["overall"] = record_of(games).to_json();
  history["recent"] = recent_records(ordered);
  history["win_rate_trend"] = win_rate_trend(games);
  // Both are picked before the next line moves the rows into the history.
  Json best = extreme_matchup(matchups, true), worst = extreme_matchup(matchups, false);
  history["matchup_history"] = std::move(matchups);
  history["strategic_exclusions"] = std::move(exclusions);
  history["best_matchup"] = std::move(best);
  history["worst_matchup"] = std::move(worst);
  history["event_history"] = bucket_rows(games, "event_id");
  history["format_history"] = bucket_rows(games, "format");
  history["opponents"] = bucket_rows(games, "opponent_name");
  history["commanders"] = commander_counts(games);
  history["deck_versions"] = deck_versions(games);
  history["player_improvement"] = improvement_record(games);
  return history;
}

// The selected games, in selection order, their texts in `texts`.
std::vector<Game> read_games(const fs::path& database_path, SharedTexts& texts) {
  Database db = Database::open_read_only(database_path);
  const bool separated = profiles_separated(db);
  std::vector<Game> games;
  Statement query = db.prepare(SELECTED_GAMES);
  while (query.step()) {
    // The reference holds only for this pass, because the next emplace_back may move the vector's
    // elements.
    Game& game = games.emplace_back();
    game.texts = &texts;
    game.game_pk = query.column_int64(0);
    const std::optional<std::string> started_at = query.column_optional_text(1);
    const std::optional<std::string> imported_at = query.column_optional_text(2);
    game.opponent_name_id = texts.add(query.column_optional_text(3));
    game.outcome_id = texts.add(query.column_optional_text(4));
    game.event_text_id = texts.add(query.column_optional_text(5));
    game.format_id = texts.add(query.column_optional_text(6));
    game.local_went_first = query.column_optional_int64(7);
    game.local_mulligans = query.column_optional_int64(8);
    game.local_commander_id = texts.add(query.column_optional_text(10));
    game.opponent_commander_id = texts.add(query.column_optional_text(11));
    // SQLite can store another type in a column than the one declared. Only a true integer is
    // taken; null or text leaves the length absent.
    if (query.column_type(12) == SqliteType::integer) game.max_turn = query.column_int64(12);
    game.arena_profile_id = query.column_optional_int64(13);
    std::string base_identifier = query.column_text(14);
    // The scoped identifier is what the report groups by, so with separated profiles the same deck
    // can have an entry for each profile. It is worked out before the base identifier is moved
    // away in the next statement.
    game.deck_identifier_id = texts.add(scoped_deck_identifier(game.arena_profile_id, base_identifier, separated));
    game.base_deck_identifier_id = texts.add(std::move(base_identifier));
    game.deck_fingerprint_id = texts.add(query.column_text(15));
    game.revision_fingerprint_id = texts.add(query.column_optional_text(16));
    game.profile_label_id = texts.add(query.column_optional_text(17));
    // One text, drawn from the start and import times, supplies both the sort key and the shown
    // date, so the order and the dates printed agree.
    const std::string time = game_time_text(started_at, imported_at);
    game.sort_time = stored_time_point(time);
    game.shown_date_id = texts.add(display_date(time));
    // The first ten characters are the day of a timestamp such as 2024-05-01T18:30:00. A missing
    // import time gives an empty string, never an absent text, as import_day() requires.
    game.import_day_id = texts.add(imported_at.value_or("").substr(0, 10));
  }
  std::set<std::int64_t> concessions;
  Statement low = db.prepare(LOW_INFORMATION_CONCESSIONS);
  while (low.step()) concessions.insert(low.column_int64(0));
  db.close();

  // The keys from the second query are matched in memory, which leaves the order of the first
  // query untouched.
  for (Game& game : games) game.low_information = concessions.contains(game.game_pk);
  return games;
}

// Shows wins and losses only: 5 wins, 3 losses and 1 unknown result read "5-3", so the two numbers
// can add up to less than the games.
std::string record_line(const Json& record) {
  return std::to_string(record["wins"].get<std::int64_t>()) + "-" +
         std::to_string(record["losses"].get<std::int64_t>());
}

}  // namespace

// The store is declared before the games that point into it, and the games vector is constant
// because the lists below hold addresses of its elements. The map orders the decks by identifier,
// and every deck in it has at least one game, as deck_history needs.
Json build_historical_statistics(const fs::path& database_path) {
  SharedTexts texts;
  const std::vector<Game> games = read_games(database_path, texts);
  std::map<std::string, Games> decks;
  Games all;
  for (const Game& game : games) {
    decks[game.deck_identifier()].push_back(&game);
    all.push_back(&game);
  }
  Json report = Json::object();
  report["scope"] = "tracked_games_only";
  report["all_tracked_decks"] = record_of(all).to_json();
  report["deck_count"] = decks.size();
  Json histories = Json::object();
  for (const auto& [identifier, deck_games] : decks) histories[identifier] = deck_history(identifier, deck_games);
  report["decks"] = std::move(histories);
  Json uncertainties = Json::array();
  for (const char* text : UNCERTAINTIES) uncertainties.push_back(text);
  report["uncertainties"] = std::move(uncertainties);
  return report;
}

// The key of a bucket row changes with the column it was grouped by, so the value is found by
// skipping the record's own fields. A new field in those rows has to be added to this test, or it
// could be taken for the matchup's name.
std::string matchup_value(const Json& row) {
  for (const auto& [key, value] : row.items()) {
    if (key != "games" && key != "wins" && key != "losses" && key != "unknown" && key != "win_rate") {
      return value.is_string() ? value.get<std::string>() : value.dump();
    }
  }
  return "Unknown";
}

// Renders one deck entry of the report and relies on the keys that deck_history writes.
std::string historical_markdown(const Json& deck) {
  const Json& overall = deck["overall"];
  std::string text = "# Historical Deck Performance\n\nDeck: " + deck["deck_identifier"].get<std::string>() + "\n";
  // A null rate is checked for first, because reading it as a number would throw.
  text += overall["win_rate"].is_null()
              ? std::string("Overall: no games\n")
              : "Overall: " + record_line(overall) + " (" + percent_text(overall["win_rate"].get<double>()) + ")\n";
  text += "\n## Recent records\n";
  for (const auto& [label, key] : {std::pair{"Last 10", "last_10"}, {"Last 20", "last_20"}, {"Last 50", "last_50"}}) {
    const Json& record = deck["recent"][key];
    text += std::string("- ") + label + ": " + record_line(record) + " (" +
            std::to_string(record["games"].get<std::int64_t>()) + " games)\n";
  }
  text += "\n## Matchups\n";
  for (const Json& row : deck["matchup_history"]) text += "- " + matchup_value(row) + ": " + record_line(row) + "\n";
  text += "\n## Improvement observations\n";
  for (const Json& observation : deck["player_improvement"]["observations"]) {
    text += "- " + observation["direct_observation"].get<std::string>() + "\n";
  }
  text +=
      "\n## Caution\n- These are descriptive correlations; small samples should not drive deck changes by "
      "themselves.\n";
  return text;
}

// Works from the finished report alone. Each deck gets its own folder with the JSON, the Markdown
// and, if a page writer was given, whatever that adds; the returned index lists the folders.
Json write_historical_statistics(const Json& report, const fs::path& deck_logs_root, const Json& settings,
                                 const DeckPageWriter& page_writer) {
  Json index = Json::array();
  for (const auto& [identifier, deck] : report["decks"].items()) {
    const fs::path folder = deck_report_root(deck_logs_root, identifier, settings) / "Historical Statistics";
    fs::create_directories(folder);
    write_statistics_json(folder / "historical_statistics.json", deck);
    write_file(folder / "HISTORICAL_STATISTICS.md", historical_markdown(deck));
    // Called after the folder and both files exist, so the writer can place its output beside
    // them.
    if (page_writer) page_writer(deck, folder);
    Json entry = Json::object();
    entry["deck_identifier"] = identifier;
    entry["games"] = deck["overall"]["games"];
    entry["path"] = folder.string();
    index.push_back(std::move(entry));
  }
  // Written even when there are no decks, so the combined report and an empty index are still
  // produced.
  const fs::path combined = deck_logs_root / "_Historical";
  fs::create_directories(combined);
  write_statistics_json(combined / "historical_statistics.json", report);
  write_statistics_json(combined / "deck_index.json", index);
  return index;
}

}  // namespace tovrin
