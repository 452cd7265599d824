// Arena decklist text: the headings and their order, empty zones left out,
// trimmed names and one final line feed, and the refusals of a proposal or
// revision that cannot be copied, each with the sentence the window shows.
#include "deckworks/deck_building/arena_decklist.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "deck_proposal_fixtures.h"
#include "state/contract_fixtures.h"

namespace tovrin {
namespace {

namespace fx = deck_proposal_fixtures;

// Builds on the shared selected revision and returns a fresh copy on each call, so a test can
// change one record without touching the next. The deck is 1 commander plus 1 + 97 + 1 = 99 main
// deck cards. The selection state stays as the fixture sets it, which the first test shows to be
// one that can be copied.
Json brawl_revision() {
  Json revision = contract_fixtures::selected_deck_revision();
  revision["format_id"] = "brawl";
  // Starting from empty zones leaves companions and sideboard without entries, so the expected
  // text must show no heading for either.
  Json zones = fx::empty_zones();
  zones["commanders"] = Json::array({fx::entry(fx::dragon(), 1)});
  zones["mainboard"] =
      Json::array({fx::entry(fx::strike(), 1), fx::entry(fx::mountain(), 97), fx::entry(fx::shock(), 1)});
  revision["zones"] = std::move(zones);
  return revision;
}

// Turns the outcome into one string to compare. The "accepted: " prefix keeps an unwanted success
// from matching a refusal sentence and prints the text that was produced. Only ArenaDecklistError
// is caught, so another exception type fails the test instead of passing as a refusal.
std::string decklist_refusal(const std::function<std::string()>& render) {
  try {
    return "accepted: " + render();
  } catch (const ArenaDecklistError& error) {
    return error.what();
  }
}

TEST(ArenaDecklist, BrawlRevisionIsCommanderThenDeckWithOneFinalLineFeed) {
  // One blank line parts the two zones, and the text ends in a single line feed, not in a blank
  // line.
  EXPECT_EQ(canonical_arena_decklist(brawl_revision()),
            "Commander\n1 Red Dragon\n\nDeck\n1 Lightning Strike\n97 Mountain\n1 Shock\n");
}

TEST(ArenaDecklist, ProposalListsEveryZoneInArenaOrderWithTrimmedNames) {
  Json proposal = fx::proposal();
  Json spaced = fx::shock();
  // The blanks around the name mix ASCII space and tab with a no-break space, so trimming ASCII
  // alone would leave a stray character in the line.
  spaced["canonical_name"] = " \tShock\u00a0 ";
  // After trimming, both entries carry the same name, yet they must stay two lines, "2 Shock" and
  // "1 Shock", in entry order; they are not added up to 3.
  proposal["zones"]["sideboard"] = Json::array({fx::entry(spaced, 2), fx::entry(fx::shock(), 1)});
  proposal["zones"]["companions"] = Json::array({fx::entry(fx::dragon(), 1)});
  // Entry 1 is the Mountain line, which must show the changed 17, while entry 0 keeps the
  // fixture's 4.
  proposal["zones"]["mainboard"][1]["quantity"] = 17;
  EXPECT_EQ(canonical_arena_proposal_decklist(proposal),
            "Companion\n1 Red Dragon\n\nDeck\n4 Lightning Strike\n17 Mountain\n\nSideboard\n2 Shock\n1 Shock\n");
}

TEST(ArenaDecklist, RefusesWhatCannotBeCopied) {
  struct Case {
    std::string name;
    // Receives only the zones of a new proposal, so a case can break them in place or replace the
    // whole value.
    std::function<void(Json& zones)> change;
    std::string message;
  };
  // The quantity cases separate JSON types from values: 1.0 is a float although it is whole, true
  // is a boolean, "2" is text, and 2^63 is one more than a signed 64-bit integer can hold. Each
  // must be refused rather than converted.
  const std::vector<Case> cases = {
      {"a fifth zone", [](Json& zones) { zones["maybeboard"] = Json::array(); },
       "The returned proposal does not contain the four supported card zones."},
      {"a zone missing", [](Json& zones) { zones.erase("companions"); },
       "The returned proposal does not contain the four supported card zones."},
      {"zones that are a list", [](Json& zones) { zones = Json::array(); },
       "The returned proposal does not contain the four supported card zones."},
      {"a zone that is text", [](Json& zones) { zones["companions"] = "none"; },
       "The Companion zone is not a card list."},
      {"an entry that is no object", [](Json& zones) { zones["mainboard"].push_back(4); },
       "The Deck contains an invalid card quantity."},
      {"quantity 0", [](Json& zones) { zones["mainboard"][0]["quantity"] = 0; },
       "The Deck contains an invalid card quantity."},
      {"quantity -1", [](Json& zones) { zones["mainboard"][0]["quantity"] = -1; },
       "The Deck contains an invalid card quantity."},
      {"quantity 1.0", [](Json& zones) { zones["mainboard"][0]["quantity"] = 1.0; },
       "The Deck contains an invalid card quantity."},
      {"quantity true", [](Json& zones) { zones["mainboard"][0]["quantity"] = true; },
       "The Deck contains an invalid card quantity."},
      {"quantity \"2\"", [](Json& zones) { zones["mainboard"][0]["quantity"] = "2"; },
       "The Deck contains an invalid card quantity."},
      {"quantity 2^63", [](Json& zones) { zones["mainboard"][0]["quantity"] = 9223372036854775808ULL; },
       "The Deck contains an invalid card quantity."},
      {"quantity 1e30", [](Json& zones) { zones["mainboard"][0]["quantity"] = 1e30; },
       "The Deck contains an invalid card quantity."},
      {"a card reference that is text", [](Json& zones) { zones["mainboard"][0]["card_ref"] = "Shock"; },
       "The Deck contains an invalid card reference."},
      {"an unresolved sideboard card beside a sound main deck",
       [](Json& zones) { zones["sideboard"] = Json::array({fx::entry(fx::placeholder(), 1)}); },
       "The Sideboard contains a card without exact local identity."},
      {"a blank name", [](Json& zones) { zones["mainboard"][0]["card_ref"]["canonical_name"] = " \u3000"; },
       "The Deck contains a card without exact local identity."},
      {"a name that would start a line of its own",
       [](Json& zones) { zones["mainboard"][0]["card_ref"]["canonical_name"] = "Shock\n60 Mountain"; },
       "The Deck contains a card without exact local identity."},
      {"a name with a Unicode line separator",
       [](Json& zones) { zones["mainboard"][0]["card_ref"]["canonical_name"] = "Shock\u2028Deck"; },
       "The Deck contains a card without exact local identity."},
      {"an empty main deck",
       [](Json& zones) {
         zones["mainboard"] = Json::array();
         // Two sound sideboard cards remain, which shows that cards in another zone do not make up
         // for an empty main deck.
         zones["sideboard"] = Json::array({fx::entry(fx::shock(), 2)});
       },
       "The returned proposal has no main deck to copy."},
      {"a zone fault reported before the empty main deck",
       [](Json& zones) {
         zones["mainboard"] = Json::array();
         // Both faults are present at once. The Sideboard sentence is expected, so the entries of
         // the zones must be checked before the main deck is tested for being empty.
         zones["sideboard"] = Json::array({fx::entry(fx::placeholder(), 1)});
       },
       "The Sideboard contains a card without exact local identity."},
  };
  for (const Case& c : cases) {
    // A new proposal for each case keeps one change from leaking into the next.
    Json proposal = fx::proposal();
    c.change(proposal["zones"]);
    EXPECT_EQ(decklist_refusal([&] { return canonical_arena_proposal_decklist(proposal); }), c.message) << c.name;
  }
  // A proposal that is not an object has no zones to inspect, so it gets a sentence of its own.
  EXPECT_EQ(decklist_refusal([] { return canonical_arena_proposal_decklist(Json::array()); }),
            "The returned proposal is not valid.");
}

TEST(ArenaDecklist, RevisionMustPassItsContractAndBeReadyToBuild) {
  Json revision = brawl_revision();
  revision["zones"]["mainboard"] = Json::array();
  // The commander from brawl_revision is still there beside this sideboard card, and neither
  // counts as a main deck. The sentence speaks of the selected revision, where the proposal path
  // speaks of the returned proposal.
  revision["zones"]["sideboard"] = Json::array({fx::entry(fx::shock(), 1)});
  EXPECT_EQ(decklist_refusal([&] { return canonical_arena_decklist(revision); }),
            "The selected revision has no main deck to copy.");

  for (const char* state : {"draft", "active", "retired", "superseded", "player_confirmed_built"}) {
    Json other = brawl_revision();
    other["selection_state"] = state;
    other["zones"] = fx::empty_zones();  // refused for its state, not for its empty main deck
    EXPECT_EQ(decklist_refusal([&] { return canonical_arena_decklist(other); }),
              "Only a locally validated ready-to-build revision can be copied for Arena.")
        << state;
  }

  Json broken = brawl_revision();
  // On the proposal path a quantity of 0 gives the short Deck sentence. Here the contract check
  // finds it first, so the message carries the JSON path of the bad value behind a fixed prefix.
  broken["zones"]["mainboard"][0]["quantity"] = 0;
  EXPECT_EQ(decklist_refusal([&] { return canonical_arena_decklist(broken); }),
            "Selected deck revision is not valid: $.zones.mainboard[0].quantity: expected integer >= 1");
}

}  // namespace
}  // namespace tovrin
