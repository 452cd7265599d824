/*
 * Builds a card report for each deck from the game database and writes the reports to disk.
 * build_card_performance first gathers the card names of the decks, then walks the eligible games,
 * reads the local player's actions for each and feeds them to the tally of the game's deck; when
 * the games are done, each tally is turned into JSON. write_card_performance takes that JSON and
 * writes the files of each deck, then one combined index. The per-game queries are prepared once
 * and reset for each game, and they share their result buffers, so a game's data has to be used
 * before the next is read.
 */
#include "analysis/card_performance.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "analysis/card_classification.h"
#include "analysis/card_performance_tally.h"
#include "analysis/statistics_records.h"
#include "carddata/basic_lands.h"
#include "common/files.h"
#include "state/deck_folders.h"
#include "state/game_database.h"
#include "state/sqlite.h"

namespace tovrin {
namespace fs = std::filesystem;
namespace {

// Any query using this condition has to give the games table the alias g. It is defined ahead of
// GAMES because strings at namespace scope are initialised in the order they are written, and
// GAMES is built from it.
const std::string ELIGIBLE = "g.analysis_mode = 'tracked' AND " + completed_game_condition();

// The eligible games in database order, with the name of the local player
// and whether the game has one at all (a game without one loads no card
// actions).
const std::string GAMES = R"(
SELECT g.game_pk, g.outcome, g.local_went_first, g.arena_profile_id, g.ending_type, g.max_turn, d.identifier,
       (SELECT p.player_name FROM game_players gp JOIN players p ON p.player_id = gp.player_id
        WHERE gp.game_pk = g.game_pk AND gp.role = 'local' ORDER BY gp.rowid LIMIT 1),
       EXISTS (SELECT 1 FROM game_players gp WHERE gp.game_pk = g.game_pk AND gp.role = 'local')
FROM games g JOIN decks d ON d.deck_id = g.deck_id
WHERE )" + ELIGIBLE + " ORDER BY g.game_pk";

// One game's card actions of the local player, whether any of its card
// actions is an attack or a life change, and its battlefield arrivals:
// each through the index that starts with game_pk.
constexpr const char* GAME_ACTIONS =
    "SELECT action_type, grp_id, card_name, turn_number FROM card_actions "
    "WHERE game_pk = ?1 AND card_name IS NOT NULL AND grp_id > 0 AND actor_name IS ?2";
// Takes no actor name, so an attack or life change by either player is enough to show that the
// game got going.
constexpr const char* GAME_ATTACKS =
    "SELECT EXISTS (SELECT 1 FROM card_actions WHERE game_pk = ?1 AND card_name IS NOT NULL AND grp_id > 0 "
    "AND action_type IN ('attacker_declared', 'life_change'))";
constexpr const char* GAME_ARRIVALS =
    "SELECT DISTINCT grp_id FROM zone_changes WHERE game_pk = ?1 AND to_zone = 'battlefield' AND grp_id > 0";

// The names of the deck lists and commanders of every deck, by base
// identifier: these grow with the decks, not the games.
constexpr const char* DECK_NAMES =
    "SELECT d.identifier, c.card_name, 0 FROM deck_cards c JOIN decks d ON d.deck_id = c.deck_id "
    "WHERE c.card_name IS NOT NULL "
    "UNION ALL SELECT d.identifier, c.card_name, 1 FROM commanders c JOIN decks d ON d.deck_id = c.deck_id "
    "WHERE c.card_name IS NOT NULL "
    "UNION ALL SELECT d.identifier, r.deck_json, 2 FROM deck_revisions r JOIN decks d ON d.deck_id = r.deck_id";

// Gives a linked object the name of its card, so both count as one: "Forest (linked object)"
// becomes "Forest". The length is tested first because the start position would otherwise wrap
// below zero for short names.
std::string base_name(std::string name) {
  constexpr std::string_view LINKED = " (linked object)";
  if (name.size() >= LINKED.size() && name.compare(name.size() - LINKED.size(), LINKED.size(), LINKED) == 0) {
    name.resize(name.size() - LINKED.size());
  }
  return name;
}

// Names from the lists of one stored revision; a revision that is not JSON
// gives none.
void add_revision_names(const std::string& deck_json, DeckCards& cards) {
  Json deck;
  try {
    deck = parse_json_untrusted(deck_json);
  } catch (const JsonError&) {
    return;
  }
  // Sideboard cards count as known, so a card brought in from there does not make a game look like
  // another deck's. A name in the command zone enters both sets.
  for (const char* section : {"main_deck", "command_zone", "sideboard"}) {
    const Json& list = json_member(deck, section);
    if (!list.is_array()) continue;
    for (const Json& entry : list) {
      const Json& name = json_member(entry, "name");
      if (!name.is_string() || name.get<std::string>().empty()) continue;
      cards.known.insert(name.get<std::string>());
      if (std::string_view(section) == "command_zone") cards.commanders.insert(name.get<std::string>());
    }
  }
}

// Joins three sources under the base identifier: the deck lists, the commanders and the stored
// revisions. Because old revisions add their names too, a card since cut from the deck still
// belongs to the games it was played in.
std::map<std::string, DeckCards> read_deck_cards(Database& db) {
  std::map<std::string, DeckCards> decks;
  Statement names = db.prepare(DECK_NAMES);
  while (names.step()) {
    DeckCards& cards = decks[names.column_text(0)];
    const std::string text = names.column_text(1);
    // The third column tells which part of the UNION a row came from; for 2 the text is a whole
    // deck in JSON and not a card name.
    switch (names.column_int64(2)) {
      case 0: cards.known.insert(text); break;
      case 1: cards.commanders.insert(text); break;
      default: add_revision_names(text, cards); break;
    }
  }
  return decks;
}

// The column numbers follow the SELECT list of GAMES, so the two have to change together. Column
// 8, whether there is a local player, is read by the caller.
CardGame read_game(const Statement& row) {
  CardGame game;
  game.game_pk = row.column_int64(0);
  game.outcome = row.column_optional_text(1);
  game.went_first = row.column_optional_int64(2);
  game.profile = row.column_optional_int64(3);
  game.ending_type = row.column_optional_text(4);
  // A game without a stored last turn gets 0 and so passes for a short one in low_information.
  game.max_turn = row.column_type(5) == SqliteType::null ? 0 : row.column_int64(5);
  game.base_deck = row.column_text(6);
  game.local_name = row.column_optional_text(7);
  return game;
}

void read_actions(Statement& query, const CardGame& game, std::vector<CardAction>& actions) {
  actions.clear();
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  query.reset();
  // The query compares the name with IS, under which null equals null; with = a null name would
  // match no row at all.
  query.bind_all(game.game_pk, game.local_name);
  while (query.step()) {
    CardAction action;
    action.type = query.column_optional_text(0).value_or("");
    action.grp_id = query.column_int64(1);
    action.name = base_name(query.column_text(2));
    // Without a turn the play is still counted by the tally but stays out of the turn averages.
    if (query.column_type(3) == SqliteType::integer) action.turn = query.column_int64(3);
    actions.push_back(std::move(action));
  }
}

// Early concessions with no attack and no life change say nothing about
// the cards: the opponent left before the decks met.  A game without a
// local player has no card actions to show either.
bool low_information(const CardGame& game, bool has_local, Statement& attacks) {
  std::string ending = game.ending_type.value_or("");
  std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
  // The limit is in game turns, both players' together, and includes 8: a concession on turn 8 can
  // still be dropped, one on turn 9 is kept. Testing this first spares the attack query for games
  // that cannot qualify.
  if (ending.find("concession") == std::string::npos || game.max_turn > 8) return false;
  if (!has_local) return true;
  attacks.reset();
  attacks.bind(1, game.game_pk);
  return !attacks.step() || attacks.column_int64(0) == 0;
}

// The map of decks is keyed by the scoped identifier, so the base identifier, which the report
// also needs, is kept beside the tally.
struct DeckEntry {
  std::string base_deck;
  DeckCardTally tally;
};

// Strings are returned without JSON quotes, and a null, such as the average turn of a card that
// was not played, prints as None.
std::string value_text(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_string()) return value.get<std::string>();
  return plain_json(value);
}

}  // namespace

// Looks for fixed phrases as plain substrings of the lowered texts. Without a record the rules
// text is empty, so what remains are the roles drawn from the name and from the type line known
// for it.
std::vector<std::string> card_roles(const std::string& name, const Json& record) {
  const std::string text = record.is_object() ? lower_text(rules_text_of(record)) : std::string();
  const std::string type = lower_text(known_type_line(record, name));
  const std::string lowered_name = lower_text(name);
  auto has = [](const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
  };
  std::vector<std::string> roles;
  if (has(type, "land")) roles.push_back("land");
  static const char* const HASTE_GROUPS[] = {"creatures you control",           "other creatures you control",
                                             "goblin creatures you control",    "goblins you control",
                                             "legendary creatures you control", "slivers you control"};
  // Both the word and one of the group phrases are needed, so a creature that merely has haste
  // itself does not get the role.
  if (has(text, "haste") && std::any_of(std::begin(HASTE_GROUPS), std::end(HASTE_GROUPS),
                                        [&](const char* group) { return has(text, group); })) {
    roles.push_back("haste_enabler");
  }
  if (has(text, "create") && has(text, "token")) roles.push_back("token_engine");
  // The name test gives the role even when the card index has no text for the card.
  if (name == "Shared Animosity" || (has(text, "whenever a creature you control attacks") && has(text, "+1/+0"))) {
    roles.push_back("wide_board_payoff");
  }
  const bool sliver = has(lowered_name, "sliver");
  // The text alone is not enough: a card without "sliver" in its name gets neither sliver role, so
  // a sliver_lord is also a sliver.
  if (sliver && (has(text, "slivers you control") || has(text, "sliver creatures you control"))) {
    roles.push_back("sliver_lord");
  }
  if (has(lowered_name, "goblin")) roles.push_back("goblin");
  if (sliver) roles.push_back("sliver");
  if (name == "Krenko, Mob Boss") roles.push_back("krenko_commander");
  std::sort(roles.begin(), roles.end());
  return roles;
}

// On the play, game turns 1, 3 and 5 become 1, 2 and 3; on the draw, 2, 4 and 6 do. A play during
// the opponent's turn falls to the player's last own turn: game turn 2 on the play gives 1, and
// game turn 1 on the draw gives 0. An empty went_first equals neither value and leaves the turn as
// it is.
long long player_turn(long long turn, const std::optional<long long>& went_first) {
  if (went_first == 1) return (turn + 1) / 2;
  if (went_first == 0) return turn / 2;
  return turn;
}

Json build_card_performance(const fs::path& database_path, const CardIndex& cards, int replacement_minimum,
                            int pair_minimum) {
  Database db = Database::open_read_only(database_path);
  const bool separated = profiles_separated(db);
  const std::map<std::string, DeckCards> deck_cards = read_deck_cards(db);
  // Used for a deck without any stored names. An empty set of known names makes the tally accept
  // every card and skip its check that the game fits the deck.
  static const DeckCards NO_CARDS;

  // The games one at a time, in database order: only the tallies of the
  // decks stay behind.
  std::map<std::string, DeckEntry> decks;
  Statement games = db.prepare(GAMES);
  Statement actions_of = db.prepare(GAME_ACTIONS), attacks = db.prepare(GAME_ATTACKS);
  Statement arrivals_of = db.prepare(GAME_ARRIVALS);
  std::vector<CardAction> actions;
  std::set<std::int64_t> arrivals;
  // Reads the arrivals of one game when called. The set it returns is emptied and refilled by the
  // next call, so the tally may use the reference during that game but must not keep it.
  auto arrived = [&arrivals_of, &arrivals](std::int64_t game_pk) -> const std::set<std::int64_t>& {
    arrivals.clear();
    arrivals_of.reset();
    arrivals_of.bind(1, game_pk);
    while (arrivals_of.step()) arrivals.insert(arrivals_of.column_int64(0));
    return arrivals;
  };
  while (games.step()) {
    const CardGame game = read_game(games);
    const bool has_local = games.column_int64(8) != 0;
    // Needed for a game without a local player, which reads no actions and would otherwise be
    // counted with those of the game before.
    actions.clear();
    if (has_local) read_actions(actions_of, game, actions);
    const std::string identifier = scoped_deck_identifier(game.profile, game.base_deck, separated);
    // Games are grouped by the scoped identifier, but the card names are looked up by the base
    // one, so two profiles playing the same deck get separate tallies and the same names. The
    // tally is built only when the deck is first met.
    auto entry = decks.find(identifier);
    if (entry == decks.end()) {
      const auto known = deck_cards.find(game.base_deck);
      const DeckCards& names = known != deck_cards.end() ? known->second : NO_CARDS;
      entry = decks.try_emplace(identifier, DeckEntry{game.base_deck, DeckCardTally(names)}).first;
    }
    entry->second.tally.add(game, low_information(game, has_local, attacks), actions, arrived);
  }
  db.close();

  const CardSettings settings{cards, replacement_minimum, pair_minimum};
  Json reports = Json::object();
  for (const auto& [identifier, deck] : decks) {
    reports[identifier] = deck.tally.report(identifier, deck.base_deck, settings);
  }
  Json report = Json::object();
  report["scope"] = "tracked_local_player_actions";
  report["decks"] = std::move(reports);
  report["deck_count"] = decks.size();
  return report;
}

// Expects a deck report with the keys that DeckCardTally::report writes, and keeps the order of
// its lists.
std::string card_markdown(const Json& deck) {
  std::string text = "# Card Performance\n\nDeck: " + deck["deck_identifier"].get<std::string>() +
                     "\nGames: " + value_text(deck["deck_record"]["games"]) + "\n\n## Most observed cards\n";
  std::size_t shown = 0;
  for (const Json& row : deck["individual_cards"]) {
    // The rows come sorted by games drawn, so the cut after 25 keeps the most drawn cards. The
    // replacement candidates below are listed in full.
    if (shown++ == 25) break;
    text += "- " + row["card_name"].get<std::string>() + ": drawn in " + value_text(row["games_drawn"]) +
            " games, played in " + value_text(row["games_played"]) + ", average turn " +
            value_text(row["average_turn_played"]) + ", draw win rate " + value_text(row["win_rate_when_drawn"]) + "\n";
  }
  text += "\n## Replacement analysis\n";
  const Json& candidates = deck["replacement_analysis"]["candidates"];
  for (const Json& candidate : candidates) {
    text +=
        "- " + candidate["card_name"].get<std::string>() + ": " + candidate["recommendation"].get<std::string>() + "\n";
  }
  if (candidates.empty()) text += "- No card met the minimum sample and negative-correlation threshold.\n";
  text += "\n## Observed synergies\n";
  const Json& pairs = deck["synergy_analysis"]["pairs"];
  shown = 0;
  for (const Json& pair : pairs) {
    // Pairs with a stated reason are sorted to the front, so this cut drops the ones merely seen
    // together first.
    if (shown++ == 25) break;
    const Json& reason = pair["designed_synergy_hypothesis"];
    text += "- " + pair["cards"][0].get<std::string>() + " + " + pair["cards"][1].get<std::string>() + ": " +
            value_text(pair["games_together"]) + " games together; " +
            (reason.is_string() ? reason.get<std::string>() : std::string("observed co-occurrence")) + "\n";
  }
  if (pairs.empty()) text += "- No pair met the reporting threshold.\n";
  text += "\n## Caution\n";
  for (const Json& line : deck["uncertainties"]) text += "- " + line.get<std::string>() + "\n";
  return text;
}

// Handles the decks one by one and writes the index last, from the entries gathered on the way.
// With no decks it still writes the index, as an empty list.
Json write_card_performance(const Json& report, const fs::path& deck_logs_root, const Json& settings,
                            const DeckPageWriter& page_writer) {
  Json index = Json::array();
  for (const auto& [identifier, deck] : report["decks"].items()) {
    const fs::path folder =
        deck_report_root(deck_logs_root, identifier, settings) / "Historical Statistics" / "Card Performance";
    // The folder has to exist before the files are written and before the page writer gets it.
    fs::create_directories(folder);
    write_statistics_json(folder / "card_performance.json", deck);
    write_file(folder / "CARD_PERFORMANCE.md", card_markdown(deck));
    // The page writer is optional; an empty function would throw if called.
    if (page_writer) page_writer(deck, folder);
    Json entry = Json::object();
    entry["deck_identifier"] = identifier;
    entry["cards"] = deck["individual_cards"].size();
    entry["replacement_candidates"] = deck["replacement_analysis"]["candidates"].size();
    entry["synergy_pairs"] = deck["synergy_analysis"]["pairs"].size();
    entry["path"] = folder.string();
    index.push_back(std::move(entry));
  }
  const fs::path combined = deck_logs_root / "_Historical" / "Card Performance";
  fs::create_directories(combined);
  write_statistics_json(combined / "card_performance_index.json", index);
  return index;
}

}  // namespace tovrin
