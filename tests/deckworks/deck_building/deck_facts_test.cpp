// The card and format facts: freshness to the second, the integrity of the
// card-data state, rarity conflicts, copy limits from rules text, legality
// per format, Draft's universal basics and pool, the argument checks, the
// unsupported result, the format audit, and the card key every deck-building
// record meets on.
#include "deckworks/deck_building/deck_facts.h"

#include <gtest/gtest.h>

#include <functional>

#include "carddata/card_lookup.h"
#include "common/clock.h"
#include "deckworks/deck_building/card_key.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The two digests are built from different letters, so code that mixes up the source generation
// and the installed artifact fails the comparisons. Tests that need a mismatch use 64 times 'c',
// which equals neither.
const std::string SOURCE_SHA = std::string(64, 'a');
const std::string ARTIFACT_SHA = std::string(64, 'b');
// Every age in these tests is counted from this fixed noon UTC, not from the real clock. Fourteen
// days before it is 2026-03-08T12:00:00Z, the edge that the handwritten time strings below are
// placed around.
const auto NOW = std::chrono::sys_days{std::chrono::year{2026} / 3 / 22} + 12h;

// The keys are those of the card data, not the format ids: Standard Brawl is "standardbrawl" here,
// while the options call it "standard_brawl".
Json legal_everywhere() {
  return Json{{"standard", "legal"}, {"historic", "legal"}, {"brawl", "legal"}, {"standardbrawl", "legal"}};
}

// An empty oracle id or null legalities leaves the key out of the record altogether. That differs
// from passing an empty object, which keeps "legalities" present but without an entry for any
// format. Rules text and colors are not set, so facts for these cards show null text and an empty
// color list unless a test adds them.
Json card(const std::string& name, const std::string& oracle_id, const std::string& type_line, Json legalities,
          const std::string& rarity = "common") {
  Json record = Json::object();
  record["name"] = name;
  if (!oracle_id.empty()) record["oracle_id"] = oracle_id;
  // The id comes from the name alone, so two printings of one name share it and can be told apart
  // only by their Arena ids.
  record["scryfall_id"] = "printing-" + name;
  record["set"] = "fdn";
  record["collector_number"] = "1";
  record["rarity"] = rarity;
  record["type_line"] = type_line;
  record["cmc"] = 1.0;
  if (!legalities.is_null()) record["legalities"] = std::move(legalities);
  return record;
}

// Builds a fresh table on each call, keyed by the Arena id as decimal text. Several entries are
// there for one edge: 101 and 102 are the same Plains twice, 103 is an Island with no legality
// entries, 108 is a basic land with a lower-case name, 200 and 201 are one card at two rarities,
// 500 has no oracle id, and 600 has no name and so cannot be resolved.
CardLookup lookup(bool with_digest = true) {
  CardLookup::Cards cards;
  cards["101"] = card("Plains", "o-plains", "Basic Land \u2014 Plains", legal_everywhere());
  cards["102"] = card("Plains", "o-plains", "Basic Land \u2014 Plains", legal_everywhere());
  cards["103"] = card("Island", "o-island", "Basic Land \u2014 Island", Json::object());
  cards["104"] = card("Swamp", "o-swamp", "Basic Land \u2014 Swamp", legal_everywhere());
  cards["105"] = card("Mountain", "o-mountain", "Basic Land \u2014 Mountain", legal_everywhere());
  cards["106"] = card("Forest", "o-forest", "Basic Land \u2014 Forest", legal_everywhere());
  cards["107"] = card("Snow-Covered Forest", "o-snow-forest", "Basic Snow Land \u2014 Forest", legal_everywhere());
  cards["108"] = card("forest", "o-forest-lower", "Basic Land \u2014 Forest", legal_everywhere());
  cards["200"] = card("Lightning Strike", "o-strike", "Instant", legal_everywhere(), "rare");
  cards["201"] = card("Lightning Strike", "o-strike", "Instant", legal_everywhere(), "mythic");
  cards["300"] = card("Seven Dwarves", "o-dwarves", "Creature \u2014 Dwarf", legal_everywhere());
  cards["300"]["oracle_text"] = "A deck can have up to seven cards named Seven Dwarves.";
  cards["400"] = card("Banned Thing", "o-banned", "Artifact", Json{{"standard", "banned"}});
  cards["401"] = card("Historic Card", "o-historic", "Artifact", Json{{"historic", "legal"}});
  cards["402"] = card("Brawl Card", "o-brawl", "Artifact", Json{{"standard", "not_legal"}, {"standardbrawl", "legal"}});
  cards["403"] = card("No Legalities", "o-none", "Artifact", nullptr);
  cards["500"] = card("Arena Only", "", "Creature", nullptr);
  cards["600"] = Json{{"set", "fdn"}};
  Json metadata{{"format", "mtga-card-lookup-v2"}, {"source_sha256", SOURCE_SHA}};
  // Without the digest the lookup cannot say which artifact it came from, and the comparison with
  // the state's "lookup_sha256" has to be skipped.
  return CardLookup(std::move(cards), std::move(metadata),
                    with_digest ? std::optional<std::string>(ARTIFACT_SHA) : std::nullopt);
}

// Both digests match those of lookup(), so a test that changes nothing else sees no integrity
// warning. The time is taken as Json rather than text so that a number can be passed as a
// malformed value.
Json state(const Json& updated_at) {
  return Json{{"updated_at", updated_at}, {"lookup_source_sha256", SOURCE_SHA}, {"lookup_sha256", ARTIFACT_SHA}};
}

// Gives a valid starting point that each test then spoils in one respect: data one day old,
// matching digests, the fixed clock, and a pool when the format needs one.
FactProjectionOptions options(const std::string& format_id, const std::string& play_mode = "best_of_three") {
  FactProjectionOptions out;
  out.format_id = format_id;
  out.play_mode = play_mode;
  out.update_state = state(utc_iso_z(NOW - 24h));
  out.now = NOW;
  // Limited formats are refused without a pool, so one copy of card 200 is supplied. The outer
  // braces fill the optional, the next pair the container, and the innermost holds one id and its
  // quantity.
  if (format_id == "draft" || format_id == "sealed") out.limited_pool_quantities = {{{200, 1}}};
  return out;
}

TEST(DeckFacts, JudgesFreshnessToTheSecond) {
  // The missing state is a separate case from a state with an unusable time, hence the optional
  // around the Json. An empty warning means that no warning at all is expected.
  struct Case {
    const char* name;
    std::optional<Json> update_state;
    const char* source_state;
    std::optional<std::string> warning;
  };
  const std::string stale =
      "Card data is older than the approved freshness window; legality cannot be treated as current.";
  const std::string unavailable = "Card-data update time is unavailable; legality cannot be treated as current.";
  // The window includes its last second: exactly 14 days is current and anything beyond is stale,
  // even by half a second. The offset time 07:00 at -05:00 is 12:00 UTC, the same instant as the
  // first case, so offsets must be converted before comparing. A time in the future counts as
  // stale, and a time without a zone is not assumed to be UTC.
  const std::vector<Case> cases = {
      {"14 days to the second", state(utc_iso_z(NOW - 14 * 24h)), "current", std::nullopt},
      {"14 days as an offset time", state("2026-03-08T07:00:00-05:00"), "current", std::nullopt},
      {"one second later", state(utc_iso_z(NOW - 14 * 24h - 1s)), "stale", stale},
      {"half a second later", state("2026-03-08T11:59:59.5Z"), "stale", stale},
      {"one minute ahead", state(utc_iso_z(NOW + 1min)), "stale", stale},
      {"just now", state(utc_iso_z(NOW)), "current", std::nullopt},
      {"no zone", state("2026-03-21T12:00:00"), "unavailable", unavailable},
      {"not a time", state("yesterday"), "unavailable", unavailable},
      {"not text", state(20260321), "unavailable", unavailable},
      {"no update state", std::nullopt, "unavailable", unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FactProjectionOptions opts = options("historic");
    opts.update_state = c.update_state;
    // Card 200 resolves and is legal in Historic, so it adds no warning of its own and the first
    // warning, if there is one, must concern the age of the data.
    const FactProjection facts = project_deck_validation_facts(lookup(), {200}, opts);
    EXPECT_EQ(facts.format_rules["source_state"], c.source_state);
    const bool warned = !facts.warnings.empty() &&
                        facts.warnings[0] != "Card-data state does not match the lookup's source generation.";
    EXPECT_EQ(warned ? std::optional<std::string>(facts.warnings[0]) : std::nullopt, c.warning);
    // Without a state there is nothing to compare, so no integrity warning.
    for (const Json& warning : facts.warnings) EXPECT_FALSE(warning.get<std::string>().starts_with("Card-data state"));
  }
  // The same 20 days would be stale under the default window, so "current" here shows that the
  // caller's limit of 30 is applied.
  FactProjectionOptions longer = options("historic");
  longer.update_state = state(utc_iso_z(NOW - 20 * 24h));
  longer.maximum_age_days = 30;
  EXPECT_EQ(project_deck_validation_facts(lookup(), {200}, longer).format_rules["source_state"], "current");
}

TEST(DeckFacts, MismatchedCardDataStateMakesTheSourceUnknown) {
  const std::string source_reason = "Card-data state does not match the lookup's source generation.";
  const std::string artifact_reason = "Card-data state does not match the installed lookup artifact.";
  struct Case {
    const char* name;
    // Edits the valid state in place, after it has been made stale and before the projection runs.
    std::function<void(Json&)> change;
    bool with_digest;
    std::vector<std::string> reasons;
  };
  // A digest that is absent or not text counts as a mismatch, just like a different one. The last
  // case carries a wrong artifact digest, yet expects no reason because the lookup has none to
  // compare it with.
  const std::vector<Case> cases = {
      {"matching", [](Json&) {}, true, {}},
      {"other source generation",
       [](Json& s) { s["lookup_source_sha256"] = std::string(64, 'c'); },
       true,
       {source_reason}},
      {"source digest not text", [](Json& s) { s["lookup_source_sha256"] = nullptr; }, true, {source_reason}},
      {"other installed artifact", [](Json& s) { s["lookup_sha256"] = std::string(64, 'c'); }, true, {artifact_reason}},
      {"both",
       [](Json& s) {
         // Keeps only the time, so both digests are missing at once. The new object is built from
         // the old value before the assignment replaces it.
         s = Json{{"updated_at", s["updated_at"]}};
       },
       true,
       {source_reason, artifact_reason}},
      {"a lookup without digest is not compared to one",
       [](Json& s) { s["lookup_sha256"] = std::string(64, 'c'); },
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FactProjectionOptions opts = options("historic");
    // Stale as well: the freshness warning still follows the actual age.
    opts.update_state = state(utc_iso_z(NOW - 30 * 24h));
    c.change(*opts.update_state);
    const FactProjection facts = project_deck_validation_facts(lookup(c.with_digest), {200}, opts);
    // A mismatch outranks age: the data is 30 days old in each case, but the state reads "unknown"
    // as soon as one digest disagrees.
    EXPECT_EQ(facts.format_rules["source_state"], c.reasons.empty() ? "stale" : "unknown");
    // An assertion rather than an expectation, because the lines below index into the warnings and
    // must not run past their end.
    ASSERT_GE(facts.warnings.size(), 1 + c.reasons.size());
    EXPECT_EQ(facts.warnings[0],
              "Card data is older than the approved freshness window; legality cannot be treated as current.");
    // The order is fixed: the age warning first, then the source generation, then the artifact.
    for (std::size_t i = 0; i < c.reasons.size(); ++i) EXPECT_EQ(facts.warnings[1 + i], c.reasons[i]);
  }
}

TEST(DeckFacts, ProjectsOneFactPerLogicalCardWithRarityConflictsUnknown) {
  // The ids are given out of order and mixed with unusable ones. 201 and 200 share an oracle id
  // and must merge into one fact, whatever order they arrive in.
  const FactProjection facts =
      project_deck_validation_facts(lookup(), {201, 200, 0, -3, 999, 600, 500}, options("historic"));
  const Json& strike = facts.card_facts["logical:o-strike"];
  // The printings are rare and mythic, so neither is picked and the rarity stays null.
  EXPECT_EQ(strike["rarity"], nullptr);
  EXPECT_EQ(strike["arena_ids"], Json::array({200, 201}));
  // The merged card is represented by its lowest Arena id, 200, although 201 came first in the
  // input. The extra parentheses keep the commas inside the braces from being read as macro
  // arguments.
  EXPECT_EQ(strike["card_ref"], (Json{{"arena_id", 200},
                                      {"canonical_name", "Lightning Strike"},
                                      {"logical_card_id", "o-strike"},
                                      {"printing_id", "printing-Lightning Strike"},
                                      {"set_code", "fdn"},
                                      {"collector_number", "1"},
                                      {"identity_state", "exact"}}));
  EXPECT_EQ(strike["format_legality"], "legal");
  EXPECT_EQ(strike["access_basis"], "observed_collection");
  EXPECT_EQ(strike["mana_value"], 1.0);
  EXPECT_EQ(strike["oracle_text"], nullptr);
  EXPECT_EQ(strike["colors"], Json::array());
  // The key is absent, not null, when a card has no limit of its own; the format's general limit
  // is reported separately in the format rules.
  EXPECT_FALSE(strike.contains("copy_limit"));
  // References by Arena id stay per printing: 201 keeps its own id here even though the logical
  // card is represented by 200.
  EXPECT_EQ(facts.card_refs_by_arena_id["201"]["arena_id"], 201);
  // A card without an oracle id is its own logical card.
  EXPECT_EQ(facts.card_facts["logical:arena-500"]["card_ref"]["logical_card_id"], "arena-500");
  EXPECT_EQ(facts.card_refs_by_arena_id["500"]["printing_id"], "printing-Arena Only");

  const std::vector<std::string> expected_warnings = {
      "2 Arena ID(s) could not be resolved locally.",  // 999 has no record, 600 no name; 0 and -3 are ignored
      "1 card(s) lack historic legality data.",
      "1 logical card(s) have conflicting printing rarities; craft rarity remains Unknown."};
  // Compares the whole list, so an additional warning or a changed order fails too. The legality
  // warning comes from card 500, which has no legalities.
  EXPECT_EQ(facts.warnings, Json(expected_warnings));
  EXPECT_EQ(*facts.provenance, (Json{{"lookup_format", "mtga-card-lookup-v2"},
                                     {"lookup_source_sha256", SOURCE_SHA},
                                     {"updated_at", utc_iso_z(NOW - 24h)},
                                     {"network_requests", 0}}));
  // Four sections plus the provenance. The result for an unsupported format has just the four.
  EXPECT_EQ(facts.to_json().size(), 5u);
}

TEST(DeckFacts, ReadsCopyLimitsFromRulesText) {
  // Digits and number words both work, in any letter case, and the sentence may follow other rules
  // text. Words are understood up to "twelve" at least, while "thirteen" gives no limit. The
  // wording must run straight from "cards" to "named": with "that are" between them nothing is
  // recognised.
  const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
      {"A deck can have up to seven cards named Seven Dwarves.", 7},
      {"a deck can have UP TO 7 cards named Seven Dwarves.", 7},
      {"Flying\nA deck can have up to twelve cards named X.", 12},
      {"A deck can have up to thirteen cards named X.", std::nullopt},
      {"A deck can have up to seven cards that are named X.", std::nullopt},
      {"A deck can have any number of cards named Relentless Rats.", ANY_NUMBER_COPY_LIMIT},
      {"Draw a card.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, limit] : cases) EXPECT_EQ(rules_text_copy_limit(text), limit) << text;

  const FactProjection facts = project_deck_validation_facts(lookup(), {300, 107, 106}, options("standard"));
  EXPECT_EQ(facts.card_facts["logical:o-dwarves"]["copy_limit"], 7);
  // Every basic land, snow-covered ones too, may be played in any number.
  EXPECT_EQ(facts.card_facts["logical:o-snow-forest"]["copy_limit"], ANY_NUMBER_COPY_LIMIT);
  EXPECT_EQ(facts.card_facts["logical:o-forest"]["copy_limit"], ANY_NUMBER_COPY_LIMIT);
  // A card's own limit does not alter the format's: Seven Dwarves allows 7 while the rules still
  // report 4.
  EXPECT_EQ(facts.format_rules["copy_limit"], 4);
}

// The program's own lookup has no type lines until the online card-data
// update: the basic lands are still basic, unlimited and universal.
TEST(DeckFacts, KnowsBasicLandsByNameWithoutTypeLines) {
  CardLookup::Cards cards;
  for (const auto& [id, name] : {std::pair{101, "Plains"}, {107, "Snow-Covered Forest"}, {200, "Lightning Strike"}}) {
    // The type line is first set and then erased, so the key is missing rather than empty. The ids
    // double as oracle ids, which makes the expected keys easy to follow.
    cards[std::to_string(id)] = card(name, "o-" + std::to_string(id), "", legal_everywhere());
    cards[std::to_string(id)].erase("type_line");
  }
  const CardLookup typeless(std::move(cards), Json{{"format", "mtga-card-lookup-v2"}, {"source_sha256", SOURCE_SHA}},
                            ARTIFACT_SHA);
  const FactProjection facts = project_deck_validation_facts(typeless, {101, 107, 200}, options("standard"));
  EXPECT_EQ(facts.card_facts["logical:o-101"]["copy_limit"], ANY_NUMBER_COPY_LIMIT);
  EXPECT_EQ(facts.card_facts["logical:o-101"]["access_basis"], "arena_universal_basic_land");
  EXPECT_EQ(facts.card_facts["logical:o-107"]["copy_limit"], ANY_NUMBER_COPY_LIMIT);
  EXPECT_FALSE(facts.card_facts["logical:o-200"].contains("copy_limit"));
  // Snow-Covered Forest is unlimited but not universal: it gets the any-number limit above and
  // still stays out of this list, which holds only Plains.
  EXPECT_EQ(facts.format_rules["basic_land_keys"], Json::array({"logical:o-101"}));
}

TEST(DeckFacts, DecidesLegalityByTheFormatsOwnKey) {
  // The five ids cover the outcomes: 400 is banned, 402 is not legal, 401 has legality data only
  // for another format, 403 has no legality data at all, and 200 is legal.
  const FactProjection standard =
      project_deck_validation_facts(lookup(), {400, 401, 402, 403, 200}, options("standard"));
  const Json& rules = standard.format_rules;
  // Only "banned" puts a card here; "not_legal" keeps Brawl Card out of the legal list without
  // listing it as banned.
  EXPECT_EQ(rules["banned_card_keys"], Json::array({"logical:o-banned"}));
  for (const char* key : {"logical:o-historic", "logical:o-none", "logical:o-brawl", "logical:o-banned"}) {
    EXPECT_EQ(std::count(rules["legal_card_keys"].begin(), rules["legal_card_keys"].end(), key), 0) << key;
  }
  // The two are 401 and 403. Island also lacks standard data, but it was not asked for and does
  // not raise the count.
  EXPECT_EQ(standard.warnings, Json::array({"2 card(s) lack standard legality data."}));
  EXPECT_EQ(standard.card_facts["logical:o-none"]["format_legality"], nullptr);
  EXPECT_EQ(standard.card_facts["logical:o-brawl"]["format_legality"], "not_legal");
  // The universal basics with standard legality; Island has none, and
  // "forest" is not an ordinary basic land name.
  EXPECT_EQ(rules["basic_land_keys"],
            Json::array({"logical:o-forest", "logical:o-mountain", "logical:o-plains", "logical:o-swamp"}));
  // No Plains was requested, so the fact exists only because basics are added. Of the two
  // printings, 101 and 102, just the lowest id is used.
  EXPECT_EQ(standard.card_facts["logical:o-plains"]["arena_ids"], Json::array({101}));
  EXPECT_EQ(standard.card_facts["logical:o-plains"]["access_basis"], "arena_universal_basic_land");
  EXPECT_EQ(rules["sideboard_max"], 15);
  EXPECT_EQ(rules["mainboard_min"], 60);
  EXPECT_EQ(rules["mainboard_max"], nullptr);
  EXPECT_EQ(rules["source_id"], "local_scryfall_lookup");
  EXPECT_EQ(rules["availability_scope"], "owned_collection");
  EXPECT_EQ(rules["available_card_quantities"], nullptr);
  // Best of one cuts the sideboard from 15 to 7. With no ids requested the format rules are still
  // complete.
  EXPECT_EQ(
      project_deck_validation_facts(lookup(), {}, options("historic", "best_of_one")).format_rules["sideboard_max"], 7);

  // Standard Brawl reads "standardbrawl", not "standard".
  const FactProjection brawl = project_deck_validation_facts(lookup(), {402, 400}, options("standard_brawl"));
  EXPECT_EQ(brawl.card_facts["logical:o-brawl"]["format_legality"], "legal");
  EXPECT_NE(std::count(brawl.format_rules["legal_card_keys"].begin(), brawl.format_rules["legal_card_keys"].end(),
                       "logical:o-brawl"),
            0);
  EXPECT_EQ(brawl.warnings, Json::array({"1 card(s) lack standardbrawl legality data."}));
  for (const char* format : {"brawl", "standard_brawl"}) {
    // Best of three is passed on purpose: it must not give these formats a sideboard. The 99 cards
    // and one commander make a deck of 100.
    const Json rules_of = project_deck_validation_facts(lookup(), {}, options(format, "best_of_three")).format_rules;
    EXPECT_EQ(rules_of["sideboard_max"], 0) << format;
    EXPECT_EQ(rules_of["mainboard_max"], 99) << format;
    EXPECT_EQ(rules_of["commander_count"], 1) << format;
    EXPECT_EQ(rules_of["singleton"], true) << format;
  }
}

TEST(DeckFacts, DraftUsesThePoolAndTheUniversalBasics) {
  FactProjectionOptions opts = options("draft");
  // Replaces the one-card pool that options() supplied. It holds two printings of one card, a
  // basic land, and an id with no record.
  opts.limited_pool_quantities = {{{200, 2}, {201, 1}, {106, 3}, {999, 5}}};
  const FactProjection facts = project_deck_validation_facts(lookup(), {401}, opts);
  const Json& rules = facts.format_rules;
  EXPECT_EQ(rules["source_id"], "player_supplied_arena_limited_pool");
  EXPECT_EQ(rules["availability_scope"], "limited_pool");
  EXPECT_EQ(rules["copy_limit"], nullptr);
  EXPECT_EQ(rules["sideboard_max"], nullptr);
  EXPECT_EQ(rules["mainboard_min"], 40);
  // Quantities add up per logical card: 2 of printing 200 and 1 of 201 give 3. The five copies of
  // 999 are left out, since they have no card to belong to.
  EXPECT_EQ(rules["available_card_quantities"], (Json{{"logical:o-forest", 3}, {"logical:o-strike", 3}}));
  // All five ordinary basics whatever their legalities, lowest id per name.
  const Json basics = Json::array(
      {"logical:o-forest", "logical:o-island", "logical:o-mountain", "logical:o-plains", "logical:o-swamp"});
  EXPECT_EQ(rules["basic_land_keys"], basics);
  // The legal cards are the pool and the universal basics together: Lightning Strike comes from
  // the pool, Forest from both, and the other four without being in the pool.
  EXPECT_EQ(rules["legal_card_keys"], Json::array({"logical:o-forest", "logical:o-island", "logical:o-mountain",
                                                   "logical:o-plains", "logical:o-strike", "logical:o-swamp"}));
  EXPECT_EQ(facts.card_facts["logical:o-plains"]["arena_ids"], Json::array({101}));
  // Island is playable although its legality is null, so in Draft a null here does not mean that
  // the card is unavailable.
  EXPECT_EQ(facts.card_facts["logical:o-island"]["format_legality"], nullptr);
  EXPECT_EQ(facts.card_facts["logical:o-island"]["access_basis"], "arena_universal_basic_land");
  // Forest is both a universal basic and in the pool, and the pool decides its legality value.
  EXPECT_EQ(facts.card_facts["logical:o-forest"]["format_legality"], "player_supplied_pool");
  EXPECT_EQ(facts.card_facts["logical:o-strike"]["format_legality"], "player_supplied_pool");
  EXPECT_EQ(facts.card_facts["logical:o-strike"]["access_basis"], "observed_collection");
  // The pool replaces the given ids; its unresolved id is counted.
  EXPECT_FALSE(facts.card_facts.contains("logical:o-historic"));
  // One id is counted, not its five copies. An unresolved pool id gives a warning and does not
  // throw.
  EXPECT_EQ(facts.warnings[0], "1 Arena ID(s) could not be resolved locally.");
}

TEST(DeckFacts, RefusesBadArguments) {
  struct Case {
    const char* name;
    std::function<void(FactProjectionOptions&)> change;
    std::string message;
  };
  // Each entry starts from valid Historic options with no pool and must end in its exact message.
  // The second entry has two faults, an empty play mode and a Sealed format without a pool, and so
  // fixes which check comes first.
  const std::vector<Case> cases = {
      {"play mode", [](FactProjectionOptions& o) { o.play_mode = "bo3"; }, "Unsupported play mode."},
      {"play mode before the pool",
       [](FactProjectionOptions& o) {
         o.format_id = "sealed";
         o.play_mode = "";
       },
       "Unsupported play mode."},
      {"draft without pool", [](FactProjectionOptions& o) { o.format_id = "draft"; },
       "Draft and Sealed require an exactly resolved imported Arena pool."},
      {"draft with an empty pool",
       [](FactProjectionOptions& o) {
         o.format_id = "draft";
         // Creates a pool that is present but empty, which is refused in the same way as no pool.
         o.limited_pool_quantities.emplace();
       },
       "Draft and Sealed require an exactly resolved imported Arena pool."},
      {"pool id 0",
       [](FactProjectionOptions& o) {
         o.format_id = "sealed";
         o.limited_pool_quantities = {{{0, 1}}};
       },
       "Limited pool quantities must use positive Arena IDs and quantities."},
      {"pool quantity 0",
       [](FactProjectionOptions& o) {
         o.format_id = "sealed";
         o.limited_pool_quantities = {{{200, 0}}};
       },
       "Limited pool quantities must use positive Arena IDs and quantities."},
      {"pool sum past the integer range",
       [](FactProjectionOptions& o) {
         o.format_id = "sealed";
         // Each quantity is valid alone, but LLONG_MAX + 1 does not fit in a long long. Both ids
         // are printings of the same logical card, so their quantities would be added together.
         o.limited_pool_quantities = {{{200, LLONG_MAX}, {201, 1}}};
       },
       "Limited pool quantities must use positive Arena IDs and quantities."},
      {"pool for a constructed format",
       [](FactProjectionOptions& o) {
         o.limited_pool_quantities = {{{200, 1}}};
       },
       "Limited pool quantities are permitted only for Draft or Sealed."},
      {"zero days", [](FactProjectionOptions& o) { o.maximum_age_days = 0; },
       "Freshness maximum must be a positive number of days."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FactProjectionOptions opts = options("historic");
    c.change(opts);
    try {
      project_deck_validation_facts(lookup(), {200}, opts);
      // Without this line a call that throws nothing would pass the test unnoticed. It records the
      // failure and lets the remaining cases run.
      ADD_FAILURE() << "accepted";
    } catch (const DeckFactAdapterError& error) {
      // The expected message is a std::string, so the texts are compared and not the pointers.
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST(DeckFacts, AnUnsupportedFormatReturnsBeforeAnyCheck) {
  // The play mode, the pool and the age limit would each be refused for a supported format. A
  // normal return therefore proves that the format is looked at first.
  FactProjectionOptions opts = options("pauper", "no such mode");
  opts.limited_pool_quantities = {{{0, 0}}};
  opts.maximum_age_days = -1;
  const FactProjection facts = project_deck_validation_facts(lookup(), {200}, opts);
  // The comparison covers the whole result: no facts are made even for card 200, the rules hold
  // just two entries, and there is no provenance section.
  EXPECT_EQ(facts.to_json(),
            (Json{{"card_facts", Json::object()},
                  {"card_refs_by_arena_id", Json::object()},
                  {"format_rules", {{"format_id", "pauper"}, {"source_state", "unsupported"}}},
                  {"warnings", Json::array({"Format pauper has no approved local adapter profile."})}}));
}

TEST(DeckFacts, EverySelectableFormatHasExactlyOneProfile) {
  const FormatCoverage coverage = audit_format_coverage();
  EXPECT_TRUE(coverage.complete);
  EXPECT_TRUE(coverage.missing_profiles.empty());
  EXPECT_TRUE(coverage.unexpected_profiles.empty());
  // The list is in alphabetical order, and the comparison depends on that order. Adding a
  // selectable format means extending this list as well as giving the format a profile.
  EXPECT_EQ(coverage.supported_ui_formats,
            (std::vector<std::string>{"alchemy", "brawl", "draft", "explorer", "historic", "sealed", "standard",
                                      "standard_brawl", "timeless"}));
  EXPECT_EQ(coverage.configured_profiles, coverage.supported_ui_formats);
}

TEST(CardKey, KeysEveryRecordByOneRule) {
  // The logical id wins when it has visible text; a blank or null one falls back to the Arena id.
  // That must be a positive integer: zero, true and 2.0 give no key, although the last two could
  // be converted to numbers.
  const std::vector<std::pair<Json, std::optional<std::string>>> refs = {
      {Json{{"logical_card_id", "o-strike"}, {"arena_id", 200}}, "logical:o-strike"},
      {Json{{"logical_card_id", "  "}, {"arena_id", 200}}, "arena:200"},
      {Json{{"logical_card_id", nullptr}, {"arena_id", 200}}, "arena:200"},
      {Json{{"logical_card_id", nullptr}, {"arena_id", 0}}, std::nullopt},
      {Json{{"logical_card_id", nullptr}, {"arena_id", true}}, std::nullopt},
      {Json{{"logical_card_id", nullptr}, {"arena_id", 2.0}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& [ref, key] : refs) EXPECT_EQ(card_key(ref), key) << ref.dump();

  // An owned card known only from Arena's database meets its facts' key.
  const Json holding{{"card_ref", {{"arena_id", 500}, {"logical_card_id", nullptr}}}};
  // This differs from card_key, which turns a reference with a null logical id into "arena:200"
  // style. For a holding the Arena id becomes a logical id, "arena-500", the same one the
  // projection gives a card without an oracle id.
  EXPECT_EQ(holding_card_key(holding), "logical:arena-500");
  const FactProjection facts = project_deck_validation_facts(lookup(), {500}, options("historic"));
  // Looks up the projected facts with the holding's key, so the two sides cannot drift apart
  // without failing here.
  EXPECT_TRUE(facts.card_facts.contains(*holding_card_key(holding)));
  EXPECT_EQ(holding_card_key(Json{{"card_ref", {{"arena_id", 200}, {"logical_card_id", "o-strike"}}}}),
            "logical:o-strike");
  EXPECT_EQ(holding_card_key(Json{{"card_ref", {{"arena_id", nullptr}}}}), std::nullopt);
}

}  // namespace
}  // namespace tovrin
