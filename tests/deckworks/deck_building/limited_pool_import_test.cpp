// The Draft and Sealed pool import: zones and line numbers of a pasted
// Arena export, the pool map, how rows are read from the right, every
// refusal naming its line, Arena's card database as the fallback for
// printings the lookup lacks, and a paste of 100,000 lines.
#include "deckworks/deck_building/limited_pool_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/files.h"
#include "common/text_lines.h"
#include "deckworks/deck_building/deck_facts.h"
#include "deckworks/deck_building/deck_request_fixtures.h"
#include "state/contract_envelope.h"
#include "state/sqlite.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace deck_request_fixtures;

// The printing id is built from set and number, so Forest in fdn with number 280 gets
// "print-fdn-280", the value the tests expect back as printing_id. The set is stored in the case
// it is given.
Json pool_card(const std::string& name, const std::string& oracle_id, const std::string& set,
               const std::string& number) {
  return Json{{"name", name},
              {"oracle_id", oracle_id},
              {"scryfall_id", "print-" + set + "-" + number},
              {"set", set},
              {"collector_number", number},
              {"rarity", "common"},
              {"type_line", "Creature"}};
}

// The ids and details here are what the tests below compare against, so changing a record shifts
// their expected results. A fresh lookup is built on each call, so one test cannot alter what
// another one sees.
CardLookup pool_lookup() {
  CardLookup::Cards cards;
  cards["106"] = pool_card("Forest", "o-forest", "fdn", "280");
  cards["106"]["type_line"] = "Basic Land \u2014 Forest";
  // A second printing with the same oracle id. The bare name Forest therefore still means one
  // logical card, and the tests expect the lower id, 106.
  cards["107"] = pool_card("Forest", "o-forest", "m21", "274");
  cards["107"]["type_line"] = "Basic Land \u2014 Forest";
  cards["103"] = pool_card("Island", "o-island", "fdn", "279");
  cards["200"] = pool_card("Lightning Strike", "o-strike", "m19", "152");
  // Differs from 200 only in the case of the set code. A row with (M19) 152 must fit both and
  // settle on 200, which shows that set codes match without regard to case.
  cards["201"] = pool_card("Lightning Strike", "o-strike", "M19", "152");
  // Same name but another oracle id, which makes Lightning Strike without an edition ambiguous.
  // Its set is t19, so it stays out of the way when a row says (M19) 152.
  cards["205"] = pool_card("Lightning Strike", "o-strike-token", "t19", "152");
  cards["300"] = pool_card("Fire // Ice", "o-fire-ice", "mh2", "290");
  cards["300"]["faces"] = Json::array({{{"name", "Fire"}}, {{"name", "Ice"}}});
  cards["301"] = pool_card("Renamed Card", "o-renamed", "dmu", "5");
  cards["301"]["aliases"] = Json::array({"Old Name"});
  // Shares its id with a row of the Arena database below, where the set is Y25 and the number 14.
  // The fallback test uses the clash to see whose record wins.
  cards["90002"] = pool_card("Already Known", "o-known", "znr", "9");
  // The two hashes are filled with different letters so that a test can tell the source hash in
  // the metadata from the hash of the lookup itself.
  return CardLookup(std::move(cards), Json{{"format", "mtga-card-lookup-v2"}, {"source_sha256", std::string(64, 'a')}},
                    std::string(64, 'b'));
}

// Goes through the real request preview, so the resolver gets a deck with its hash, provenance and
// original text in place. The result is dereferenced unchecked: the text and format must be ones
// for which the preview yields a reference deck.
Json reference(const std::string& text, const std::string& format_id = "draft") {
  return *preview_deck_build_request(reference_input(format_id, text)).reference_deck;
}

// Gives the refusal's message, or an empty string when the paste was accepted. An exception of
// another type is not caught and fails the calling test.
std::string refusal(const std::string& text, const LimitedPoolOptions& options = {}) {
  try {
    resolve_limited_pool_export(reference(text), pool_lookup(), options);
    return "";
  } catch (const ArenaLimitedPoolError& error) {
    return error.what();
  }
}

// Arena's card database with the tables and columns it is read by.
fs::path arena_database(const fs::path& path) {
  Database db = Database::open(path);
  // Title 1 carries markup, and the fallback test expects the plain name "Arena Newcard". 90010
  // and 90011 are alike in title, set and number and differ only in id, which gives an ambiguous
  // printing.
  db.execute(R"sql(
CREATE TABLE Cards (GrpId INTEGER, TitleId INTEGER, Power TEXT, Toughness TEXT, ExpansionCode TEXT,
  CollectorNumber TEXT, IsToken INTEGER, LinkedFaceGrpIds TEXT, TypeTextId INTEGER);
CREATE TABLE Localizations_enUS (LocId INTEGER, Formatted INTEGER, Loc TEXT);
CREATE TABLE Versions (Type TEXT, Version TEXT);
INSERT INTO Versions VALUES ('Data', '2026.05.01'), ('GRP', '1.2.3');
INSERT INTO Localizations_enUS VALUES (1, 1, 'Arena <i>Newcard</i>'), (2, 1, 'Twin'), (3, 1, 'Creature'),
  (4, 1, 'Already Known');
INSERT INTO Cards VALUES (90001, 1, '2', '2', 'Y25', '12', 0, '', 3), (90010, 2, '1', '1', 'Y25', '13', 0, '', 3),
  (90011, 2, '1', '1', 'Y25', '13', 0, '', 3), (90002, 4, '1', '1', 'Y25', '14', 0, '', 3);
)sql");
  // Closed here so that the resolver later opens a finished file by its path.
  db.close();
  return path;
}

TEST(LimitedPoolImport, ResolvesDeckAndSideboardRowsWithTheirLines) {
  const std::string paste =
      "Deck\n2 Forest\n1 Lightning Strike (M19) 152\n\nSideboard\n3 Island\n1 forest\n1 ICE\n1 Old Name";
  const Json unresolved = reference(paste);
  const LimitedPoolResolution result = resolve_limited_pool_export(unresolved, pool_lookup());
  const Json& deck = result.reference_deck;
  const Json& zones = deck["resolved_zones"];
  ASSERT_EQ(zones["mainboard"].size(), 2u);
  ASSERT_EQ(zones["sideboard"].size(), 4u);
  EXPECT_EQ(zones["commanders"], Json::array());
  // The row names no edition, so the details of the chosen printing, 106, are filled in from the
  // lookup.
  EXPECT_EQ(zones["mainboard"][0],
            (Json{{"card_ref",
                   {{"arena_id", 106},
                    {"canonical_name", "Forest"},
                    {"logical_card_id", "o-forest"},
                    {"printing_id", "print-fdn-280"},
                    {"set_code", "fdn"},
                    {"collector_number", "280"},
                    {"identity_state", "exact"}}},
                  {"quantity", 2},
                  {"entry_provenance", {{"label", "player_input"}, {"source", "arena_export"}, {"line_number", 2}}}}));
  // With an edition, the lowest id of the matching printings.
  EXPECT_EQ(zones["mainboard"][1]["card_ref"]["arena_id"], 200);
  // Typed as "forest" in lower case: names match without regard to case and still give the
  // canonical card.
  EXPECT_EQ(zones["sideboard"][1]["card_ref"]["arena_id"], 106);
  EXPECT_EQ(zones["sideboard"][2]["card_ref"]["canonical_name"], "Fire // Ice");  // by a face's name
  EXPECT_EQ(zones["sideboard"][3]["card_ref"]["arena_id"], 301);                  // by an alias
  std::vector<long long> lines;
  for (const char* zone : {"mainboard", "sideboard"}) {
    for (const Json& entry : zones[zone]) lines.push_back(entry["entry_provenance"]["line_number"].get<long long>());
  }
  // Headers and the blank line produce no entry but are counted, hence the gap from 3 to 6.
  EXPECT_EQ(lines, (std::vector<long long>{2, 3, 6, 7, 8, 9}));
  // Quantities are summed per Arena id over both zones: 106 has 2 in the deck and 1 in the
  // sideboard, which makes 3.
  EXPECT_EQ(result.pool, (std::map<long long, long long>{{106, 3}, {103, 3}, {200, 1}, {300, 1}, {301, 1}}));

  // The 6 counts rows, two in the deck and four in the sideboard, not the 9 cards they add up to.
  EXPECT_EQ(deck["resolution_messages"], Json::array({{{"code", "limited_pool_resolved"},
                                                       {"severity", "info"},
                                                       {"message",
                                                        "Resolved 6 Arena export row(s) as the player-supplied Draft "
                                                        "pool. Deck and sideboard quantities define availability."}}}));
  EXPECT_EQ(deck["validation_state"], "valid");
  EXPECT_EQ(deck["validation_messages"], Json::array());
  // Resolving must leave the identity and the origin of the request as they were.
  for (const char* kept : {"record_id", "original_text", "content_hash", "provenance", "created_at_utc"}) {
    EXPECT_EQ(deck[kept], unresolved[kept]) << kept;
  }
  // The count is written even when the fallback added nothing, and the lookup then keeps its hash
  // and its size.
  EXPECT_EQ(result.lookup.metadata()["limited_pool_arena_local_fallback_count"], 0);
  EXPECT_EQ(result.lookup.artifact_sha256(), pool_lookup().artifact_sha256());
  EXPECT_EQ(result.lookup.cards().size(), pool_lookup().cards().size());

  // Every entry's line holds its quantity and name.
  std::vector<std::string> text_lines;
  // The text walked here is a temporary string that is gone after this statement, so each line is
  // copied into a string of its own instead of being kept as a view.
  for_each_line(deck["original_text"].get<std::string>(), [&](std::string_view line, std::size_t) {
    text_lines.emplace_back(line);
    return true;
  });
  for (const char* zone : {"mainboard", "sideboard"}) {
    for (const Json& entry : zones[zone]) {
      // Line numbers start at 1 and the vector at 0. With at(), a number beyond the text throws
      // instead of reading outside the vector.
      const std::string& line = text_lines.at(entry["entry_provenance"]["line_number"].get<std::size_t>() - 1);
      EXPECT_TRUE(line.starts_with(std::to_string(entry["quantity"].get<int>()) + " ")) << line;
    }
  }
  // The resolved deck is written out for inspection only when this variable is set; no check
  // depends on the file.
  if (const char* artifacts = std::getenv("TOVRIN_TEST_ARTIFACTS")) {
    const fs::path folder = fs::path(artifacts) / "limited_pool_import";
    fs::create_directories(folder);
    write_file(folder / "reference_deck.json", canonical_json_bytes(deck));
  }
}

// Tests the parser alone, without a lookup. A set and a number are split off the end only as a
// well-formed pair with a name left before them; otherwise the text stays in the name.
TEST(LimitedPoolImport, ReadsRowsFromTheRight) {
  struct Case {
    std::string line;
    std::optional<ExportRow> row;
  };
  const auto row = [](std::int64_t quantity, std::string name, std::optional<std::string> set = std::nullopt,
                      std::optional<std::string> number = std::nullopt) {
    return std::optional<ExportRow>(ExportRow{quantity, std::move(name), std::move(set), std::move(number)});
  };
  // The quantity must be plain ASCII digits with a value from 1 to 100000. So "02" gives 2, while
  // a sign, "2x", a full-width digit or a number too large for the integer type gives no row at
  // all.
  const std::vector<Case> cases = {
      {"2 Forest", row(2, "Forest")},
      {"2 Forest (FDN) 280", row(2, "Forest", "FDN", "280")},
      {"2 Forest (FDN)", row(2, "Forest (FDN)")},  // a set without a number stays in the name
      {"2\tForest\t(FDN)\t12a", row(2, "Forest", "FDN", "12a")},
      {"1 Who // What (M21) 5\u2605", row(1, "Who // What", "M21", "5\u2605")},
      {"1 Foo (Bar) (M21) 5", row(1, "Foo (Bar)", "M21", "5")},
      {"1 Foo (M-21) 5", row(1, "Foo (M-21) 5")},
      {"1 Foo x(M21) 5", row(1, "Foo x(M21) 5")},
      {"2 (FDN) 5", row(2, "(FDN) 5")},
      {"2\u2028Forest", row(2, "Forest")},
      {"02 Forest", row(2, "Forest")},
      {"100000 Forest", row(100000, "Forest")},
      {"100001 Forest", std::nullopt},
      {"0 Forest", std::nullopt},
      {"-1 Forest", std::nullopt},
      {"+1 Forest", std::nullopt},
      {"99999999999999999999 Forest", std::nullopt},
      {"2x Forest", std::nullopt},
      {"\uff12 Forest", std::nullopt},
      {"Forest", std::nullopt},
      {"2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<ExportRow> parsed = parse_export_row(c.line);
    // An assertion here ends the whole test, so the fields below are never read from a row that
    // only one side has.
    ASSERT_EQ(parsed.has_value(), c.row.has_value());
    // Both sides are empty for a line that is rightly refused, and there are no fields to compare.
    if (!parsed) continue;
    EXPECT_EQ(parsed->quantity, c.row->quantity);
    EXPECT_EQ(parsed->name, c.row->name);
    EXPECT_EQ(parsed->set_code, c.row->set_code);
    EXPECT_EQ(parsed->collector_number, c.row->collector_number);
  }
}

TEST(LimitedPoolImport, RefusesTheFirstLineItCannotResolveExactly) {
  // There are two kinds of message. "Not a recognized row" means the parser gave nothing; "could
  // not be matched" means the row was read but no single card fits. "2 Forest (FDN)" is of the
  // second kind, because the parser keeps (FDN) in the name and no card is called that.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"About\n2 Forest", "Line 1 is not a recognized Arena export row: About"},
      {"Deck\n\n0 Forest", "Line 3 is not a recognized Arena export row: 0 Forest"},
      {"-1 Forest", "Line 1 is not a recognized Arena export row: -1 Forest"},
      {"99999999999999999999 Forest", "Line 1 is not a recognized Arena export row: 99999999999999999999 Forest"},
      {"100001 Forest", "Line 1 is not a recognized Arena export row: 100001 Forest"},
      {"2 Forest\n1 Unknown Card", "Line 2 could not be matched to one exact Arena card: 1 Unknown Card"},
      {"2 Forest (FDN)", "Line 1 could not be matched to one exact Arena card: 2 Forest (FDN)"},
      {"1 Forest (FDN) 999", "Line 1 could not be matched to one exact Arena card: 1 Forest (FDN) 999"},
      // Two logical cards share the name; without an edition that is ambiguous.
      {"Deck\n1 Lightning Strike", "Line 2 could not be matched to one exact Arena card: 1 Lightning Strike"},
      // U+2028 does not end a line: this is one row with a long name.
      {"2 Forest\u20283 Island", "Line 1 could not be matched to one exact Arena card: 2 Forest\u20283 Island"},
      {"Deck\nSideboard\n\n", "The pasted Arena export did not contain any card rows."},
  };
  for (const auto& [paste, message] : cases) {
    SCOPED_TRACE(paste);
    EXPECT_EQ(refusal(paste), message);
  }

  // A megabyte line is refused and quoted only in part.
  const std::string long_line = "4 " + std::string(1 << 20, 'x');
  const std::string message = refusal("Deck\n" + long_line);
  // The quote is cut after 200 characters, here "4 " and 198 times x, and an ellipsis marks the
  // cut.
  EXPECT_EQ(message, "Line 2 could not be matched to one exact Arena card: " + long_line.substr(0, 200) + "\u2026");

  // Only Draft and Sealed, decided before any line is read.
  try {
    resolve_limited_pool_export(reference("About", "standard"), pool_lookup());
    ADD_FAILURE() << "accepted";
  } catch (const ArenaLimitedPoolError& error) {
    EXPECT_STREQ(error.what(), "Only Draft or Sealed requests can be resolved as a Limited pool.");
  }
  Json broken = reference("2 Forest");
  // A damaged contract is reported with its own exception type, not as a problem with the pool,
  // which is why refusal() is not used here.
  broken["content_hash"]["algorithm"] = "md5";
  EXPECT_THROW(resolve_limited_pool_export(broken, pool_lookup()), ContractValidationError);
}

TEST(LimitedPoolImport, SplitsLinesAtLfCrlfAndALoneCr) {
  const LimitedPoolResolution result =
      resolve_limited_pool_export(reference("DECK\r\n2 Forest\r3 Island\n\r\ndeck\r\n1 Forest"), pool_lookup());
  const Json& mainboard = result.reference_deck["resolved_zones"]["mainboard"];
  // Headers are read in either case, and a repeated one goes on filling the same zone rather than
  // replacing it.
  ASSERT_EQ(mainboard.size(), 3u);
  EXPECT_EQ(mainboard[0]["entry_provenance"]["line_number"], 2);
  EXPECT_EQ(mainboard[1]["entry_provenance"]["line_number"], 3);
  EXPECT_EQ(mainboard[2]["entry_provenance"]["line_number"], 6);
  // The same card on two lines: two entries, one pool entry.
  EXPECT_EQ(result.pool, (std::map<long long, long long>{{103, 3}, {106, 3}}));
  // Sealed, and commanders and companions have their sections too.
  const Json sealed =
      resolve_limited_pool_export(reference("Commander\n1 Island\nCompanion\n1 Forest", "sealed"), pool_lookup())
          .reference_deck;
  EXPECT_EQ(sealed["resolved_zones"]["commanders"].size(), 1u);
  EXPECT_EQ(sealed["resolved_zones"]["companions"].size(), 1u);
  EXPECT_NE(sealed["resolution_messages"][0]["message"].get<std::string>().find("player-supplied Sealed pool"),
            std::string::npos);
}

TEST(LimitedPoolImport, FallsBackToArenasCardDatabaseForExactPrintings) {
  testing::TempFolder folder;
  const fs::path database = arena_database(folder / "Raw_CardDatabase_test.mtga");
  // Discovery reads this fake environment, so the test does not depend on an Arena installation on
  // the machine.
  platform::FakeEnvironment environment({{"TOVRIN_ARENA_CARD_DATABASE", database.string()}}, folder.path());
  LimitedPoolOptions options;
  // The options hold a pointer, so the environment has to live until the last call that uses them.
  options.environment = &environment;
  const LimitedPoolResolution result = resolve_limited_pool_export(
      reference("Deck\n1 Arena Newcard (Y25) 12\n2 arena newcard\n1 Already Known (Y25) 14"), pool_lookup(), options);

  const Json& mainboard = result.reference_deck["resolved_zones"]["mainboard"];
  // A card taken from Arena's database has no oracle id or printing id: its logical id is made
  // from the Arena id and printing_id is null. The set code is given in lower case although the
  // database says Y25.
  EXPECT_EQ(mainboard[0]["card_ref"], (Json{{"arena_id", 90001},
                                            {"canonical_name", "Arena Newcard"},
                                            {"logical_card_id", "arena-90001"},
                                            {"printing_id", nullptr},
                                            {"set_code", "y25"},
                                            {"collector_number", "12"},
                                            {"identity_state", "exact"}}));
  // Once added, the card matches by name alone.
  EXPECT_EQ(mainboard[1]["card_ref"]["arena_id"], 90001);
  // An id the lookup knows under other details keeps the lookup's record.
  EXPECT_EQ(mainboard[2]["card_ref"]["logical_card_id"], "o-known");
  // The exact row and the row by name both land on 90001, so 1 and 2 add up to 3.
  EXPECT_EQ(result.pool, (std::map<long long, long long>{{90001, 3}, {90002, 1}}));
  // Counts cards added, not rows: 90001 is used by two rows but added once, and 90002 was already
  // in the lookup.
  EXPECT_EQ(result.lookup.metadata()["limited_pool_arena_local_fallback_count"], 1);
  EXPECT_EQ(result.lookup.metadata()["source_sha256"], std::string(64, 'a'));
  ASSERT_NE(result.lookup.get(90001), nullptr);
  // The fixture lacks 90001, so the card found in the result's lookup can only have come from the
  // database.
  EXPECT_EQ(pool_lookup().get(90001), nullptr);

  // The facts of the pool, from the resolved lookup, know the card.
  FactProjectionOptions facts_options;
  facts_options.format_id = "draft";
  facts_options.play_mode = "best_of_one";
  facts_options.limited_pool_quantities = result.pool;
  // Needs the lookup from the result, not the one passed in, because the pool now holds an id that
  // only the extended one knows.
  const FactProjection facts = project_deck_validation_facts(result.lookup, {}, facts_options);
  EXPECT_EQ(facts.format_rules["available_card_quantities"]["logical:arena-90001"], 3);

  // Two Arena cards share the title, set and number: no exact printing.
  EXPECT_EQ(refusal("1 Twin (Y25) 13", options),
            "Line 1 could not be matched to one exact Arena card: 1 Twin (Y25) 13");
  // A named database that does not exist, and none given: nothing to fall back on.
  platform::FakeEnvironment missing({{"TOVRIN_ARENA_CARD_DATABASE", (folder / "none.mtga").string()}}, folder.path());
  options.environment = &missing;
  EXPECT_EQ(refusal("1 Arena Newcard (Y25) 12", options),
            "Line 1 could not be matched to one exact Arena card: 1 Arena Newcard (Y25) 12");
  // The database given by path wins over discovery.
  options.arena_card_database = database;
  // The environment still points at the file that does not exist, so acceptance, shown by the
  // empty string, must come from the path.
  EXPECT_EQ(refusal("1 Arena Newcard (Y25) 12", options), "");
}

// Even turns write Island with its edition and odd turns Forest by name alone, so both ways of
// matching run 50,000 times.
TEST(LimitedPoolImport, ResolvesAHundredThousandLines) {
  std::string paste = "Deck\n";
  for (int i = 0; i < 100'000; ++i) paste += i % 2 ? "1 Forest\n" : "1 Island (FDN) 279\n";
  const LimitedPoolResolution result = resolve_limited_pool_export(reference(paste), pool_lookup());
  EXPECT_EQ(result.reference_deck["resolved_zones"]["mainboard"].size(), 100'000u);
  EXPECT_EQ(result.pool, (std::map<long long, long long>{{103, 50'000}, {106, 50'000}}));
}

}  // namespace
}  // namespace tovrin
