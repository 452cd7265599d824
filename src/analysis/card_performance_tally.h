// The running tally of one deck's card performance: its games are added
// one at a time, each with its card actions and battlefield arrivals, and
// only counts stay behind (per card, per pair of cards, for the deck), so
// that the memory held is the deck's cards, never its games.  The deck
// card report is made from the counts once every game was added.
//
// Internal to card_performance.cpp, which reads the games from the game
// database and owns the report's form.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "reconstruction/card_index.h"

namespace tovrin {

// One stored game, as the card performance selects it.
struct CardGame {
  std::int64_t game_pk = 0;
  std::optional<std::string> outcome;
  std::optional<long long> went_first;
  std::optional<std::int64_t> profile;
  std::optional<std::string> ending_type;
  std::int64_t max_turn = 0;
  std::string base_deck;
  std::optional<std::string> local_name;

  bool won() const { return outcome == "win"; }
};

// One card action of the local player: a row with a card name and an
// Arena id.
struct CardAction {
  std::string type;
  std::int64_t grp_id = 0;
  std::string name;  // the base name
  std::optional<long long> turn;
};

// The card names a deck is known to hold, and its commanders.
struct DeckCards {
  std::set<std::string> known;
  std::set<std::string> commanders;
};

struct CardSettings {
  const CardIndex& cards;
  int replacement_minimum;
  int pair_minimum;
};

class DeckCardTally {
 public:
  explicit DeckCardTally(const DeckCards& known) : known_(known) {}

  // Adds one game of the deck (in database order): whether it is a
  // low-information concession, the local player's card actions, and
  // `arrived(game_pk)`, the Arena ids that reached the battlefield in it
  // (asked only when the game counts).
  template <typename Arrivals>
  void add(const CardGame& game, bool low_information, const std::vector<CardAction>& local, Arrivals&& arrived) {
    if (admit(game, low_information, local)) count_cards(game, local, arrived(game.game_pk));
  }

  // The deck card report (its `commanders` included).
  Json report(const std::string& identifier, const std::string& base_deck, const CardSettings& settings) const;

 private:
  struct Mean {
    double total = 0;
    std::int64_t count = 0;
    void add(long long value) {
      total += static_cast<double>(value);
      ++count;
    }
    Json value() const;
  };
  struct Card {
    std::string name;
    std::set<std::int64_t> arena_ids;
    std::int64_t observed = 0, drawn = 0, drawn_wins = 0, played = 0, played_wins = 0;
    std::int64_t removed = 0, sacrificed = 0, exited = 0, resolved = 0, survived = 0;
    std::int64_t draw_events = 0, play_count = 0;
    Mean raw_turns, player_turns, first_turns;
  };
  struct Together {
    std::int64_t games = 0, wins = 0;
  };

  // Counts the game's exclusion or its record; true when its cards count.
  bool admit(const CardGame& game, bool low_information, const std::vector<CardAction>& local);
  void count_cards(const CardGame& game, const std::vector<CardAction>& local, const std::set<std::int64_t>& arrivals);
  std::size_t card_of(const std::string& name);
  Json card_row(const Card& card, const std::vector<std::string>& roles, const Json& baseline,
                const CardSettings& settings) const;
  Json synergy_analysis(const std::vector<std::vector<std::string>>& roles, const Json& baseline,
                        const CardSettings& settings) const;

  const DeckCards& known_;
  std::int64_t concessions_ = 0, incompatible_ = 0;
  std::int64_t games_ = 0, wins_ = 0, losses_ = 0;
  bool any_game_ = false;
  std::optional<std::int64_t> first_profile_;
  std::vector<Card> cards_;
  std::unordered_map<std::string, std::size_t> card_numbers_;
  // Pairs of cards seen in one game, by their card numbers (the name that
  // sorts first in the high half).
  std::unordered_map<std::uint64_t, Together> together_;
};

}  // namespace tovrin
