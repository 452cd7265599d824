/*
 * Matches player notes to games: it ranks games as candidates for a note, lists where a note
 * disagrees with a proposed game, and attaches or corrects notes where the evidence points to one
 * game. For ranking and attaching, the games are first read into GameFacts, which point back into
 * the caller's list, so that list must stay unchanged during the call. The three NoteStore passes
 * edit notes inside change_notes, whose callback returns true only for a note it altered. Each
 * pass appends an audit row before it sets a note's game or session number. Session numbers flow
 * both ways: notes can number games, and games can correct notes.
 */
#include "state/note_association.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/unicode_text.h"
#include "state/note_times.h"

namespace tovrin {
namespace {

// Both limits are inclusive and measure from a game's end, or from its start when the end is
// unknown: up to one hour earns 3 points, up to one day earns 1.
constexpr long long CLOSE_TIME_SECONDS = 3600;
constexpr long long SAME_DAY_SECONDS = 86400;
// A note this close to a game, in either direction, may belong to it even
// on another calendar date (a session past midnight).
constexpr long long NEAR_GAME_SECONDS = 21600;
// Games of unknown time sort first within their session.
constexpr long long EARLIEST_TIME = LLONG_MIN;

// --- Fields of notes and games -------------------------------------------

// The entries of a list; nothing for any other value.
const Json& game_list(const Json& games) {
  // Static, because the function returns a reference and GameFacts keeps pointers into what it
  // returns.
  static const Json empty = Json::array();
  return games.is_array() ? games : empty;
}

// The first of two members that is set, as text.
std::string first_set_text(const Json& record, std::string_view first, std::string_view second) {
  const Json& a = json_member(record, first);
  return text_or_empty(json_truthy(a) ? a : json_member(record, second));
}

std::optional<long long> note_time(const Json& note) {
  return parse_note_time(first_set_text(note, "created_at", "timestamp"));
}

// The choice falls on the member that is set, not on the one that parses: an unreadable started_at
// leaves the game without a time even when ended_at could be read.
std::string game_time_text(const Json& game) { return first_set_text(game, "started_at", "ended_at"); }

std::optional<long long> game_time(const Json& game) { return parse_note_time(game_time_text(game)); }

bool has_game_id(const Json& record) { return !id_text(json_member(record, "game_id")).empty(); }

// import_id as a whole number; 0 when missing or unreadable.
long long import_number(const Json& game) {
  // 0 also stands for "no import" where sessions are numbered, so an unreadable id puts a game
  // among those of no import.
  const Json& value = json_member(game, "import_id");
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The bounds keep the cast inside the range of long long, beyond which it is undefined. NaN
    // fails both comparisons and gives 0; a fraction is cut toward zero, so 7.9 gives 7.
    return number > -9.2e18 && number < 9.2e18 ? static_cast<long long>(number) : 0;
  }
  if (value.is_string()) {
    const std::string text = strip_white_space(value.get<std::string>());
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // The whole trimmed text must be a number: "12" gives 12, while "12a" and an empty text fall
    // through to 0.
    if (!text.empty() && end == text.c_str() + text.size()) return number;
  }
  return 0;
}

bool is_whole_number(const Json& value) { return value.is_number_integer(); }

bool complete_game(const Json& game) {
  const Json& status = json_member(game, "completion_status");
  // A game without a status counts as complete; only the word "incomplete", in any letter case,
  // rules it out.
  return !json_truthy(status) || case_folded(id_text(status)) != "incomplete";
}

// A name from a game or a note's context, trimmed; empty when not a text.
std::string name_of(const Json& record, std::string_view key) {
  return strip_white_space(member_text_or_empty(record, key));
}

// A name trimmed and case-folded, ready for comparing and matching.
std::u32string folded_name(const Json& record, std::string_view key) {
  return folded_code_points(name_of(record, key));
}

// Two missing names must not match, or a note without a preserved opponent would earn points from
// every game whose opponent is unknown.
bool same_name(const std::u32string& a, const std::u32string& b) { return !a.empty() && a == b; }

// Minutes rounded to the nearest whole number, halves to the even one.
long long rounded_minutes(long long seconds) {
  // The sign is dropped here, so callers must keep the direction themselves. 90 seconds is 1
  // minute and a half, and 1 is odd, so it becomes 2; 150 seconds is 2 and a half and stays 2.
  const long long magnitude = std::llabs(seconds);
  long long minutes = magnitude / 60;
  const long long rest = magnitude % 60;
  if (rest > 30 || (rest == 30 && minutes % 2 == 1)) ++minutes;
  return minutes;
}

// --- Candidates -----------------------------------------------------------

struct NoteClues {
  bool real_deck = false;
  Json deck;
  std::optional<long long> time;
  Json session_game_number;
  std::u32string text;  // folded
  // The preserved names come from the note's stored game_context, not from its text, and score
  // separately from names found in the text.
  std::u32string preserved_opponent;
  std::u32string preserved_commander;
};

NoteClues clues_of(const Json& note) {
  NoteClues clues;
  clues.deck = json_member(note, "deck_identifier");
  clues.real_deck = is_real_deck(clues.deck);
  clues.time = note_time(note);
  clues.session_game_number = json_member(note, "session_game_number");
  clues.text = folded_code_points(member_text_or_empty(note, "text"));
  const Json& context = json_member(note, "game_context");
  clues.preserved_opponent = folded_name(context, "opponent_name");
  clues.preserved_commander = folded_name(context, "opponent_commander");
  return clues;
}

// What the rules read of one game with a game id, worked out once per
// call: every operation compares each note with every game.
struct GameFacts {
  // Points into the caller's list, as deck does, so a GameFacts is valid only while that list
  // lives and is not changed.
  const Json* game;
  std::string id;
  const Json* deck;
  std::string time_text;          // started_at, else ended_at
  std::optional<long long> time;  // of time_text
  // Kept apart from time, which may hold either moment: scoring needs to know whether it measures
  // from an end or from a start.
  std::optional<long long> start;
  std::optional<long long> end;
  long long import_id;
  std::u32string opponent;  // trimmed and folded
  std::u32string commander;
};

std::vector<GameFacts> facts_of(const Json& games) {
  std::vector<GameFacts> facts;
  for (const Json& game : game_list(games)) {
    std::string id = id_text(json_member(game, "game_id"));
    // A game without an id is left out altogether, since a note is attached by storing the id.
    if (id.empty()) continue;
    GameFacts f{&game,
                std::move(id),
                &json_member(game, "deck_identifier"),
                game_time_text(game),
                std::nullopt,
                parse_note_time(member_text_or_empty(game, "started_at")),
                parse_note_time(member_text_or_empty(game, "ended_at")),
                import_number(game),
                folded_name(game, "opponent_name"),
                folded_name(game, "opponent_commander")};
    // Parsed from the stored text once the struct exists, so that time and time_text cannot come
    // from different members.
    f.time = parse_note_time(f.time_text);
    facts.push_back(std::move(f));
  }
  return facts;
}

// Adds points for each clue and records its reason. The same deck (6), the same date (4) and a
// note written 20 minutes after the game's end (3) give a score of 13 with three clues. Points
// only rank a game; whether it is eligible is decided separately at the end.
Json score_game(const NoteClues& note, const GameFacts& game) {
  int score = 0;
  Json reasons = Json::array();
  auto clue = [&](int points, std::string reason) {
    score += points;
    reasons.push_back(std::move(reason));
  };

  // The deck must pass is_real_deck first, so that equal values which name no real deck earn
  // nothing.
  const bool same_deck = note.real_deck && note.deck == *game.deck;
  if (same_deck) clue(6, "same deck");

  // Compared with the start, not the end. A note from 00:10 about a game begun at 23:40 gets no
  // date clue, but it can still be eligible through the six-hour rule below.
  const bool same_date = note.time && game.start && wall_day(*note.time) == wall_day(*game.start);
  if (same_date) clue(4, "same date");

  // The end is preferred, so a note written during a game is "before game end": for a game from
  // 20:00 to 20:30, a note at 20:25 is 5 minutes before its end.
  const auto reference = game.end ? game.end : game.start;
  Json minutes = nullptr;
  Json relation = nullptr;
  bool close = false;
  if (note.time && reference) {
    const long long difference = *note.time - *reference;
    const long long magnitude = std::llabs(difference);
    const long long m = rounded_minutes(difference);
    const std::string relation_text =
        std::string(difference >= 0 ? "after" : "before") + (game.end ? " game end" : " game start");
    minutes = m;
    relation = relation_text;
    // Measured in seconds and apart from the points. A note five hours away and one seven hours
    // away both earn the one-day point, but only the first is close, as 18000 is within 21600 and
    // 25200 is not.
    close = magnitude <= NEAR_GAME_SECONDS;
    if (magnitude <= CLOSE_TIME_SECONDS) {
      clue(3, std::to_string(m) + (m == 1 ? " minute " : " minutes ") + relation_text);
    } else if (magnitude <= SAME_DAY_SECONDS) {
      clue(1, "within one day");
    }
  }

  // The number must be set, since two missing numbers would compare as equal nulls and count as a
  // clue.
  if (json_truthy(note.session_game_number) &&
      note.session_game_number == json_member(*game.game, "session_game_number")) {
    clue(3, "same session game number");
  }
  // The note's text and its preserved context count separately: an opponent found in both earns 5
  // points twice and makes two clues.
  const bool opponent_named = contains_folded_whole_word(note.text, game.opponent);
  const bool commander_named = contains_folded_whole_word(note.text, game.commander);
  const bool same_opponent = same_name(note.preserved_opponent, game.opponent);
  const bool same_commander = same_name(note.preserved_commander, game.commander);
  if (opponent_named) clue(5, "opponent named in note");
  if (commander_named) clue(5, "commander named in note");
  if (same_opponent) clue(5, "same preserved opponent");
  if (same_commander) clue(5, "same preserved opponent commander");

  const bool identity = same_deck || opponent_named || commander_named || same_opponent || same_commander;
  Json candidate = Json::object();
  candidate["game"] = *game.game;
  candidate["score"] = score;
  // Counted before the placeholder reason is added below; otherwise a game with no clue at all
  // would report one.
  candidate["clue_count"] = reasons.size();
  if (reasons.empty()) reasons.push_back("no strong matching clue");
  candidate["reasons"] = std::move(reasons);
  candidate["time_difference_minutes"] = minutes;
  candidate["time_relation"] = relation;
  // A high score is not enough: something must identify the game, and its time must fit. A
  // matching session game number is no identity, because many sessions have a game 2.
  candidate["eligible"] = identity && (same_date || close);
  return candidate;
}

// --- Sessions and live windows -------------------------------------------

// The live windows of `games` in start order: each runs from the game's
// start to LIVE_WINDOW_GRACE_SECONDS after its end (its start when the end
// is unknown), cut at the next game's start.  Games of unknown time have
// no window: a note cannot be placed in them.
std::vector<const GameFacts*> window_order(const std::vector<GameFacts>& games) {
  std::vector<const GameFacts*> order;
  for (const GameFacts& game : games) {
    if (game.time) order.push_back(&game);
  }
  // The comparison may dereference time because games without one were left out above. Equal times
  // are ordered by id, so the result does not depend on the order of the input.
  std::stable_sort(order.begin(), order.end(), [](const GameFacts* a, const GameFacts* b) {
    return std::tie(*a->time, a->id) < std::tie(*b->time, b->id);
  });
  return order;
}

// The games among `candidates` whose window holds `at`; `windows` is the
// window order of all games, so the windows are those of the candidates
// alone, cut at the next candidate's start.
std::vector<const GameFacts*> games_holding_note(const std::vector<const GameFacts*>& windows,
                                                 const std::vector<bool>& candidate, const GameFacts* first,
                                                 long long at) {
  // Since the windows are in start order and each is cut at the next, at most one game is
  // returned. With one game ended at 20:30 and the next started at 20:40, a note from 20:45
  // belongs to the second, however long the grace lasts.
  std::vector<const GameFacts*> holding;
  const GameFacts* previous = nullptr;
  auto holds = [&](const GameFacts& game, const GameFacts* next) {
    // A game known only by its ended_at has that moment as its time, so its window opens there.
    const long long end = game.end ? *game.end : *game.time;
    // Cut at the next game's start, so that the windows never overlap and
    // a note written between two games goes to the one being played.
    return *game.time <= at && at <= end + LIVE_WINDOW_GRACE_SECONDS && (next == nullptr || at < *next->time);
  };
  for (const GameFacts* game : windows) {
    // The pointer difference is the game's index in the facts vector, so `first` must be that
    // vector's data. A game that is no candidate is skipped before `previous` changes, so it does
    // not cut its neighbour's window.
    if (!candidate[static_cast<std::size_t>(game - first)]) continue;
    // A window can be judged only once the next candidate is known, so the loop runs one game
    // behind; the last game is judged after it, with nothing to cut its window.
    if (previous && holds(*previous, game)) holding.push_back(previous);
    previous = game;
  }
  if (previous && holds(*previous, nullptr)) holding.push_back(previous);
  return holding;
}

struct SessionOrder {
  long long import_id;
  long long time;
  std::string id;
};

SessionOrder session_order(const Json& game) {
  // EARLIEST_TIME stands in for an unknown time, so that `before` can compare plain numbers;
  // run_key later tests for the same value.
  const auto time = game_time(game);
  return {import_number(game), time ? *time : EARLIEST_TIME, id_text(json_member(game, "game_id"))};
}

bool before(const SessionOrder& a, const SessionOrder& b) {
  return std::tie(a.import_id, a.time, a.id) < std::tie(b.import_id, b.time, b.id);
}

// Numbers the games of one run between `anchors` (positions whose numbers
// are known): a gap is filled only when its two anchors agree with the
// distance between them.
void fill_between_anchors(Json& games, const std::vector<std::size_t>& run) {
  std::vector<std::size_t> anchors;
  for (std::size_t k = 0; k < run.size(); ++k) {
    if (is_whole_number(json_member(games[run[k]], "session_game_number"))) anchors.push_back(k);
  }
  // With no known number, the whole run is counted from 1.
  if (anchors.empty()) {
    for (std::size_t k = 0; k < run.size(); ++k) games[run[k]]["session_game_number"] = k + 1;
    return;
  }
  for (std::size_t a = 0; a + 1 < anchors.size(); ++a) {
    const std::size_t left = anchors[a];
    const std::size_t right = anchors[a + 1];
    const long long left_number = games[run[left]]["session_game_number"].get<long long>();
    const long long right_number = games[run[right]]["session_game_number"].get<long long>();
    // Numbers 1 and 4 three places apart agree, so the two games between become 2 and 3; numbers 1
    // and 5 three places apart leave the gap as it is. Games before the first anchor or after the
    // last are not touched, since nothing confirms a count there.
    if (right_number - left_number != static_cast<long long>(right - left)) continue;
    for (std::size_t k = left + 1; k < right; ++k) {
      games[run[k]]["session_game_number"] = left_number + static_cast<long long>(k - left);
    }
  }
}

// The copy a note keeps of its game. clues_of and association_conflicts read these same keys back,
// so a key renamed here must be renamed there.
Json live_game_context(const Json& game) {
  Json context = Json::object();
  for (const char* key : {"opponent_name", "opponent_commander", "session_game_number", "started_at"}) {
    context[key] = json_member(game, key);
  }
  return context;
}

// Sets `key` and reports whether its value changed.
bool set_field(Json& note, const char* key, Json value) {
  // A missing key is not the same as a null one: storing null under a new key counts as a change.
  if (note.contains(key) && note[key] == value) return false;
  note[key] = std::move(value);
  return true;
}

}  // namespace

// Keeps each game that has an id, even one with no clue, and leaves filtering to the caller.
Json association_candidates(const PlayerNote& note, const Json& games) {
  const NoteClues clues = clues_of(note);
  struct Scored {
    Json candidate;
    int score;
    const GameFacts* game;
  };
  // Must outlive the sort, because each Scored entry points into it.
  const std::vector<GameFacts> facts = facts_of(games);
  std::vector<Scored> scored;
  for (const GameFacts& game : facts) {
    Json candidate = score_game(clues, game);
    const int score = candidate["score"].get<int>();
    scored.push_back({std::move(candidate), score, &game});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    // The sides are compared with "greater", so the best score comes first, then the latest time,
    // then the highest id. The time is compared as text, not as a parsed moment.
    return std::tie(a.score, a.game->time_text, a.game->id) > std::tie(b.score, b.game->time_text, b.game->id);
  });
  Json out = Json::array();
  for (Scored& s : scored) out.push_back(std::move(s.candidate));
  return out;
}

Json association_candidate_choices(const PlayerNote& note, const Json& games, bool include_other_recent,
                                   int recent_minutes) {
  // A negative limit becomes 0, which still admits games whose distance rounds to 0 minutes.
  const long long recent = std::max(0, recent_minutes);
  Json out = Json::array();
  for (Json& candidate : association_candidates(note, games)) {
    const bool safe = candidate["eligible"].get<bool>() && candidate["clue_count"].get<int>() > 1;
    const Json& minutes = candidate["time_difference_minutes"];
    // This way in ignores eligibility and clues. The minutes carry no sign, so games after the
    // note count as well as those before it; a game without a time difference never passes.
    const bool recent_game = include_other_recent && minutes.is_number_integer() && minutes.get<long long>() <= recent;
    if (safe || recent_game) out.push_back(std::move(candidate));
  }
  return out;
}

Json association_conflicts(const PlayerNote& note, const Json& game) {
  struct Record {
    const char* source;
    const Json* record;
  };
  // The active association goes first: a conflict found again in the history is dropped, so it is
  // reported under the active one.
  std::vector<Record> records{{"Active association", &note}};
  const Json& history = json_member(note, "association_history");
  if (history.is_array()) {
    for (const Json& row : history) {
      if (row.is_object()) records.push_back({"Prior association", &row});
    }
  }
  // Values as the player reads them: numbers without quotes.
  auto shown = [](const Json& value) -> std::string {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    return plain_json(value, false);
  };
  static const Json no_context = Json::object();
  Json out = Json::array();
  std::set<std::tuple<std::string, std::string, std::string>> reported;
  for (const Record& r : records) {
    const Json& record = *r.record;
    const Json& stored_context = json_member(record, "game_context");
    const Json& context = stored_context.is_object() ? stored_context : no_context;
    // The number on the record itself wins; the one in its context is used only when that is not
    // set.
    const Json& own_number = json_member(record, "session_game_number");
    const std::array<std::tuple<const char*, const Json*, const Json*>, 6> pairs = {{
        {"Game", &json_member(record, "game_id"), &json_member(game, "game_id")},
        {"Deck", &json_member(record, "deck_identifier"), &json_member(game, "deck_identifier")},
        {"Date", &json_member(context, "started_at"), &json_member(game, "started_at")},
        {"Opponent", &json_member(context, "opponent_name"), &json_member(game, "opponent_name")},
        {"Opponent commander", &json_member(context, "opponent_commander"), &json_member(game, "opponent_commander")},
        {"Session Game", json_truthy(own_number) ? &own_number : &json_member(context, "session_game_number"),
         &json_member(game, "session_game_number")},
    }};
    for (const auto& [field, current_value, proposed_value] : pairs) {
      const std::string current = shown(*current_value);
      const std::string proposed = shown(*proposed_value);
      // A value missing on either side is unknown, which is not a conflict.
      if (current.empty() || proposed.empty()) continue;
      bool agree = false;
      if (std::string_view(field) == "Date") {
        // Two times on the same day agree, whatever the hour. A time that cannot be read never
        // agrees, even with an identical text.
        const auto a = parse_note_time(current);
        const auto b = parse_note_time(proposed);
        agree = a && b && wall_day(*a) == wall_day(*b);
      } else {
        agree = case_folded(current) == case_folded(proposed);
      }
      if (agree) continue;
      if (!reported.emplace(field, case_folded(current), case_folded(proposed)).second) continue;
      Json conflict = Json::object();
      conflict["source"] = r.source;
      conflict["field"] = field;
      conflict["current"] = current;
      conflict["proposed"] = proposed;
      out.push_back(std::move(conflict));
    }
  }
  return out;
}

// Works on a copy and returns it. Numbers from notes are written first, then each run is numbered
// in full or has its gaps filled, so the notes' numbers can serve as anchors.
Json games_with_note_session_numbers(const Json& games, const Json& notes) {
  Json copies = game_list(games);

  std::map<std::string, std::set<std::int64_t>> numbers_by_game;
  for (const Json& note : game_list(notes)) {
    const std::string id = id_text(json_member(note, "game_id"));
    const auto number = positive_whole_number(json_member(note, "session_game_number"));
    if (!id.empty() && number) numbers_by_game[id].insert(*number);
  }
  for (Json& game : copies) {
    if (!game.is_object()) continue;
    const auto found = numbers_by_game.find(id_text(json_member(game, "game_id")));
    // Several notes giving the same number count once in the set. If the notes of one game say 2
    // and 3, neither is used and the game keeps what it had.
    if (found != numbers_by_game.end() && found->second.size() == 1) {
      game["session_game_number"] = *found->second.begin();
    }
  }

  std::vector<std::size_t> order;
  std::vector<SessionOrder> keys;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // A key is stored for each entry, objects or not, so that keys and copies share their indexes.
    keys.push_back(session_order(copies[i]));
    if (copies[i].is_object()) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return before(keys[a], keys[b]); });

  // One run is one deck within one import; games of no import are split by
  // calendar date as well, since nothing else tells their sessions apart.
  auto run_key = [&](std::size_t i) {
    const long long import_id = keys[i].import_id;
    std::string date;
    if (import_id == 0 && keys[i].time != EARLIEST_TIME) date = wall_date_text(keys[i].time);
    return std::make_tuple(import_id, date, id_text(json_member(copies[i], "deck_identifier")));
  };
  // Only neighbours in the sorted order join a run, and the deck is not part of that order. Decks
  // A, A, B, A in one import make three runs, numbered 1 and 2, then 1, then 1 again.
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    const auto key = run_key(order[begin]);
    while (end < order.size() && run_key(order[end]) == key) ++end;
    const std::vector<std::size_t> run(order.begin() + static_cast<std::ptrdiff_t>(begin),
                                       order.begin() + static_cast<std::ptrdiff_t>(end));
    if (std::get<0>(key) > 0 && !std::get<2>(key).empty()) {
      // An imported session of a known deck: its order is the truth, so it
      // overrides whatever the notes said.
      for (std::size_t k = 0; k < run.size(); ++k) copies[run[k]]["session_game_number"] = k + 1;
    } else {
      // Games of no import or no named deck keep the numbers they have; only what those numbers
      // settle is filled in.
      fill_between_anchors(copies, run);
    }
    begin = end;
  }
  return copies;
}

// Attaches waiting notes to complete games. Candidates are narrowed by deck and preserved
// opponent, then a single game must stand out by the names in the text or, failing that, by its
// live window. Returns the notes attached, not those merely marked uncertain.
int NoteStore::associate_pending(const Json& games) const {
  const std::vector<GameFacts> facts = facts_of(games);
  const std::vector<const GameFacts*> windows = window_order(facts);
  // The complete games, all and by deck (as JSON text): a note of a known
  // deck then looks at its own deck's games only.
  std::vector<std::size_t> all_complete;
  std::unordered_map<std::string, std::vector<std::size_t>> complete_by_deck;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (!complete_game(*facts[i].game)) continue;
    all_complete.push_back(i);
    // Lookup by the deck's JSON text means both sides must be written by plain_json with the same
    // settings.
    complete_by_deck[plain_json(*facts[i].deck)].push_back(i);
  }
  static const std::vector<std::size_t> none;
  int associated = 0;
  change_notes([&](PlayerNote& note, const std::string& now) {
    if (has_game_id(note)) return false;
    const std::string hint = member_text_or_empty(note, "association_hint");
    if (hint != "live_game" && hint != "current_game") return false;

    const NoteClues clues = clues_of(note);
    const std::string context_opponent = member_text_or_empty(json_member(note, "game_context"), "opponent_name");
    const std::vector<std::size_t>* positions = &all_complete;
    if (clues.real_deck) {
      const auto found = complete_by_deck.find(plain_json(clues.deck));
      positions = found == complete_by_deck.end() ? &none : &found->second;
    }
    std::vector<bool> candidate(facts.size(), false);
    std::vector<const GameFacts*> candidates;
    for (const std::size_t i : *positions) {
      const GameFacts& game = facts[i];
      // A preserved opponent must equal the game's name exactly, with no trimming or folding; a
      // note without one accepts any opponent.
      if (!context_opponent.empty() && member_text_or_empty(*game.game, "opponent_name") != context_opponent) continue;
      candidate[i] = true;
      candidates.push_back(&game);
    }

    std::vector<const GameFacts*> result;
    for (const GameFacts* game : candidates) {
      if (contains_folded_whole_word(clues.text, game->opponent) &&
          contains_folded_whole_word(clues.text, game->commander)) {
        result.push_back(game);
      }
    }
    // Two games against the same opponent and commander both match the text, so the names cannot
    // decide. The result is cleared, and time then chooses among all the candidates, not just
    // those two.
    if (result.size() != 1) {
      result.clear();
      // Without a known deck, time alone would attach the note to whatever
      // game of any deck was running: too weak to act on.
      if (clues.real_deck && clues.time && !candidates.empty()) {
        result = games_holding_note(windows, candidate, facts.data(), *clues.time);
      }
    }

    if (result.size() != 1) {
      if (candidates.empty()) return false;
      // The hint stays, so the note is tried again when more games are known.
      const bool confidence = set_field(note, "association_confidence", "uncertain");
      // Both fields are set before the results are joined; calling set_field inside the `||` would
      // skip the second whenever the first had changed. On a later pass with the same outcome
      // neither changes, and the note is not reported as altered.
      const bool method = set_field(note, "association_method", "multiple_context_candidates");
      return confidence || method;
    }
    const Json& game = *result.front()->game;
    // Comes before the assignments below, so that it sees the note as it was.
    append_association_audit_row(note, "automatic_timestamp_and_context_reconciliation", now);
    note["game_id"] = id_text(json_member(game, "game_id"));
    const Json& game_deck = json_member(game, "deck_identifier");
    // A game that names no deck must not erase the deck the note already has.
    if (json_truthy(game_deck)) note["deck_identifier"] = game_deck;
    note["deck_identity_status"] = "reconciled";
    note["association_status"] = "assigned";
    note["association_hint"] = nullptr;
    note["association_method"] = "timestamp_and_context_reconciliation";
    note["association_confidence"] = "high";
    note["associated_after_parse"] = true;
    note["game_context"] = live_game_context(game);
    // The note's own number survives when the game has no positive one, although the context above
    // copies whatever the game holds.
    if (const auto number = positive_whole_number(json_member(game, "session_game_number"))) {
      note["session_game_number"] = *number;
    }
    ++associated;
    return true;
  });
  return associated;
}

// For notes that already have a game, the game's number outranks the note's. Notes whose game is
// not in the list are left alone.
int NoteStore::reconcile_associated_session_numbers(const Json& games) const {
  const auto by_id = games_by_id(games);
  return change_notes([&](PlayerNote& note, const std::string& now) {
    const auto found = by_id.find(id_text(json_member(note, "game_id")));
    if (found == by_id.end()) return false;
    const auto number = positive_whole_number(json_member(*found->second, "session_game_number"));
    if (!number || json_member(note, "session_game_number") == Json(*number)) return false;
    append_association_audit_row(note, "automatic_parsed_session_number_correction", now);
    note["session_game_number"] = *number;
    // Starts from the existing context so its other members are kept; a context that is not an
    // object is replaced by a new one.
    Json context = json_member(note, "game_context").is_object() ? note["game_context"] : Json::object();
    context["session_game_number"] = *number;
    note["game_context"] = std::move(context);
    note["updated_at"] = now;
    return true;
  });
}

// Reads a note's session number as a position among its deck's games in the newest import, and
// accepts that game only if the dates agree. It serves notes with no game and those whose game was
// chosen automatically.
int NoteStore::reconcile_session_numbers(const Json& games) const {
  const auto by_id = games_by_id(games);
  const std::vector<GameFacts> facts = facts_of(games);
  return change_notes([&](PlayerNote& note, const std::string& now) {
    const auto number = positive_whole_number(json_member(note, "session_game_number"));
    const Json& deck = json_member(note, "deck_identifier");
    if (!number || !is_real_deck(deck)) return false;
    const std::string method = member_text_or_empty(note, "association_method");
    // A player's own decision (a chosen game, "no game", "unresolved")
    // outranks any guess from numbers and dates.
    if (method.starts_with("player_")) return false;
    const bool automatic = json_member(note, "association_method").is_null() || method == "pending_context" ||
                           method == "timestamp_and_context_reconciliation" ||
                           method == "deck_session_number_and_date_reconciliation";
    // A note that has a game may be moved only if one of the methods above, or none, put it there;
    // any other method is left to stand.
    if (has_game_id(note) && !automatic) return false;

    std::vector<const GameFacts*> rows;
    long long newest = LLONG_MIN;
    for (const GameFacts& game : facts) {
      if (*game.deck != deck) continue;
      rows.push_back(&game);
      newest = std::max(newest, game.import_id);
    }
    if (rows.empty()) return false;
    // Only the newest import counts: if a deck has games in imports 4 and 5, number 2 means the
    // second game of import 5.
    std::erase_if(rows, [&](const GameFacts* game) { return game->import_id != newest; });
    std::stable_sort(rows.begin(), rows.end(), [](const GameFacts* a, const GameFacts* b) {
      const long long first = a->time.value_or(EARLIEST_TIME);
      const long long second = b->time.value_or(EARLIEST_TIME);
      return std::tie(first, a->id) < std::tie(second, b->id);
    });
    // The number is at least 1 here, so after this check the index below is within the rows.
    if (*number > static_cast<std::int64_t>(rows.size())) return false;
    const GameFacts& candidate = *rows[static_cast<std::size_t>(*number - 1)];

    // The first ten characters are taken as the date. Cutting by code points rather than bytes
    // cannot split a character.
    const std::u32string stamp = utf8_code_points(first_set_text(note, "created_at", "timestamp"));
    const std::string note_date = utf8_text(std::u32string_view(stamp).substr(0, 10));
    const std::string candidate_date = candidate.time ? wall_date_text(*candidate.time) : std::string();
    // A candidate without a time has an empty date and so never matches, as the note's date is not
    // empty.
    if (note_date.empty() || note_date != candidate_date) return false;
    const auto current = by_id.find(id_text(json_member(note, "game_id")));
    // A note already on a game of the newest import stays there, even if its number points to
    // another game of that import.
    if (current != by_id.end() && import_number(*current->second) == newest) return false;

    append_association_audit_row(note, "automatic_deck_session_number_and_date_reconciliation", now);
    note["game_id"] = candidate.id;
    note["association_method"] = "deck_session_number_and_date_reconciliation";
    note["association_confidence"] = "high";
    note["associated_after_parse"] = true;
    return true;
  });
}

}  // namespace tovrin
