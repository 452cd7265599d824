// Package card identities: packages name cards only from validated local
// card data and carry the public rules text of every identified card the
// selected evidence mentions.  Identity resolution fills missing card
// names in copies of a package's deck context and games; the candidate
// ids and names collect what the evidence mentions; the public card
// definitions project the lookup's records of those cards.  Tokens whose
// official identity Arena left unknown stay descriptive throughout: they
// are never named, looked up or defined.
//
// Reads game rows as the dashboard data holds them or as they are
// projected (local_commander, opponent_commander and their arena ids,
// actions, replay) and a deck context (a dashboard deck or the deck map of
// a Limited event: commander, matchups, deck_revisions).  Reads the card
// lookup file only when no lookup is given.  Called by the automatic
// coaching exports and the AI Analysis Package builder.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "carddata/card_lookup.h"
#include "common/json.h"
#include "reconstruction/card_index.h"

namespace tovrin {

// The cards of one game that must stay descriptive: the instances of token
// actions whose official identity is "unknown", and their Arena ids less
// those that a token action of the same id shows "verified".
struct TokenProtection {
  std::set<long long> instances;
  std::set<long long> arena_ids;
};
TokenProtection token_protection(const Json& actions);

struct ResolvedIdentities {
  Json deck_context;
  Json games;
};

// Deep copies of the deck context and the games with commander labels
// ("Unresolved <n>" made the lookup's name), nameless revision cards,
// replay objects and actions named from the lookup or from the replay's
// instance identities; protected tokens keep their descriptions.  Without
// a lookup the copies are the inputs unchanged.
ResolvedIdentities resolve_package_identities(const Json& deck_context, const Json& games, const CardLookup* lookup);

// The Arena ids, and the names, that the games and the deck context (null
// when the package has none) mention, protected tokens left out.
std::set<long long> candidate_public_card_ids(const Json& games, const Json& deck_context = nullptr);
std::set<std::string> candidate_public_card_names(const Json& games, const Json& deck_context = nullptr);

// The same ids and names gathered a game at a time, for a caller that lets
// each game go once it is read: a package's games are the largest values
// its build holds.
struct PublicCardCandidates {
  std::set<long long> arena_ids;
  std::set<std::string> names;

  void merge(PublicCardCandidates other);
};
void add_public_card_candidates(const Json& game, PublicCardCandidates& candidates);

// The PublicCardDefinitions of the candidates that the lookup knows, one
// per case-folded name, sorted by that name and then the Arena id.
Json public_card_definitions(const Json& games, const CardLookup& lookup, const Json& deck_context = nullptr);
Json public_card_definitions(const PublicCardCandidates& candidates, const CardLookup& lookup);

// The card lookup file read for definitions (without the records' other
// printings, which no definition reads); none when it cannot be loaded
// (a package then carries no definitions, which is no failure).
std::optional<CardLookup> load_definition_lookup(const std::filesystem::path& lookup_file);
// The same over the records the parse's card index read from that file,
// which are then shared rather than read again.
std::optional<CardLookup> load_definition_lookup(const std::filesystem::path& lookup_file, const CardIndex& cards);

}  // namespace tovrin
