/*
 * Joins the stored games and decks, the match reviews and the player's notes with the historical
 * and card reports into one JSON object, and streams that object to the dashboard's data file.
 * DashboardOutlineReads does the reading on several threads; dashboard_outline then takes the
 * reads over and lays out the sections. build_dashboard_data fills in each game on the workers and
 * afterwards redoes the sections that depend on full games. The outline's game keys match the
 * coaching games by position, so that list must not be reordered before the games are built. In
 * the written form, the game index and the Limited events are cut down, while the coaching games
 * stay whole.
 */
#include "dashboard/dashboard_data.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "analysis/evidence_support.h"
#include "analysis/game_quality.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "common/unicode_text.h"
#include "common/worker_pool.h"
#include "dashboard/replay.h"
#include "reconstruction/turn_presentation.h"
#include "state/deck_folders.h"
#include "state/game_database.h"
#include "state/game_days.h"
#include "state/note_store.h"
#include "state/note_times.h"
#include "state/preferences.h"
#include "state/settings.h"
#include "state/sqlite.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

constexpr std::array<const char*, 3> METHODOLOGY = {
    "Tracked games only; temporary and Limited events are excluded from long-term dashboard statistics.",
    "Coaching findings preserve confidence and uncertainty. Correlations do not prove causation.",
    "Dashboard data is regenerated after every successful parser run.",
};

// The index keys of a stored `games` row, in their stored order.
constexpr std::array<const char*, 24> STORED_GAME_KEYS = {"game_id",
                                                          "started_at",
                                                          "ended_at",
                                                          "opponent_name",
                                                          "outcome",
                                                          "event_id",
                                                          "format",
                                                          "local_went_first",
                                                          "local_mulligans",
                                                          "ending_type",
                                                          "local_commander",
                                                          "opponent_commander",
                                                          "max_turn",
                                                          "deck_identifier",
                                                          "base_deck_identifier",
                                                          "arena_profile_id",
                                                          "arena_profile_label",
                                                          "import_id",
                                                          "analysis_mode",
                                                          "completion_status",
                                                          "session_game_number",
                                                          "revision_id",
                                                          "deck_revision_fingerprint",
                                                          "companion_path"};

constexpr const char* UNKNOWN_PROFILE_LABEL = "Unknown Arena Profile";

// Room reserved for the members of the data object; the outline sets eleven, so a few more fit
// before this needs raising.
constexpr std::size_t DATA_MEMBERS = 16;

std::string blanks_for_underscores(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// Appends a row to the list its key collects, creating the list.
template <typename Map, typename Key>
void append_row(Map& lists, const Key& key, Json row) {
  // The first use of a key creates a null value, which is turned into an array here before the row
  // is added.
  Json& list = lists[key];
  if (list.is_null()) list = Json::array();
  list.push_back(std::move(row));
}

// The decks' stored rows.
struct StoredRows {
  std::map<std::string, Json> revisions;                          // by base deck identifier, oldest first
  std::map<std::string, std::map<std::string, Json>> deck_cards;  // identifier -> section -> rows
  Json profiles = Json::array();
};

void read_decks(Database& db, StoredRows& rows) {
  // The date order gives the oldest-first lists that StoredRows promises; the revision id settles
  // equal dates, so the order is the same on each run.
  Statement revisions = db.prepare(
      "SELECT d.identifier, r.revision_id, r.fingerprint, r.revision_date, r.deck_json FROM deck_revisions r "
      "JOIN decks d ON d.deck_id = r.deck_id ORDER BY r.revision_date, r.revision_id");
  while (revisions.step()) {
    Json deck = decoded(column_json(revisions, 4));
    Json row = {{"revision_id", column_json(revisions, 1)},
                {"fingerprint", column_json(revisions, 2)},
                {"revision_date", column_json(revisions, 3)},
                {"deck", deck.is_object() ? deck : Json::object()}};
    append_row(rows.revisions, revisions.column_text(0), std::move(row));
  }

  // Sorted by card name last, so the rows of each section arrive in name order and are kept that
  // way.
  Statement cards = db.prepare(
      "SELECT d.identifier, c.section, c.grp_id, c.card_name, c.quantity FROM deck_cards c "
      "JOIN decks d ON d.deck_id = c.deck_id ORDER BY d.identifier, c.section, c.card_name");
  while (cards.step()) {
    append_row(
        rows.deck_cards[cards.column_text(0)], cards.column_text(1),
        Json{
            {"arena_id", column_json(cards, 2)}, {"name", column_json(cards, 3)}, {"quantity", column_json(cards, 4)}});
  }

  // The number of profiles matters as well as their content: with more than one, dashboard_deck
  // adds the profile label to the deck names.
  Statement profiles =
      db.prepare("SELECT profile_id, friendly_label, player_name FROM arena_profiles ORDER BY profile_id");
  while (profiles.step())
    rows.profiles.push_back(Json{{"profile_id", column_json(profiles, 0)},
                                 {"friendly_label", column_json(profiles, 1)},
                                 {"player_name", column_json(profiles, 2)}});
}

bool has_cards(const Json& deck, const char* section) {
  const Json& cards = json_member(deck, section);
  return cards.is_array() && !cards.empty();
}

// Revisions by base identifier, with the card table standing in for a
// deck whose revisions hold no cards.
void add_fallback_revisions(StoredRows& rows) {
  for (const auto& [identifier, sections] : rows.deck_cards) {
    // Creates an entry for a deck that has cards but no revisions at all, which then gets the card
    // table as its only revision.
    Json& list = rows.revisions[identifier];
    if (list.is_null()) list = Json::array();
    // One revision with a main deck or a command zone is enough to leave the deck alone; cards in
    // other sections alone do not count. The "deck" member must exist for this lookup, and
    // read_decks sets it on each row.
    const bool carded = std::any_of(list.begin(), list.end(), [](const Json& revision) {
      return has_cards(revision["deck"], "main_deck") || has_cards(revision["deck"], "command_zone");
    });
    if (carded) continue;
    Json deck = Json::object();
    for (const auto& [section, cards] : sections) deck[section] = cards;
    // The null id, fingerprint and date, together with the source member, tell this row from a
    // recorded revision.
    list.push_back(Json{{"revision_id", nullptr},
                        {"fingerprint", nullptr},
                        {"revision_date", nullptr},
                        {"source", "database_deck_cards_fallback"},
                        {"deck", std::move(deck)}});
  }
}

// Returns a copy that the caller can store in its own JSON, and an empty array for an unknown deck
// without adding an entry.
Json revisions_of(const StoredRows& rows, const std::string& base) {
  auto found = rows.revisions.find(base);
  return found == rows.revisions.end() ? Json::array() : found->second;
}

// The set has already sorted the values and removed duplicates, so the list comes out the same
// whatever order the values were found in.
Json sorted_strings(std::set<std::string> values) {
  Json list = Json::array();
  for (const std::string& value : values) list.push_back(value);
  return list;
}

// Sorts pointers to the rows, so only the chosen rows are copied. The order is games drawn, then
// games played, both descending, then name: a card drawn 9 times and played 2 comes before one
// drawn 7 times and played 7.
Json top_cards(const Json& card_report) {
  std::vector<const Json*> cards;
  const Json& rows = json_member(card_report, "individual_cards");
  if (rows.is_array())
    for (const Json& row : rows) cards.push_back(&row);
  // A missing count ranks as 0, so the card sinks in the list instead of failing the sort.
  auto count = [](const Json* row, const char* key) { return json_whole_number(json_member(*row, key)).value_or(0); };
  std::stable_sort(cards.begin(), cards.end(), [&](const Json* a, const Json* b) {
    if (count(a, "games_drawn") != count(b, "games_drawn")) return count(a, "games_drawn") > count(b, "games_drawn");
    if (count(a, "games_played") != count(b, "games_played"))
      return count(a, "games_played") > count(b, "games_played");
    return member_text_or_empty(*a, "card_name") < member_text_or_empty(*b, "card_name");
  });
  Json top = Json::array();
  // At most twelve cards are kept; a shorter list is taken whole.
  for (std::size_t i = 0; i < cards.size() && i < 12; ++i) top.push_back(*cards[i]);
  return top;
}

// Gathers colors over all revisions of the deck, so a color that only an older revision had is
// still listed.
std::set<std::string> deck_colors(const Json& revisions) {
  std::set<std::string> colors;
  for (const Json& revision : revisions)
    for (const char* section : {"command_zone", "main_deck"}) {
      const Json& cards = json_member(json_member(revision, "deck"), section);
      if (!cards.is_array()) continue;
      for (const Json& card : cards) {
        const Json* list = &json_member(card, "color_identity");
        // The plain colors are used only when there is no color identity list. An identity that is
        // present but empty stands as it is and adds no color.
        if (!list->is_array()) list = &json_member(card, "colors");
        if (!list->is_array()) continue;
        for (const Json& color : *list)
          if (color.is_string() && !color.get<std::string>().empty()) colors.insert(color.get<std::string>());
      }
    }
  return colors;
}

// The values must be strings, since get throws on other types; both callers pass lists made by
// sorted_strings.
std::string joined(const Json& list) {
  std::string text;
  for (const Json& value : list) text += (text.empty() ? "" : " ") + value.get<std::string>();
  return text;
}

Json dashboard_deck(const std::string& identifier, const Json& history, const Json& card_reports,
                    const StoredRows& rows, const std::vector<const Json*>& tracked, const fs::path& output_root,
                    const Json& settings) {
  std::string base = member_text_or_empty(history, "base_deck_identifier");
  // Revisions are filed under the base identifier, so a history that names none is looked up under
  // its own identifier.
  if (base.empty()) base = identifier;
  std::string label = member_text_or_empty(history, "arena_profile_label");
  if (label.empty()) label = UNKNOWN_PROFILE_LABEL;
  std::string name = member_text_or_empty(display_names(settings), identifier);
  // A configured name of blanks alone counts as no name; the base identifier with its underscores
  // turned into blanks is used instead.
  if (trimmed(name).empty()) name = blanks_for_underscores(base);
  // Kept without the profile label, because the label is a search term of its own below.
  const std::string plain_name = name;
  if (rows.profiles.size() > 1) name += " \u2014 " + label;

  Json commander = nullptr;
  std::set<std::string> formats;
  for (const Json* entry : tracked) {
    const Json& game = *entry;
    // Takes the commander from the first tracked game of this deck that names one, while the
    // formats are gathered from all its tracked games.
    if (member_text_or_empty(game, "deck_identifier") != identifier) continue;
    if (commander.is_null() && !member_text_or_empty(game, "local_commander").empty())
      commander = json_member(game, "local_commander");
    if (const std::string format = member_text_or_empty(game, "format"); !format.empty()) formats.insert(format);
  }
  const Json revisions = revisions_of(rows, base);
  const Json format_list = sorted_strings(formats);
  const Json color_list = sorted_strings(deck_colors(revisions));
  const Json& card_report = json_member(card_reports, identifier);
  const Json& candidates = json_member(json_member(card_report, "replacement_analysis"), "candidates");

  std::string search;
  for (const std::string& term :
       {identifier, base, plain_name, label, commander.is_string() ? commander.get<std::string>() : "",
        joined(format_list), joined(color_list)})
    if (!term.empty()) search += (search.empty() ? "" : " ") + term;

  const fs::path folder = deck_report_root(output_root, identifier, settings) / "Historical Statistics";
  Json deck = Json::object();
  deck["identifier"] = identifier;
  deck["base_deck_identifier"] = base;
  deck["arena_profile_id"] = json_member(history, "arena_profile_id");
  deck["arena_profile_label"] = label;
  deck["display_name"] = name;
  deck["overall"] = json_member(history, "overall");
  deck["recent"] = json_member(history, "recent");
  deck["trend"] = json_member(history, "win_rate_trend");
  deck["matchups"] = json_member(history, "matchup_history");
  deck["events"] = json_member(history, "event_history");
  deck["improvement"] = json_member(history, "player_improvement");
  deck["top_cards"] = top_cards(card_report);
  deck["replacement_candidates"] = candidates.is_array() ? candidates : Json::array();
  deck["deck_revisions"] = revisions;
  deck["commander"] = commander;
  deck["formats"] = format_list;
  deck["colors"] = color_list;
  // The search text is stored in lower case, so a query has to be lowered before it is compared.
  deck["search_terms"] = lower(search);
  // The links are relative addresses for the browser, while the sources below are the paths of the
  // report files in the deck's own folder. A change to one does not carry over to the other.
  deck["report_links"] = {{"historical", "../reports/" + identifier + "/historical.html"},
                          {"card_performance", "../reports/" + identifier + "/card-performance.html"}};
  deck["report_sources"] = {{"historical", (folder / "HISTORICAL_STATISTICS.html").string()},
                            {"card_performance", (folder / "Card Performance" / "CARD_PERFORMANCE.html").string()}};
  return deck;
}

// A game cut to the index keys of a stored `games` row, in their order.
Json stored_game_row(const Json& game) {
  Json row = Json::object();
  for (const char* field : STORED_GAME_KEYS)
    if (game.contains(field)) row[field] = json_member(game, field);
  return row;
}

Json limited_events(const Json& games, const StoredRows& rows) {
  // The map sorts by key, so this list remembers the order in which events were first seen, and
  // the result follows it.
  std::vector<std::string> order;
  std::map<std::string, Json> events;
  for (const Json& game : games) {
    if (member_text_or_empty(game, "analysis_mode") != "archive_only") continue;
    std::string key = member_text_or_empty(game, "event_id");
    // The key is the event id, then the format, then the deck identifier, and at last a fixed
    // name, so games that lack all three end up in one shared event.
    for (const char* fallback : {"format", "deck_identifier"})
      if (key.empty()) key = member_text_or_empty(game, fallback);
    if (key.empty()) key = "Limited Event";
    auto [entry, created] = events.try_emplace(key);
    // The event's own fields come from its first game; later games only add their rows.
    if (created) {
      order.push_back(key);
      Json& event = entry->second;
      event["identifier"] = json_member(game, "deck_identifier");
      event["event_id"] = key;
      event["display_name"] = blanks_for_underscores(key);
      event["format"] = json_member(game, "format");
      event["deck_revisions"] = revisions_of(rows, member_text_or_empty(game, "base_deck_identifier"));
      event["games"] = Json::array();
    }
    entry->second["games"].push_back(stored_game_row(game));
  }
  Json list = Json::array();
  for (const std::string& key : order) list.push_back(std::move(events[key]));
  return list;
}

// The recorded start time, or the earliest time when it cannot be read.
long long recorded_start(const std::string& text) { return recorded_wall_time(text).value_or(LLONG_MIN); }

bool is_direct_challenge(const Json& game) {
  const std::string text =
      case_folded(member_text_or_empty(game, "event_id") + " " + member_text_or_empty(game, "format"));
  return text.find("directgame") != std::string::npos || text.find("directchallenge") != std::string::npos ||
         text.find("direct challenge") != std::string::npos;
}

// The game id without a trailing ":g<digits>", or empty when it has none.
std::string match_of_game_id(const std::string& id) {
  const std::size_t colon = id.rfind(':');
  // The length test comes first, so the character after the colon is read only when it exists. For
  // "m7:g2" the colon is at 2, the digits start at 4 and the result is "m7"; "m7:g" and "m7:gx"
  // both give an empty text.
  if (colon == std::string::npos || colon + 2 >= id.size() + 0 || (id[colon + 1] != 'g' && id[colon + 1] != 'G'))
    return {};
  if (colon + 2 == id.size()) return {};
  for (std::size_t i = colon + 2; i < id.size(); ++i)
    if (id[i] < '0' || id[i] > '9') return {};
  return id.substr(0, colon);
}

// Tries the match id, then the match part of the game id, and last the import, opponent and day
// together. The leading word keeps the three kinds apart, so a match id cannot equal a key built
// another way.
std::string match_key(const Json& game) {
  if (std::string match = member_text_or_empty(game, "match_id"); !match.empty()) return "match\x1f" + match;
  if (std::string match = match_of_game_id(member_text_or_empty(game, "game_id")); !match.empty())
    return "game\x1f" + match;
  // The day of the parsed start: the text's first ten characters would
  // split "3/4/2025 9:05:12 PM" inside the hour.
  const std::string start = member_text_or_empty(game, "started_at");
  const long long when = recorded_start(start);
  const std::string day =
      when == LLONG_MIN ? start.substr(0, std::min<std::size_t>(start.size(), 10)) : wall_date_text(when);
  return "triple\x1f" + json_member(game, "import_id").dump() + "\x1f" + member_text_or_empty(game, "opponent_name") +
         "\x1f" + day;
}

}  // namespace

// Gathers the direct challenge games of one deck and one match into an event, with its games in
// order of play and the newest event first. It reads only the rows it is given and copies them
// into the events, so it can be run again when the rows have changed.
Json challenge_package_events(const Json& games) {
  struct Group {
    Json identifier;
    // These point into the caller's list, which must stay unchanged until the rows are copied
    // below.
    std::vector<const Json*> games;
  };
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  if (games.is_array())
    for (const Json& game : games) {
      if (!game.is_object() || !is_direct_challenge(game)) continue;
      // The deck is part of the key, so a match whose games were played with two decks gives one
      // event for each deck.
      const std::string key = id_text(json_member(game, "deck_identifier")) + "\x1e" + match_key(game);
      auto [entry, created] = groups.try_emplace(key);
      if (created) {
        order.push_back(key);
        entry->second.identifier = json_member(game, "deck_identifier");
      }
      entry->second.games.push_back(&game);
    }
  std::vector<std::pair<long long, Json>> events;
  for (const std::string& key : order) {
    Group& group = groups[key];
    std::stable_sort(group.games.begin(), group.games.end(), [](const Json* a, const Json* b) {
      // A start that cannot be read counts as the earliest time, so such a game leads its group.
      // Equal times are settled by the game id.
      const long long ta = recorded_start(member_text_or_empty(*a, "started_at")),
                      tb = recorded_start(member_text_or_empty(*b, "started_at"));
      if (ta != tb) return ta < tb;
      return member_text_or_empty(*a, "game_id") < member_text_or_empty(*b, "game_id");
    });
    // A group is only created together with its first game, so front() always has one to return.
    const Json& first = *group.games.front();
    const std::string start = member_text_or_empty(first, "started_at");
    const std::size_t count = group.games.size();
    Json ids = Json::array(), rows = Json::array();
    for (const Json* game : group.games) {
      // Games without an id are left out of the ids but keep their row, so the two lists can
      // differ in length.
      if (!member_text_or_empty(*game, "game_id").empty()) ids.push_back(json_member(*game, "game_id"));
      rows.push_back(*game);
    }
    Json event = Json::object();
    event["identifier"] = group.identifier;
    event["display_name"] = (start.empty() ? std::string("Date unknown") : start) + " \u00b7 " + std::to_string(count) +
                            (count == 1 ? " game" : " games");
    event["format"] = json_member(first, "format");
    event["game_ids"] = std::move(ids);
    event["games"] = std::move(rows);
    event["selection_kind"] = "direct_challenge_match";
    events.emplace_back(recorded_start(start), std::move(event));
  }
  // The newest first game leads, and events without a readable start come last. Events with equal
  // times keep the order in which they were first seen.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json list = Json::array();
  for (auto& [when, event] : events) list.push_back(std::move(event));
  return list;
}

// Holds what the reads produce until dashboard_outline takes it over. Each of the four reads fills
// a different member, so they can run at the same time without a lock.
struct DashboardOutlineReads::Read {
  fs::path output_root;
  Json settings;
  StoredRows rows;
  DashboardGameRows games;
  std::unordered_map<std::string, Json> reviews, notes;
};

DashboardOutlineReads::DashboardOutlineReads(const fs::path& db_path, const fs::path& output_root, const Json& settings)
    : read_(std::make_unique<Read>()) {
  Read& read = *read_;
  read.output_root = output_root;
  read.settings = settings;
  // Each table is read on a connection of its own.  In the order the reads
  // had on one connection, so that a database that fails several of them
  // reports the same failure.
  std::array<std::exception_ptr, 2> failures;
  // Reads 0 and 1 use the database; 2 and 3 gather the reviews and the notes.
  parallel_for_with_idle_helpers(4, [&](std::size_t index) {
    try {
      if (index < 2) {
        Database db = Database::open_read_only(db_path);
        if (index == 0) read.games = read_dashboard_game_rows(db);
        else read_decks(db, read.rows);
      }
    } catch (...) {
      // The failure is kept so that the other reads can finish first. Only indexes 0 and 1 do work
      // inside the try block, so the two slots are enough.
      failures[index] = std::current_exception();
    }
    if (index == 2) read.reviews = read_match_reviews(output_root);
    if (index == 3) read.notes = read_game_notes(settings, output_root);
  });
  // Slot 0 is checked first, so when both database reads fail, the one for the games is reported.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// The destructor and the moves are defined here because unique_ptr needs the complete Read to
// destroy it.
DashboardOutlineReads::~DashboardOutlineReads() = default;
DashboardOutlineReads::DashboardOutlineReads(DashboardOutlineReads&&) noexcept = default;
DashboardOutlineReads& DashboardOutlineReads::operator=(DashboardOutlineReads&&) noexcept = default;

// Reads and assembles in one call; the other overload lets a caller do the reading first and pass
// it in later.
DashboardOutline dashboard_outline(const fs::path& db_path, const Json& historical, const Json& card_performance,
                                   const fs::path& output_root, const Json& settings) {
  return dashboard_outline(DashboardOutlineReads(db_path, output_root, settings), historical, card_performance);
}

// Takes the reads by value and moves their content out, so one set of reads serves one outline.
// The output root and the settings are only referred to, and live until the function returns.
DashboardOutline dashboard_outline(DashboardOutlineReads reads, const Json& historical, const Json& card_performance) {
  const fs::path& output_root = reads.read_->output_root;
  const Json& settings = reads.read_->settings;
  DashboardOutline outline;
  StoredRows& rows = reads.read_->rows;
  DashboardGameRows& games = reads.read_->games;
  outline.reviews = std::move(reads.read_->reviews);
  outline.notes = std::move(reads.read_->notes);
  // Has to run before the decks and the Limited events are built, since both copy the revisions.
  add_fallback_revisions(rows);

  Json& all = games.games;
  // These point into the list of all games, so that list is handed to the data only after the
  // decks and the game index are done.
  std::vector<const Json*> tracked;
  for (const Json& game : all)
    if (member_text_or_empty(game, "analysis_mode") == "tracked") tracked.push_back(&game);
  Json decks = Json::array();
  const Json& histories = json_member(historical, "decks");
  const Json& card_reports = json_member(card_performance, "decks");
  if (histories.is_object())
    for (const auto& [identifier, history] : histories.items())
      decks.push_back(dashboard_deck(identifier, history, card_reports, rows, tracked, output_root, settings));

  Json data = object_with_room(DATA_MEMBERS);
  data["title"] = "Tovrin Dashboard";
  data["overall"] = json_member(historical, "all_tracked_decks");
  // Moved only now because dashboard_deck looks at the number of profiles to decide on the label.
  data["arena_profiles"] = std::move(rows.profiles);
  data["profile_scope_default"] = "separate";
  data["decks"] = std::move(decks);
  data["games"] = Json::array();
  for (const Json* game : tracked) data["games"].push_back(stored_game_row(*game));
  // Both are built before the next line moves the full list away; after that there would be no
  // games left to read.
  Json limited = limited_events(all, rows);
  Json package_events = challenge_package_events(all);
  data["coaching_games"] = std::move(all);
  data["limited_events"] = std::move(limited);
  data["package_events"] = std::move(package_events);
  // Left empty here; build_dashboard_data fills it once the categories of the built games are
  // known.
  data["session_themes"] = Json::array();
  data["methodology"] = Json::array();
  for (const char* text : METHODOLOGY) data["methodology"].push_back(text);
  outline.data = std::move(data);
  outline.game_keys = std::move(games.game_keys);
  return outline;
}

// The categories at one position belong to the game at the same position. Only tracked games count
// towards the themes, and the loop stops at the shorter of the two lists.
Json dashboard_themes(const Json& games, const std::vector<std::vector<std::string>>& categories) {
  std::vector<ThemeGame> tracked;
  for (std::size_t i = 0; i < games.size() && i < categories.size(); ++i)
    if (member_text_or_empty(games[i], "analysis_mode") == "tracked")
      tracked.push_back({member_text_or_empty(games[i], "outcome"), categories[i]});
  return session_themes(tracked);
}

Json build_dashboard_data(const fs::path& db_path, const Json& historical, const Json& card_performance,
                          const fs::path& output_root, const Json& settings) {
  DashboardOutline outline = dashboard_outline(db_path, historical, card_performance, output_root, settings);
  Json& games = outline.data["coaching_games"];
  // Each game is built from its own rows alone, on the workers, each with a
  // connection of its own.
  DashboardGameBuilders builders(db_path);
  // Each call touches only its own slot of the list, so the slots need no lock.
  parallel_for(games.size(), [&](std::size_t i) {
    // The id is copied out first, because the row is moved into the builder on the next line.
    const std::string id = id_text(json_member(games[i], "game_id"));
    games[i] = builders.build(outline.game_keys[i], std::move(games[i]), outline.review_of(id), outline.notes_of(id));
  });
  std::vector<std::vector<std::string>> categories(games.size());
  for (std::size_t i = 0; i < games.size(); ++i) categories[i] = theme_categories(games[i]);
  // The outline's package events hold copies of the games as they were before building, so they
  // are made again from the full ones. Both keys set here exist already, so no member is added
  // while games still refers into the object.
  outline.data["package_events"] = challenge_package_events(games);
  outline.data["session_themes"] = dashboard_themes(games, categories);
  // A member of a local is not moved on its own when returned; without std::move the whole data
  // would be copied.
  return std::move(outline.data);
}

// Gives a reference to the stored review, or to a shared empty object for a game without one. It
// only looks up and never inserts, so the workers can call it together.
const Json& DashboardOutline::review_of(const std::string& game_id) const {
  static const Json none = Json::object();
  const auto found = reviews.find(game_id);
  return found == reviews.end() ? none : found->second;
}

// Works like review_of but falls back to an empty array, so the notes can be looped over directly.
const Json& DashboardOutline::notes_of(const std::string& game_id) const {
  static const Json none = Json::array();
  const auto found = notes.find(game_id);
  return found == notes.end() ? none : found->second;
}

DashboardGameBuilders::DashboardGameBuilders(fs::path db_path) : db_path_(std::move(db_path)) {}
DashboardGameBuilders::~DashboardGameBuilders() = default;

// Borrows an idle builder or makes a new one, and puts it back afterwards. The number of builders,
// and so of connections, grows to the number of calls that run at once and not to the number of
// games.
Json DashboardGameBuilders::build(std::int64_t game_pk, Json row, const Json& review, const Json& notes) {
  std::unique_ptr<DashboardGameBuilder> builder;
  {
    // The lock covers only the list of idle builders; making a builder and building the game run
    // outside it, so workers do not wait for each other there.
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      builder = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!builder) builder = std::make_unique<DashboardGameBuilder>(db_path_);
  Json game = builder->build(game_pk, std::move(row), review, notes);
  // Reached only when the build succeeded. If it throws, the builder is destroyed instead of going
  // back to the list.
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(builder));
  return game;
}

namespace {

Json stored_game_rows(const Json& games) {
  Json rows = Json::array();
  for (const Json& game : games) rows.push_back(stored_game_row(game));
  return rows;
}

// Copies each event but replaces its game rows with their ids, leaving out games that have none.
// The full rows of those games are in the coaching games.
Json stored_limited_events(const Json& limited) {
  Json events = Json::array();
  for (const Json& event : limited) {
    Json row = Json::object();
    for (const auto& [field, item] : event.items())
      if (field != "games") row[field] = item;
    Json ids = Json::array();
    for (const Json& game : json_member(event, "games"))
      if (!member_text_or_empty(game, "game_id").empty()) ids.push_back(json_member(game, "game_id"));
    row["game_ids"] = std::move(ids);
    events.push_back(std::move(row));
  }
  return events;
}

}  // namespace

// Uses the JSON text of each part, so a missing value and the string "null" give different keys.
// JSON text escapes control characters, so the separator cannot occur inside a part.
std::string dashboard_game_key(const Json& game) {
  return json_member(game, "game_id").dump() + "\x1f" + json_member(game, "import_id").dump() + "\x1f" +
         json_member(game, "started_at").dump();
}

// Returns null for "store the value as it is", which both callers test for; that spares a copy of
// the sections that do not change.
Json dashboard_stored_replacement(const std::string& key, const Json& value) {
  if (key == "games" && value.is_array()) return stored_game_rows(value);
  if (key == "limited_events" && value.is_array()) return stored_limited_events(value);
  return Json();
}

// Builds the stored form as an object in memory. It shares dashboard_stored_replacement with the
// streamed writer, so a section cut down there changes in both.
Json dashboard_stored_form(const Json& data) {
  Json stored = Json::object();
  for (const auto& [key, value] : data.items()) {
    Json replaced = dashboard_stored_replacement(key, value);
    stored[key] = replaced.is_null() ? value : std::move(replaced);
  }
  return stored;
}

void write_dashboard_stored_text(const Json& data, const ContentSink& append) {
  // Written key by key, the games a few at a time: the stored form of a
  // large database is a second copy of every game's evidence that need not
  // exist in memory.  The games' members are written on the workers, each
  // into its own slot, and appended in their order.
  JsonWriteOptions options;
  options.compact = true;
  // Sixteen games for each worker: with 8 workers a batch is 128 games, and 300 games go out as
  // 128, 128 and 44. Only one batch of finished text is held at a time.
  const std::size_t batch = 16 * worker_count();
  append("{");
  bool first = true;
  for (const auto& [key, value] : data.items()) {
    if (!first) append(",");
    first = false;
    append(write_json(Json(key), options));
    append(":");
    const Json replaced = dashboard_stored_replacement(key, value);
    // Refers to the original value when nothing replaces it, so the large sections are written
    // without being copied.
    const Json& stored = replaced.is_null() ? value : replaced;
    // Only the games in full are worth the workers.
    if (key != "coaching_games" || !stored.is_array() || stored.size() < 2) {
      append(write_json(stored, options));
      continue;
    }
    append("[");
    for (std::size_t from = 0; from < stored.size(); from += batch) {
      const std::size_t count = std::min(batch, stored.size() - from);
      // Each member of a game is a piece of its own ("key":value), so that
      // the largest game does not hold up the batch: a compact object is
      // its members joined by commas in braces.
      struct Piece {
        const Json* value;
        const std::string* key;  // null: the whole game
      };
      std::vector<Piece> pieces;
      // One entry more than there are games, so the pieces of game i run from entry i up to entry
      // i + 1. Games with 3 and 2 members give 0, 3 and 5.
      std::vector<std::size_t> first_piece(count + 1);
      for (std::size_t i = 0; i < count; ++i) {
        first_piece[i] = pieces.size();
        const Json& game = stored[from + i];
        if (!game.is_object() || game.empty()) {
          // A game that is empty or not an object has no members to split, so it goes out whole as
          // one piece.
          pieces.push_back({&game, nullptr});
          continue;
        }
        for (const auto& member : game.get_ref<const Json::object_t&>())
          pieces.push_back({&member.second, &member.first});
      }
      first_piece[count] = pieces.size();
      // Workers may finish in any order, but each text sits at the index of its piece, so the loop
      // below can append them in sequence.
      const std::vector<std::string> texts = parallel_map<std::string>(pieces.size(), [&](std::size_t k) {
        const Piece& piece = pieces[k];
        if (piece.key == nullptr) return write_json(*piece.value, options);
        return write_json(Json(*piece.key), options) + ":" + write_json(*piece.value, options);
      });
      for (std::size_t i = 0; i < count; ++i) {
        // Counts over all batches and not within one, so the comma between two batches is written
        // too.
        if (from + i > 0) append(",");
        const Json& game = stored[from + i];
        // Must stay the same test as the one that cut the pieces; otherwise a whole game would get
        // a second pair of braces, or members would go out without any.
        if (!game.is_object() || game.empty()) {
          append(texts[first_piece[i]]);
          continue;
        }
        append("{");
        for (std::size_t k = first_piece[i]; k < first_piece[i + 1]; ++k) {
          if (k > first_piece[i]) append(",");
          append(texts[k]);
        }
        append("}");
      }
    }
    append("]");
  }
  append("}");
}

// Collects the streamed pieces in one string, so the text is the same as in the file, at the cost
// of holding all of it in memory.
std::string dashboard_stored_text(const Json& data) {
  std::string text;
  write_dashboard_stored_text(data, [&text](std::string_view piece) { text += piece; });
  return text;
}

fs::path write_dashboard_data(const Json& data, const fs::path& deck_logs_root) {
  const fs::path folder = deck_logs_root / DASHBOARD_FOLDER;
  // Does nothing when the folder is already there, and makes missing parents too, so a first run
  // needs no setup.
  fs::create_directories(folder);
  const fs::path target = folder / DASHBOARD_DATA_FILE;
  // The text is handed over piece by piece, so the complete document is not built as one string
  // here.
  atomic_replace_streamed(target, [&data](const ContentSink& append) { write_dashboard_stored_text(data, append); });
  return target;
}

}  // namespace tovrin
