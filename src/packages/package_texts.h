// The texts of an AI Analysis Package: the analysis directive
// (ANALYSIS_REQUEST.md), the README, the deck list with its warnings, and
// the single-game text companion that pastes into a chat.
//
// Pure; called by build_package.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace tovrin {

struct DirectiveInput {
  std::string deck_name;
  const Json* games = nullptr;  // the cleaned games
  std::vector<std::string> topics;
  std::string style;
  bool notes_chosen = false;
  bool one_game_at_a_time = false;
  bool observed_opponent_cards = false;
};

std::string analysis_directive(const DirectiveInput& input);

std::string package_readme(const std::string& privacy_notice);

struct DeckList {
  bool available = false;
  std::string text;
  Json json;
  std::vector<std::string> warnings;
  long long total_quantity = 0, resolved_quantity = 0;
  Json unresolved_arena_ids = Json::array();
};

// The deck list of the selected games' revisions (`revisions` already
// projected by the revision allow-list); an older revision is never put in
// place of a missing one.
DeckList package_deck_list(const Json& deck_revisions, const Json& selected_games);

struct CompanionInput {
  const Json* manifest = nullptr;
  std::string directive;
  const Json* game = nullptr;           // the one cleaned game
  const DeckList* deck_list = nullptr;  // null when none was requested
  const Json* definitions = nullptr;
  const Json* observed_rows = nullptr;
};

std::string single_game_text(const CompanionInput& input);

}  // namespace tovrin
