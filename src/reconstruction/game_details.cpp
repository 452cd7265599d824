/*
 * Turns the game-state messages of a log into one detailed record per detected game: commanders,
 * mulligans, opening hands, first player, life totals and how the game ended. Messages are folded
 * in log order into a running state per match id and game number, either by the pass that finds
 * the games or by a pass of its own here. Once all messages are read, each boundary record is
 * joined with its state, and only then are card names looked up. Later evidence about final life
 * totals can still correct the finished records before they are written as JSON, CSV and Markdown.
 */
#include "reconstruction/game_details.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "common/csv.h"
#include "common/files.h"

namespace tovrin {

namespace {

// Pairs the two seats of a two-player game: 1 gives 2 and 2 gives 1. An empty value or any other
// number gives nothing, so an unknown seat stays unknown instead of becoming an opponent.
std::optional<long long> other_seat(std::optional<long long> seat) {
  if (seat == 1) return 2;
  if (seat == 2) return 1;
  return std::nullopt;
}

// What the messages of one game have said so far.
struct DetailState {
  // Keyed by owner seat, in the order the cards were first seen, each arena id once per seat. Only
  // the id is filled in while reading.
  std::map<long long, std::vector<CommanderEntry>> commanders;
  // Line that last added a new commander; repeats of a known one do not move it.
  std::optional<std::size_t> commander_line;
  std::map<long long, long long> mulligans;
  std::set<std::size_t> mulligan_lines;
  // The latest non-null life total of each seat, kept as the JSON value the log gave, so users
  // must check that it is a number before comparing.
  std::map<long long, Json> life_totals;
  std::optional<long long> first_player_seat;
  std::optional<std::size_t> first_player_line;
  // Hand size by seat. Empty means no usable hand was seen yet, which is what lets an early
  // message fill it provisionally.
  std::map<long long, long long> opening_hands;
  std::optional<std::size_t> opening_hand_line;
  std::optional<Json> direct_result;
  std::optional<std::size_t> result_line;
};

// An id without a card record keeps the entry's default fields apart from the id. The resolved
// flag is set only for a non-empty string name, and commander_names relies on that when it reads
// the name as a string.
CommanderEntry commander_entry(long long arena_id, const CardIndex& cards) {
  CommanderEntry entry;
  entry.arena_id = arena_id;
  if (const Json* record = cards.find(arena_id); record != nullptr && record->is_object()) {
    entry.name = json_member(*record, "name");
    entry.set = json_member(*record, "set");
    entry.collector_number = json_member(*record, "collector_number");
    entry.resolved = entry.name.is_string() && !entry.name.get_ref<const std::string&>().empty();
  }
  return entry;
}

// Counts the instance ids in each hand zone, so a zone listing seven ids gives its owner 7 and an
// empty list gives 0. A zone without a whole-number owner or an id array is left out, which keeps
// "not told" apart from "empty hand". If an owner has two hand zones in one message, the later one
// counts.
std::map<long long, long long> hand_sizes(const Json& zones) {
  std::map<long long, long long> sizes;
  if (!zones.is_array()) return sizes;
  for (const Json& zone : zones) {
    if (json_member(zone, "type") != "ZoneType_Hand") continue;
    auto owner = log_whole_number(json_member(zone, "ownerSeatId"));
    const Json& ids = json_member(zone, "objectInstanceIds");
    if (owner && ids.is_array()) sizes[*owner] = static_cast<long long>(ids.size());
  }
  return sizes;
}

// Folds one message into the state of its game. Calls must follow log order: the first turn-1
// message decides the first player, while life totals and the result take the latest value. Parts
// absent from a message leave what earlier ones said in place.
void read_message(DetailState& state, const Json& message, long long game_number, std::size_t line) {
  const Json& zones = json_member(message, "zones");

  // The command zone names its contents by instance id only, so the ids are gathered first and
  // then matched against the message's objects, which carry the owner and the card id. Both must
  // stand in the same message, since the set is not kept between calls.
  std::set<long long> command_ids;
  if (zones.is_array()) {
    for (const Json& zone : zones) {
      if (json_member(zone, "type") != "ZoneType_Command") continue;
      const Json& ids = json_member(zone, "objectInstanceIds");
      if (!ids.is_array()) continue;
      for (const Json& id : ids) {
        if (auto number = log_whole_number(id)) command_ids.insert(*number);
      }
    }
  }
  const Json& objects = json_member(message, "gameObjects");
  if (!command_ids.empty() && objects.is_array()) {
    for (const Json& object : objects) {
      auto instance = log_whole_number(json_member(object, "instanceId"));
      auto owner = log_whole_number(json_member(object, "ownerSeatId"));
      auto grp = log_whole_number(json_member(object, "grpId"));
      // Everything else in the command zone that is not of the card type is passed over, as is a
      // card without an owner or card id. Testing this before the map is touched avoids creating
      // empty entries for seats.
      if (!instance || !command_ids.count(*instance) || json_member(object, "type") != "GameObjectType_Card" ||
          !owner || !grp) {
        continue;
      }
      auto& seat_entries = state.commanders[*owner];
      // The comparison is by card id, not instance id, so a commander that returns to the command
      // zone as a new instance is not listed twice.
      bool known = std::any_of(seat_entries.begin(), seat_entries.end(),
                               [&](const CommanderEntry& entry) { return entry.arena_id == *grp; });
      if (!known) {
        // The card record is looked up when the details are made.
        CommanderEntry entry;
        entry.arena_id = *grp;
        seat_entries.push_back(std::move(entry));
        state.commander_line = line;
      }
    }
  }

  const Json& players = json_member(message, "players");
  if (players.is_array()) {
    for (const Json& player : players) {
      auto seat = log_whole_number(json_member(player, "systemSeatNumber"));
      if (!seat) continue;
      const Json& count = json_member(player, "mulliganCount");
      long long& highest = state.mulligans[*seat];  // a missing count counts 0
      if (auto number = log_whole_number(count)) {
        // The highest count is kept so that a later, lower number cannot erase mulligans already
        // taken: 0, 2, 0 leaves 2. The line is recorded for any whole count, 0 included, and the
        // set holds it once even when both players give one.
        highest = std::max(highest, *number);
        state.mulligan_lines.insert(line);
      }
      const Json& life = json_member(player, "lifeTotal");
      // Overwrites the earlier value, so after the last message this is the final life total known
      // from the log.
      if (!life.is_null()) state.life_totals[*seat] = life;
    }
  }

  const Json& turn = json_member(message, "turnInfo");
  auto turn_number = log_whole_number(json_member(turn, "turnNumber"));
  auto active = log_whole_number(json_member(turn, "activePlayer"));
  auto hands = hand_sizes(zones);
  // Settled once: the active player of the first turn-1 message is the first player, and later
  // messages cannot change it. A message without a whole turn number takes neither branch.
  if (!state.first_player_seat && turn_number == 1 && active) {
    state.first_player_seat = active;
    state.first_player_line = line;
    if (!hands.empty()) {
      // Overwrites seat by seat. If an earlier message gave 7 and 7 and this one names only seat 2
      // with 6, seat 1 keeps 7 and seat 2 becomes 6. With no hand zones at all, the earlier sizes
      // and their line stay.
      for (const auto& [seat, size] : hands) state.opening_hands[seat] = size;
      state.opening_hand_line = line;
    }
  } else if (state.opening_hands.empty() && (turn_number == 0 || turn_number == 1) &&
             std::any_of(hands.begin(), hands.end(), [](const auto& hand) { return hand.second > 0; })) {
    // A hand from before the first turn starts stands in until the turn-1
    // message names the hands.
    state.opening_hands = hands;
    state.opening_hand_line = line;
  }

  // Arena repeats the match's result list so far in the next game's Start
  // and Play messages; there a single entry is the game before, so only a
  // GameOver message can give this game's own result.
  const Json& info = json_member(message, "gameInfo");
  if (json_member(info, "stage") != "GameStage_GameOver") return;
  if (auto entry = select_game_result(json_member(info, "results"), game_number)) {
    // A later GameOver message with an entry for this game replaces the earlier one, and the line
    // moves with it. One without such an entry changes nothing.
    state.direct_result = std::move(entry);
    state.result_line = line;
  }
}

// Maps a result reason to the report's word for the ending. With "ResultReason_Game" the loser's
// life decides: 0 or -3 gives "life_total_loss", while 7, a non-number or a null pointer gives
// "game_rule_loss". No reason, or an empty one, gives "unknown".
std::string ending_for(const std::optional<std::string>& reason, const Json* loser_life) {
  if (!reason || reason->empty()) return "unknown";
  if (*reason == "ResultReason_Concede") return "concession";
  if (*reason == "ResultReason_Game") {
    bool at_or_below_zero = loser_life != nullptr && loser_life->is_number() && loser_life->get<double>() <= 0;
    return at_or_below_zero ? "life_total_loss" : "game_rule_loss";
  }
  std::string word = *reason;
  static const std::string prefix = "ResultReason_";
  // Other reasons lose the prefix and are lowercased, so "ResultReason_Timeout" would become
  // "timeout". A word without the prefix is only lowercased.
  if (word.rfind(prefix, 0) == 0) word.erase(0, prefix.size());
  // Only the letters A to Z are changed, by arithmetic rather than a locale-dependent call, so the
  // written word is the same on every machine.
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return word;
}

// Joins a boundary record with what its messages said. Names and the fallback result come from the
// record, the rest from the state; neither is changed, so the reader can be asked for details
// again.
DetailedGame finish_game(const GameRecord& record, const DetailState& state, const CardIndex& cards) {
  DetailedGame detail;
  detail.game = record;
  GameRecord& game = detail.game;

  // Team numbers stand in for seat numbers when no seat is known, and the winning team is read as
  // a seat below; this holds as long as team 1 sits at seat 1 and team 2 at seat 2. The opponent's
  // seat is then derived: player team 2 with no seats gives player 2, opponent 1.
  std::optional<long long> player_seat = record.player_seat_id ? record.player_seat_id : record.player_team_id;
  std::optional<long long> opponent_seat = record.opponent_seat_id ? record.opponent_seat_id : other_seat(player_seat);
  game.player_seat_id = player_seat;
  game.opponent_seat_id = opponent_seat;

  std::optional<long long> winning_team = record.winning_team_id;
  std::optional<std::string> reason = record.result_reason;
  // A result read from the game's own GameOver message replaces winner and reason together, even
  // where one of them is absent, so the two never come from different sources.
  if (state.direct_result) {
    winning_team = log_whole_number(json_member(*state.direct_result, "winningTeamId"));
    const Json& text = json_member(*state.direct_result, "reason");
    reason = text.is_string() ? std::optional<std::string>(text.get<std::string>()) : std::nullopt;
  }
  detail.winner_seat_id = winning_team;
  detail.loser_seat_id = other_seat(winning_team);

  // Points into the state's map and stays null when the loser or that seat's life is unknown.
  const Json* loser_life = nullptr;
  if (detail.loser_seat_id) {
    auto found = state.life_totals.find(*detail.loser_seat_id);
    if (found != state.life_totals.end()) loser_life = &found->second;
  }
  detail.ending_type = ending_for(reason, loser_life);

  // Looks up the cards here, once per seat. An unknown seat and a seat with no commander seen both
  // give an empty list, which the labels and confidences below treat alike.
  auto commanders_of = [&](std::optional<long long> seat) {
    if (!seat) return std::vector<CommanderEntry>{};
    std::vector<CommanderEntry> entries;
    auto found = state.commanders.find(*seat);
    if (found == state.commanders.end()) return entries;
    for (const CommanderEntry& read : found->second) entries.push_back(commander_entry(read.arena_id, cards));
    return entries;
  };
  detail.player_commanders = commanders_of(player_seat);
  detail.opponent_commanders = commanders_of(opponent_seat);
  bool player_has = !detail.player_commanders.empty();
  bool opponent_has = !detail.opponent_commanders.empty();
  detail.player_deck_label =
      player_has ? commander_names(detail.player_commanders) + " Brawl deck" : "Unknown local deck";
  detail.opponent_deck_label =
      opponent_has ? commander_names(detail.opponent_commanders) + " Brawl deck" : "Unknown opponent deck";
  detail.player_deck_confidence = player_has ? "high" : "low";
  detail.opponent_deck_confidence = opponent_has ? "commander_only" : "low";

  detail.first_player_seat_id = state.first_player_seat;
  if (state.first_player_seat) {
    // The first player's seat is known at this point, so an empty player or opponent seat cannot
    // compare equal to it. If it matches neither, the name stays unset.
    if (state.first_player_seat == player_seat) {
      detail.first_player_name = record.player_name;
    } else if (state.first_player_seat == opponent_seat) {
      detail.first_player_name = record.opponent_name;
    }
  }
  // Left unset unless both seats are known, so "unknown" is not written as false.
  if (state.first_player_seat && player_seat) detail.player_went_first = *state.first_player_seat == *player_seat;

  // An unknown seat gives no value, but a known seat that no message counted gives 0. Opening
  // hands differ: there, a seat without data gives no value, as no size can be assumed.
  auto mulligans_of = [&](std::optional<long long> seat) -> std::optional<long long> {
    if (!seat) return std::nullopt;
    auto found = state.mulligans.find(*seat);
    return found == state.mulligans.end() ? 0 : found->second;
  };
  detail.player_mulligans = mulligans_of(player_seat);
  detail.opponent_mulligans = mulligans_of(opponent_seat);
  auto hand_of = [&](std::optional<long long> seat) -> std::optional<long long> {
    if (!seat) return std::nullopt;
    auto found = state.opening_hands.find(*seat);
    if (found == state.opening_hands.end()) return std::nullopt;
    return found->second;
  };
  detail.player_opening_hand_size = hand_of(player_seat);
  detail.opponent_opening_hand_size = hand_of(opponent_seat);

  // The winner's seat is tested for a value first because two empty optionals compare equal;
  // without that, an unknown winner would be matched to a player of unknown seat and given that
  // player's name.
  if (detail.winner_seat_id && detail.winner_seat_id == player_seat) {
    detail.winner_name = record.player_name;
    detail.loser_name = record.opponent_name;
  } else if (detail.winner_seat_id && detail.winner_seat_id == opponent_seat) {
    detail.winner_name = record.opponent_name;
    detail.loser_name = record.player_name;
  }

  // JSON object keys are strings, so seat 2 becomes "2"; the later correction of life totals looks
  // seats up by the same form.
  for (const auto& [seat, life] : state.life_totals) detail.final_life_totals[std::to_string(seat)] = life;

  // The result is "high" when the game's own GameOver entry was read, "medium" when only the
  // boundary record knows a win or loss, and "low" otherwise.
  if (state.direct_result) {
    detail.result_confidence = "high";
  } else if (record.outcome == "win" || record.outcome == "loss") {
    detail.result_confidence = "medium";
  } else {
    detail.result_confidence = "low";
  }
  auto all_resolved = [](const std::vector<CommanderEntry>& entries) {
    return std::all_of(entries.begin(), entries.end(), [](const CommanderEntry& entry) { return entry.resolved; });
  };
  // Both sides must have at least one commander, tested separately because all_of is true for an
  // empty list. One unresolved name on either side is enough to make the confidence "low", and
  // with it needs_review true.
  bool confident_commanders =
      player_has && opponent_has && all_resolved(detail.player_commanders) && all_resolved(detail.opponent_commanders);
  detail.commander_confidence = confident_commanders ? "high" : "low";
  detail.needs_review = detail.result_confidence == "low" || detail.commander_confidence == "low";

  detail.detail_evidence.commander_line = state.commander_line;
  detail.detail_evidence.first_player_line = state.first_player_line;
  detail.detail_evidence.mulligan_lines.assign(state.mulligan_lines.begin(), state.mulligan_lines.end());
  detail.detail_evidence.opening_hand_line = state.opening_hand_line;
  // Without a GameOver entry, the line where the game ended is given as evidence instead, which
  // may itself be unset.
  detail.detail_evidence.result_line = state.result_line ? state.result_line : record.end_line;
  return detail;
}

Json commander_list(const std::vector<CommanderEntry>& entries) {
  Json list = Json::array();
  for (const CommanderEntry& entry : entries) list.push_back(entry.to_json());
  return list;
}

}  // namespace

Json CommanderEntry::to_json() const {
  Json entry = Json::object();
  entry["arena_id"] = arena_id;
  entry["name"] = name;
  entry["set"] = set;
  entry["collector_number"] = collector_number;
  entry["resolved"] = resolved;
  return entry;
}

Json DetailEvidence::to_json() const {
  Json evidence = Json::object();
  evidence["commander_line"] = optional_json(commander_line);
  evidence["first_player_line"] = optional_json(first_player_line);
  evidence["mulligan_lines"] = mulligan_lines;
  evidence["opening_hand_line"] = optional_json(opening_hand_line);
  evidence["result_line"] = optional_json(result_line);
  return evidence;
}

Json DetailedGame::to_json() const {
  // Starts from the boundary record's keys and adds the details to them. Its seat ids are those
  // finish_game settled, including any derived from team numbers.
  Json record = game.to_json();
  record["player_deck_label"] = player_deck_label;
  record["opponent_deck_label"] = opponent_deck_label;
  record["player_deck_confidence"] = player_deck_confidence;
  record["opponent_deck_confidence"] = opponent_deck_confidence;
  record["first_player_seat_id"] = optional_json(first_player_seat_id);
  record["first_player_name"] = optional_json(first_player_name);
  record["player_went_first"] = optional_json(player_went_first);
  record["player_commanders"] = commander_list(player_commanders);
  record["opponent_commanders"] = commander_list(opponent_commanders);
  record["player_mulligans"] = optional_json(player_mulligans);
  record["opponent_mulligans"] = optional_json(opponent_mulligans);
  record["player_opening_hand_size"] = optional_json(player_opening_hand_size);
  record["opponent_opening_hand_size"] = optional_json(opponent_opening_hand_size);
  record["winner_name"] = optional_json(winner_name);
  record["loser_name"] = optional_json(loser_name);
  record["winner_seat_id"] = optional_json(winner_seat_id);
  record["loser_seat_id"] = optional_json(loser_seat_id);
  record["ending_type"] = ending_type;
  record["final_life_totals"] = final_life_totals;
  record["result_confidence"] = result_confidence;
  record["commander_confidence"] = commander_confidence;
  record["needs_review"] = needs_review;
  record["detail_evidence"] = detail_evidence.to_json();
  return record;
}

// Joins several commanders with " / ", as in "First / Second". An unresolved card shows its id, so
// 123 reads "Unresolved 123" and can still be traced; an empty list gives "Unknown".
std::string commander_names(const std::vector<CommanderEntry>& commanders) {
  if (commanders.empty()) return "Unknown";
  std::string names;
  for (const CommanderEntry& entry : commanders) {
    if (!names.empty()) names += " / ";
    names += entry.resolved ? entry.name.get<std::string>() : "Unresolved " + std::to_string(entry.arena_id);
  }
  return names;
}

// The game number is part of the key because the games of one match share its match id; without it
// their mulligans and life totals would run together.
struct GameDetailReader::States {
  std::map<std::pair<std::string, long long>, DetailState> by_game;
};

// The constructor, moves and destructor are defined here, where States is complete, since
// unique_ptr needs the full type to delete it.
GameDetailReader::GameDetailReader() : states_(std::make_unique<States>()) {}
GameDetailReader::GameDetailReader(GameDetailReader&&) noexcept = default;
GameDetailReader& GameDetailReader::operator=(GameDetailReader&&) noexcept = default;
GameDetailReader::~GameDetailReader() = default;

// Tells from a line's words alone whether decoding it is worthwhile. Both words are required: the
// event that carries game messages, and the gameInfo that says which game they belong to.
bool GameDetailReader::may_hold_detail(LogWords words) {
  return words.holds(LogWord::GRE_TO_CLIENT_EVENT) && words.holds(LogWord::GAME_INFO);
}

void GameDetailReader::read(const std::string& match_id, long long game_number, const Json& state, std::size_t line) {
  // Every game named is followed; only the detected games' states are
  // asked for in the end.
  read_message(states_->by_game[{match_id, game_number}], state, game_number, line);
}

GameInfoMessageReader GameDetailReader::message_reader() {
  // The callback holds a pointer to this reader, so the reader must outlive it and must not be
  // moved while it is in use.
  return GameInfoMessageReader{
      may_hold_detail, [this](const std::string& match_id, long long game_number, const Json& state, std::size_t line) {
        read(match_id, game_number, state, line);
      }};
}

std::vector<DetailedGame> GameDetailReader::details(const std::vector<GameRecord>& games,
                                                    const CardIndex& cards) const {
  // Shared empty state for games with no messages read. Such a game still gets a record: unknown
  // deck labels, no first player, and low commander confidence.
  static const DetailState NOTHING_READ;
  std::vector<DetailedGame> details;
  details.reserve(games.size());
  for (const GameRecord& game : games) {
    // Looked up with find so that asking for details adds no states. The output has one entry per
    // given game, in the given order; states of games not in the list are ignored.
    const auto found = states_->by_game.find({game.match_id, game.game_number});
    details.push_back(finish_game(game, found == states_->by_game.end() ? NOTHING_READ : found->second, cards));
  }
  return details;
}

// Reads the details in a pass of its own, for callers that already have the games but did not
// attach a reader while finding them. It applies the same conditions that message_reader's
// callback expects to be met before read is called.
std::vector<DetailedGame> identify_game_details(const LogSnapshot& log, const CardIndex& cards,
                                                const std::vector<GameRecord>& games) {
  GameDetailReader reader;
  for_each_decoded_json_line(
      log, 1, std::nullopt, GameDetailReader::may_hold_detail, [&](std::size_t line, Json& object) {
        const Json& messages = json_member(json_member(object, "greToClientEvent"), "greToClientMessages");
        if (!messages.is_array()) return true;
        for (const Json& message : messages) {
          if (json_member(message, "type") != "GREMessageType_GameStateMessage") continue;
          const Json& body = json_member(message, "gameStateMessage");
          const Json& info = json_member(body, "gameInfo");
          const Json& match_id = json_member(info, "matchID");
          auto game_number = log_whole_number(json_member(info, "gameNumber"));
          // Without both parts of the key the message cannot be assigned to a game, so it is
          // skipped and the line's remaining messages are still read.
          if (!match_id.is_string() || !game_number) continue;
          reader.read(match_id.get_ref<const std::string&>(), *game_number, body, line);
        }
        return true;
      });
  return reader.details(games, cards);
}

std::vector<DetailedGame> identify_game_details(const LogSnapshot& log, const CardIndex& cards) {
  return identify_game_details(log, cards, detect_games(log));
}

std::vector<DetailedGame> identify_game_details(const std::filesystem::path& log_path, const CardIndex& cards) {
  return identify_game_details(LogSnapshot::open(log_path), cards);
}

// Replaces the life totals as a whole when the lookup gives a non-empty object; a null pointer or
// an empty object keeps those from the messages. Must run after the details are made and before
// the reports are written.
void reconcile_game_details_with_action_evidence(std::vector<DetailedGame>& games,
                                                 const FinalLifeTotalsLookup& final_life_totals_of) {
  for (DetailedGame& detail : games) {
    const Json* totals = final_life_totals_of(detail.game.game_id);
    if (totals != nullptr && totals->is_object() && !totals->empty()) detail.final_life_totals = *totals;
    if (detail.game.result_reason != "ResultReason_Game" || !detail.loser_seat_id) continue;
    auto life = detail.final_life_totals.find(std::to_string(*detail.loser_seat_id));
    // Corrects the ending in one direction only. If the last message left the loser, seat 2, at 4,
    // the ending was "game_rule_loss"; new totals with "2" at -1 turn it into "life_total_loss".
    // Totals above zero leave the ending as it is.
    if (life != detail.final_life_totals.end() && life->is_number() && life->get<double>() <= 0) {
      detail.ending_type = "life_total_loss";
    }
  }
}

void reconcile_game_details_with_action_evidence(std::vector<DetailedGame>& games, const Json& action_games) {
  // Holds pointers into action_games instead of copies; they are used only during this call. When
  // a game id occurs twice, the first entry counts.
  std::map<std::string, const Json*> by_id;
  if (action_games.is_array()) {
    for (const Json& action_game : action_games) {
      const Json& id = json_member(action_game, "game_id");
      if (id.is_string() && !by_id.count(id.get<std::string>())) {
        by_id[id.get<std::string>()] = &json_member(action_game, "final_life_totals");
      }
    }
  }
  reconcile_game_details_with_action_evidence(games, [&](const std::string& game_id) -> const Json* {
    auto found = by_id.find(game_id);
    return found == by_id.end() ? nullptr : found->second;
  });
}

std::string game_detail_csv(const std::vector<DetailedGame>& games) {
  // Fixes the columns and their order. The rows carry further keys of the full record that have no
  // column here.
  static const std::vector<std::string> fields = {"game_id",
                                                  "started_at_local",
                                                  "player_name",
                                                  "opponent_name",
                                                  "player_went_first",
                                                  "player_deck_label",
                                                  "opponent_deck_label",
                                                  "player_commanders",
                                                  "opponent_commanders",
                                                  "player_mulligans",
                                                  "opponent_mulligans",
                                                  "player_opening_hand_size",
                                                  "opponent_opening_hand_size",
                                                  "winner_name",
                                                  "loser_name",
                                                  "ending_type",
                                                  "outcome",
                                                  "result_confidence",
                                                  "commander_confidence",
                                                  "needs_review"};
  Json rows = Json::array();
  for (const DetailedGame& detail : games) {
    Json row = detail.to_json();
    // The commander lists are arrays of objects in the JSON record; a table cell needs plain text,
    // so the joined names replace them in the row.
    row["player_commanders"] = commander_names(detail.player_commanders);
    row["opponent_commanders"] = commander_names(detail.opponent_commanders);
    rows.push_back(std::move(row));
  }
  return write_csv(fields, rows);
}

std::string game_detail_markdown(const std::vector<DetailedGame>& games) {
  const std::string end = REPORT_TEXT_LINE_END;
  auto cell = [](const auto& value) { return report_text(optional_json(value)); };
  std::string text = "# Players, Commanders, Mulligans, and Results" + end + end;
  text += "| Game | Players | First | Commanders | Mulligans | Result | Ending | Confidence |" + end;
  text += "|---|---|---|---|---|---|---|---|" + end;
  for (const DetailedGame& detail : games) {
    const GameRecord& game = detail.game;
    // One entry per column of the heading above, in the same order; adding a column means changing
    // the heading, the separator row and this list together. Mulligans read player first, so 1 and
    // 0 are shown as 1–0.
    std::vector<std::string> cells = {
        "`" + game.game_id + "`",
        cell(game.player_name) + " vs " + cell(game.opponent_name),
        detail.first_player_name ? *detail.first_player_name : "Unknown",
        commander_names(detail.player_commanders) + " vs " + commander_names(detail.opponent_commanders),
        cell(detail.player_mulligans) + "\u2013" + cell(detail.opponent_mulligans),
        cell(detail.winner_name) + " defeated " + cell(detail.loser_name),
        detail.ending_type,
        "result " + detail.result_confidence + "; commander " + detail.commander_confidence};
    std::string row = "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) row += " | ";
      row += cells[i];
    }
    text += row + " |" + end;
  }
  text += end + "## Review flags" + end + end;
  // Remembers whether a game was listed, so that the section is never left empty: with none, a
  // closing sentence says so.
  bool any = false;
  for (const DetailedGame& detail : games) {
    if (!detail.needs_review) continue;
    any = true;
    text += "- `" + detail.game.game_id + "` requires review: result=" + detail.result_confidence +
            ", commander=" + detail.commander_confidence + "." + end;
  }
  if (!any) text += "No game has a low-confidence result or unresolved commander." + end;
  return text;
}

// The folder, with any parents it needs, is created before the first write. All three files are
// built from the same records, so any reconciliation of life totals has to happen before this call
// to reach them.
void write_game_detail_report(const std::vector<DetailedGame>& games, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  Json list = Json::array();
  for (const DetailedGame& detail : games) list.push_back(detail.to_json());
  write_file(folder / "game_details.json", report_json(list));
  write_file(folder / "game_details.csv", game_detail_csv(games));
  write_file(folder / "GAME_DETAIL_REPORT.md", game_detail_markdown(games));
}

}  // namespace tovrin
