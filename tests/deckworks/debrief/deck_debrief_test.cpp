/*
 * Checks the core of the debrief feature against temporary databases and folders: matching a
 * finished game to a deck revision, building a debrief preview, and storing it. The resolver gives
 * an association with a state and a reason and must leave the database untouched. A preview is
 * built in memory from revision, briefing and comparisons, and confirmation then writes a record
 * file and a pointer, current.json, that names it. After the first record, the pointer moves only
 * through an amendment of the record it names, so the store tests depend on the order of their
 * confirmations.
 */
#include "deckworks/debrief/deck_debrief.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "carddata/card_lookup.h"
#include "common/files.h"
#include "common/hashing.h"
#include "debrief_fixtures.h"
#include "support/error_text.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace debrief_fixtures;

template <typename F>
std::string error_of(F&& call) {
  return testing::error_text<DeckDebriefError>(std::forward<F>(call));
}

// Two printings of one card: the Arena IDs differ, but the oracle_id is the same. This is what
// lets two copies of 68500 and two of 68501 count as four copies of one card. The 64-character
// hash is a recognisable filler that reappears in the association.
CardLookup logical_lookup() {
  CardLookup::Cards cards;
  cards.emplace("68500", Json{{"name", "Lightning Strike"}, {"oracle_id", "lightning-strike"}});
  cards.emplace("68501", Json{{"name", "Lightning Strike"}, {"oracle_id", "lightning-strike"}});
  return CardLookup(std::move(cards), Json::object(), std::string(64, 'a'));
}

// Sets up one game for each way the resolver can decide. The list test further down relies on the
// order in which the games are added.
TEST(DeckDebrief, ResolvesEveryAssociationReasonInOrderWithoutChangingTheDatabase) {
  const fs::path folder = fresh_folder("reasons");
  DebriefDatabase db(folder / "games.sqlite3");
  db.add({.game_id = "dup"});
  // The second row with the same ID makes the game ambiguous. Neither row has a deck set, just
  // like "unassigned" below, so the expected reason also shows that ambiguity is decided before
  // the deck is looked at.
  db.add({.game_id = "dup"});
  db.add({.game_id = "partial", .completion_status = "partial", .deck_json = MATCHING_DECK});
  // Has a matching deck and no status at all. A missing status does not count as complete, so the
  // game is refused, although the listing still shows it.
  db.add({.game_id = "null-status", .completion_status = std::nullopt, .deck_json = MATCHING_DECK});
  db.add({.game_id = "other-profile", .profile = 8, .deck_json = MATCHING_DECK});
  db.add({.game_id = "unassigned"});
  db.add({.game_id = "empty-deck", .deck_json = ""});
  db.add({.game_id = "not-json", .deck_json = "not json"});
  db.add({.game_id = "null-deck", .deck_json = "null"});
  // The brackets are balanced, so this is well-formed JSON that is merely nested too deeply. It
  // has to end as an invalid deck, not as an exception or a crash.
  db.add({.game_id = "deep-deck", .deck_json = std::string(5000, '[') + std::string(5000, ']')});
  db.add({.game_id = "printing", .deck_json = MATCHING_DECK});
  // The copies are split over two printings, 2 + 2 instead of 4 of 68500. Compared by printing the
  // deck differs from the revision, and with the lookup it is equal, so this one game gives both
  // outcomes.
  db.add({.game_id = "variants",
          .deck_json = R"({"main_deck":[{"arena_id":68500,"quantity":2},{"arena_id":68501,"quantity":2}]})"});
  // An empty object is a readable deck without cards, so it is a mismatch and not an invalid deck,
  // unlike "null" above.
  db.add({.game_id = "empty-object", .deck_json = "{}"});
  // The first entry has a quantity but no card, and the second a card but no quantity. The two
  // halves must not be put together into four copies of 68500, which would match.
  db.add({.game_id = "no-id-or-quantity", .deck_json = R"({"main_deck":[{"quantity":4},{"arena_id":68500}]})"});
  db.add({.game_id = "no-schema", .deck_json = MATCHING_DECK, .schema = std::nullopt});

  // Content and modification time are taken before the first query and compared at the very end,
  // so they cover the resolver and the listing calls alike.
  const std::string before = read_file(db.path());
  const auto mtime = fs::last_write_time(db.path());
  const CardLookup lookup = logical_lookup();

  struct Case {
    std::string game_id;
    bool with_lookup;
    std::string state;
    std::string_view reason;
  };
  const Case cases[] = {
      {"missing", false, "unknown", REASON_GAME_NOT_FOUND},
      {"dup", false, "unknown", REASON_GAME_AMBIGUOUS},
      {"partial", false, "unknown", REASON_GAME_NOT_COMPLETE},
      {"null-status", false, "unknown", REASON_GAME_NOT_COMPLETE},
      {"other-profile", false, "unknown", REASON_PROFILE_MISMATCH},
      {"unassigned", false, "unknown", REASON_NO_ASSIGNED_REVISION},
      {"empty-deck", false, "unknown", REASON_NO_ASSIGNED_REVISION},
      {"not-json", false, "unknown", REASON_DECK_INVALID},
      {"null-deck", false, "unknown", REASON_DECK_INVALID},
      {"deep-deck", false, "unknown", REASON_DECK_INVALID},
      {"printing", false, "exact", REASON_PRINTING_MATCH},
      {"variants", true, "exact", REASON_LOGICAL_MATCH},
      {"variants", false, "unknown", REASON_DECK_MISMATCH},
      {"empty-object", true, "unknown", REASON_DECK_MISMATCH},
      {"no-id-or-quantity", true, "unknown", REASON_DECK_MISMATCH},
  };
  for (const Case& c : cases) {
    const GameRevisionAssociation a = resolve_completed_game_revision(db.path(), c.game_id, revision(), briefing(),
                                                                      c.with_lookup ? &lookup : nullptr);
    EXPECT_EQ(a.state, c.state) << c.game_id;
    EXPECT_EQ(a.reason, c.reason) << c.game_id;
    // The requested ID is returned even if the game does not exist, so a refusal can still be
    // traced to its game.
    EXPECT_EQ(a.game_id, c.game_id);
  }

  // The lookup is passed but not needed, since the printings match directly. Comparing the whole
  // object shows that the logical-match fields are then absent, so an exact printing match is not
  // reported as a normalised one.
  const Json printing =
      association_json(resolve_completed_game_revision(db.path(), "printing", revision(), briefing(), &lookup));
  EXPECT_EQ(printing, (Json{{"state", "exact"},
                            {"reason", REASON_PRINTING_MATCH},
                            {"game_id", "printing"},
                            {"revision_id", contract_fixtures::REVISION_ID},
                            {"briefing_id", contract_fixtures::BRIEFING_ID},
                            {"match_evidence_version", "tovrin-action-evidence/7"},
                            {"identity_comparison", "arena_printing_id"},
                            {"assignment_method", "deck_submission"},
                            {"assignment_confidence", "high"}}));
  // When the match depends on the lookup, the association says so and records the lookup's hash. A
  // reader can then tell which card data the decision was based on.
  const Json logical =
      association_json(resolve_completed_game_revision(db.path(), "variants", revision(), briefing(), &lookup));
  EXPECT_EQ(logical["identity_comparison"], "trusted_logical_card_id");
  EXPECT_EQ(logical["printing_variants_normalized"], true);
  EXPECT_EQ(logical["card_lookup_sha256"], std::string(64, 'a'));
  // Without an action-evidence schema the game still resolves, but its version stays empty. Code
  // that needs the version has to test for it and cannot rely on the state alone.
  EXPECT_FALSE(resolve_completed_game_revision(db.path(), "no-schema", revision(), briefing()).match_evidence_version);

  Json unbindable = revision();
  unbindable["profile_id"] = "profile-main";
  Json unbindable_briefing = briefing();
  const GameRevisionAssociation refused =
      resolve_completed_game_revision(db.path(), "printing", unbindable, unbindable_briefing);
  EXPECT_EQ(refused.reason, REASON_PROFILE_NOT_BINDABLE);
  EXPECT_FALSE(refused.match_evidence_version);
  EXPECT_TRUE(list_completed_game_revision_associations(db.path(), unbindable, unbindable_briefing).empty());

  // Newest first; the null status is listed and refused, the partial one and
  // the other profile's are not listed.
  const auto rows = list_completed_game_revision_associations(db.path(), revision(), briefing(), 100, &lookup);
  // Fifteen rows were added, and the partial game and the one of the other profile drop out, which
  // leaves 13. The ambiguous ID counts twice because rows are listed, not distinct games.
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows.front().game_id, "no-schema");
  EXPECT_EQ(rows.back().game_id, "dup");
  EXPECT_EQ(rows.back().association.reason, REASON_GAME_AMBIGUOUS);
  // Counting back from the newest row, no-schema is index 0 and unassigned is 9. The other
  // profile's game and the partial one are skipped, so null-status is 10, and the two dup rows are
  // 11 and 12.
  EXPECT_EQ(rows[10].game_id, "null-status");
  EXPECT_EQ(rows[10].association.reason, REASON_GAME_NOT_COMPLETE);
  EXPECT_EQ(rows.front().match_id, "match-1");
  EXPECT_EQ(list_completed_game_revision_associations(db.path(), revision(), briefing(), 1).size(), 1u);
  EXPECT_EQ(list_completed_game_revision_associations(db.path(), revision(), briefing(), 500).size(), 13u);
  // The limit arrives as JSON, so its type is checked as well as its range. The values true, 2.5
  // and "5" would be easy to convert to a number, but they are refused like 0 and 501. The calls
  // above show that 1 and 500 are accepted.
  for (const Json& limit : {Json(0), Json(501), Json(true), Json(2.5), Json("5")}) {
    EXPECT_EQ(error_of([&] { list_completed_game_revision_associations(db.path(), revision(), briefing(), limit); }),
              "Completed-game association limit must be between 1 and 500.")
        << limit.dump();
  }

  EXPECT_EQ(read_file(db.path()), before);
  EXPECT_EQ(fs::last_write_time(db.path()), mtime);
  fs::remove_all(folder);
}

TEST(DeckDebrief, ComparesTheCompanionListWhenTheGameHasNoCompanions) {
  const fs::path folder = fresh_folder("companion");
  DebriefDatabase db(folder / "games.sqlite3");
  // The game carries both a "companion" list with one card and an empty "companions" list. The
  // empty list must not hide the card in the other one.
  db.add({.game_id = "g1",
          .deck_json = R"({"companion":[{"arena_id":70000,"quantity":1}],"companions":[],)"
                       R"("main_deck":[{"arena_id":68500,"quantity":4}]})"});
  Json with_companion = revision();
  // Copies an existing mainboard entry and changes only its card and quantity, so the new
  // companion entry has all the fields that the revision contract asks for.
  Json entry = with_companion["zones"]["mainboard"][0];
  entry["card_ref"]["arena_id"] = 70000;
  entry["quantity"] = 1;
  with_companion["zones"]["companions"].push_back(entry);
  EXPECT_EQ(resolve_completed_game_revision(db.path(), "g1", with_companion, briefing()).reason, REASON_PRINTING_MATCH);
  // The same game against the revision without a companion must fail. Together with the line
  // above, this shows that the companion is really compared and not just ignored.
  EXPECT_EQ(resolve_completed_game_revision(db.path(), "g1", revision(), briefing()).reason, REASON_DECK_MISMATCH);
  fs::remove_all(folder);
}

TEST(DeckDebrief, RefusesBadInputsAndNeverCreatesAMissingDatabase) {
  const fs::path folder = fresh_folder("inputs");
  const fs::path missing = folder / "absent.sqlite3";
  // Only the beginning of the message is compared, by searching at position 0; the part after the
  // colon is left open.
  EXPECT_EQ(error_of([&] {
              resolve_completed_game_revision(missing, "g1", revision(), briefing());
            }).rfind("Completed game association could not be read: ", 0),
            0u);
  EXPECT_EQ(error_of([&] {
              list_completed_game_revision_associations(missing, revision(), briefing());
            }).rfind("Completed games could not be listed: ", 0),
            0u);
  // SQLite creates a missing file when it is opened with its default flags, so this fails if the
  // reads ever lose their read-only way of opening.
  EXPECT_FALSE(fs::exists(missing));

  // The database is still missing, yet the sentence is about the ID. Arguments are checked before
  // the database is opened, and an ID of spaces counts as no ID. The two checks below use the
  // missing path in the same way.
  EXPECT_EQ(error_of([&] { resolve_completed_game_revision(missing, "  ", revision(), briefing()); }),
            "Game ID is required for revision association.");
  Json other = briefing();
  other["revision_id"] = contract_fixtures::OTHER_ID;
  // Changed together with revision_id, so the briefing points to one other revision throughout and
  // the conflict lies between it and the revision passed in.
  other["source_record_ids"] = {contract_fixtures::OTHER_ID};
  EXPECT_EQ(error_of([&] { resolve_completed_game_revision(missing, "g1", revision(), other); }),
            "Revision and briefing do not share exact reciprocal lineage.");
  Json broken = revision();
  broken.erase("zones");
  EXPECT_EQ(error_of([&] {
              resolve_completed_game_revision(missing, "g1", broken, briefing());
            }).rfind("Association input violates a durable contract: $", 0),
            0u);
  fs::remove_all(folder);
}

// Gives a complete input that is accepted as it stands, so tests can change one part. Each call
// has its own ID counter starting at 1. The player text has outer spaces on purpose, to show later
// that it is stored as written.
DebriefPreviewInput preview_input(const std::string& game_id = "g1") {
  DebriefPreviewInput input;
  input.revision = revision();
  input.briefing = briefing();
  input.game_id = game_id;
  input.match_evidence_version = "tovrin-action-evidence/7";
  input.comparisons = Json::array({plan_comparison()});
  input.player_context = Json::array({{{"text", " I was tired. "}, {"related_refs", {"game:g1"}}}});
  input.sample_size_statement = "One game.";
  input.created_at_utc = "2026-03-22T14:00:00Z";
  input.id_factory = counting_ids();
  return input;
}

// First checks a good preview field by field, then spoils one part of the input at a time.
TEST(DeckDebrief, PreviewDrawsIdsInOrderAndRefusesEachBadPart) {
  const DebriefPreview preview = preview_plan_aware_debrief(preview_input());
  EXPECT_EQ(preview.schema, DEBRIEF_PREVIEW_SCHEMA);
  EXPECT_FALSE(preview.persisted);
  const Json& d = preview.debrief;
  EXPECT_EQ(d["debrief_id"], "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(d["record_id"], d["debrief_id"]);
  // IDs are drawn in a fixed order: the debrief gets 1, the player context 2 and the comparison 3.
  // Other tests build expected IDs from this order, so drawing them differently would break those
  // too.
  EXPECT_EQ(d["player_context"][0]["context_id"], "context-00000000-0000-4000-8000-000000000002");
  EXPECT_EQ(d["player_context"][0]["text"], " I was tired. ");
  EXPECT_EQ(d["player_context"][0]["timing"], "before_initial_debrief");
  EXPECT_EQ(d["plan_comparisons"][0]["comparison_id"], "comparison-00000000-0000-4000-8000-000000000003");
  EXPECT_EQ(d["profile_id"], ARENA_PROFILE);
  EXPECT_EQ(d["source_record_ids"], Json({contract_fixtures::REVISION_ID, contract_fixtures::BRIEFING_ID}));
  EXPECT_EQ(d["provenance"]["producer"], "explicit_plan_debrief_preview");

  // The expected text is the full sentence, so a case fails if another check refuses the input
  // first.
  struct Case {
    std::string expected;
    std::function<void(DebriefPreviewInput&)> change;
  };
  const Case cases[] = {
      {"Game ID and evidence version are required.", [](auto& in) { in.match_evidence_version = " "; }},
      {"Comparisons and player context must be arrays.", [](auto& in) { in.comparisons = Json::object(); }},
      {"Debrief time must use an ISO 8601 UTC Z suffix.", [](auto& in) { in.created_at_utc = "2026-03-22T14:00:00"; }},
      {"Debrief time is invalid.", [](auto& in) { in.created_at_utc = "2026-02-30T14:00:00Z"; }},
      {"Tovrin ID factory returned a non-UUID value.",
       [](auto& in) {
         // The second draw is for the player context, so the debrief ID is already accepted when
         // the bad value appears. The counter is shared so that copies of the factory keep one
         // count.
         auto calls = std::make_shared<int>(0);
         in.id_factory = [calls] { return ++*calls == 2 ? std::string("not-a-uuid") : new_uuid4(); };
       }},
      {"Player context must contain exactly text and related_refs.",
       [](auto& in) { in.player_context[0]["extra"] = 1; }},
      {"Player context text must be non-empty.", [](auto& in) { in.player_context[0]["text"] = "  "; }},
      {"Player context related_refs must contain only non-empty strings.",
       [](auto& in) { in.player_context[0]["related_refs"] = {""}; }},
      {"Plan comparison has unsupported or missing fields.",
       [](auto& in) { in.comparisons[0]["comparison_id"] = "x"; }},
      {"Plan comparison does not reference the exact briefing.",
       [](auto& in) { in.comparisons[0]["plan_item_id"] = "plan-of-another-briefing"; }},
      {"Plan comparison does not reference the exact briefing.",
       [](auto& in) { in.comparisons[0]["plan_item_id"] = 1; }},
      {"Plan comparison classification is unsupported.",
       [](auto& in) { in.comparisons[0]["classification"] = "plan_ignored"; }},
      {"Debrief preview is invalid: $.plan_comparisons[0].match_evidence_refs: material comparison requires match "
       "evidence",
       [](auto& in) { in.comparisons[0]["match_evidence_refs"] = Json::array(); }},
      {"Debrief preview is invalid: $.next_game_focus[0]: expected object",
       [](auto& in) { in.next_game_focus = {"Attack more."}; }},
      {"Revision and briefing do not share exact reciprocal lineage.",
       [](auto& in) { in.briefing["profile_id"] = "arena-profile:8"; }},
  };
  for (const Case& c : cases) {
    // A new input for each case keeps one change from carrying over into the next.
    DebriefPreviewInput input = preview_input();
    c.change(input);
    EXPECT_EQ(error_of([&] { preview_plan_aware_debrief(input); }), c.expected);
  }
}

fs::path current_path(const fs::path& root, const std::string& game_id) {
  return debrief_game_folder(root, ARENA_PROFILE, game_id) / "current.json";
}

// Builds an accepted amendment of the first comparison in prior. The counter starts at first_id,
// and the explanation takes the second number: 30 gives a context ID ending in 31. Tests pass
// different starts so that their records do not share an ID.
DebriefAmendmentInput amendment_of(const Json& prior, int first_id) {
  DebriefAmendmentInput input;
  input.prior = prior;
  input.comparison_id = prior["plan_comparisons"][0]["comparison_id"];
  input.replacement = preview_input().comparisons[0];
  input.replacement["classification"] = "reasonable_adaptation";
  // The reference is given twice on purpose. The amendment must keep it once and then append the
  // ID of the new explanation.
  input.replacement["player_note_refs"] = {"note-1", "note-1"};
  input.player_explanation = {{"text", "I held the burn for their flier."}, {"related_refs", Json::array()}};
  input.amendment_reason = "Player context";
  input.created_at_utc = "2026-03-23T09:00:00Z";
  input.id_factory = counting_ids(first_id);
  return input;
}

// The steps build on one another: an empty store, a first debrief, refused attempts to replace it,
// an amendment, and then attempts based on the outdated record.
TEST(DeckDebrief, PointerMovesForwardOnlyFromTheRecordItNames) {
  const fs::path root = fresh_folder("store");
  EXPECT_FALSE(load_current_debrief(root, ARENA_PROFILE, "g1"));
  const DebriefPreview first = preview_plan_aware_debrief(preview_input());
  const std::string first_id = first.debrief["debrief_id"];

  // An amendment with nothing to amend, a mismatched id.
  const DebriefPreview early = amend_debrief_comparison(amendment_of(first.debrief, 10));
  EXPECT_EQ(error_of([&] { confirm_debrief(early, root, early.debrief["debrief_id"].get<std::string>()); }),
            "Amendment has no current predecessor to amend.");
  EXPECT_EQ(error_of([&] { confirm_debrief(first, root, contract_fixtures::OTHER_ID); }),
            "Confirmed debrief ID does not match the reviewed record.");

  const fs::path saved = confirm_debrief(first, root, first_id);
  EXPECT_EQ(saved, debrief_game_folder(root, ARENA_PROFILE, "g1") / "records" / (first_id + ".json"));
  EXPECT_EQ(canonical_json_bytes(*load_current_debrief(root, ARENA_PROFILE, "g1")),
            canonical_json_bytes(first.debrief));
  // The pointer is compared as a whole, so an additional field would fail too. Its hash is taken
  // over the bytes of the record file, which ties the pointer to one exact content and not just to
  // an ID.
  const Json pointer = parse_json_untrusted(read_file(current_path(root, "g1")));
  EXPECT_EQ(pointer, (Json{{"debrief_id", first_id},
                           {"debrief_sha256", sha256_hex(read_file(saved))},
                           {"game_id", "g1"},
                           {"profile_id", ARENA_PROFILE},
                           {"schema", CURRENT_DEBRIEF_SCHEMA}}));

  // A second first debrief, and the same preview again, are stale.
  DebriefPreviewInput second_input = preview_input();
  // The other start number gives this preview its own IDs. It is thus refused because a current
  // debrief exists, not because its ID is already taken.
  second_input.id_factory = counting_ids(20);
  const DebriefPreview second = preview_plan_aware_debrief(second_input);
  EXPECT_EQ(error_of([&] { confirm_debrief(second, root, second.debrief["debrief_id"].get<std::string>()); }),
            "Debrief preview is stale or does not explicitly amend the current record.");
  EXPECT_EQ(error_of([&] { confirm_debrief(first, root, first_id); }),
            "Debrief preview is stale or does not explicitly amend the current record.");

  const DebriefPreview amendment = amend_debrief_comparison(amendment_of(first.debrief, 30));
  const Json& a = amendment.debrief;
  EXPECT_EQ(amendment.schema, DEBRIEF_AMENDMENT_PREVIEW_SCHEMA);
  EXPECT_EQ(amendment.prior_debrief, first.debrief);
  // The doubled "note-1" appears once, followed by the context item made from the player's
  // explanation. That links the changed comparison to the text that led to the change.
  EXPECT_EQ(a["plan_comparisons"][0]["player_note_refs"],
            Json({"note-1", "context-00000000-0000-4000-8000-000000000031"}));
  EXPECT_EQ(a["player_context"].size(), 2u);
  // The amendment adds to the player context and keeps the earlier item. The timing value tells
  // what the player said before the first debrief from what was said after it.
  EXPECT_EQ(a["player_context"][1]["timing"], "after_initial_debrief");
  // The prior debrief's ID is added to the sources, so the chain of amendments can be followed
  // back from the newest record.
  EXPECT_EQ(a["source_record_ids"], Json({contract_fixtures::REVISION_ID, contract_fixtures::BRIEFING_ID, first_id}));
  EXPECT_EQ(a["provenance"]["prior_classification"], "plan_executed_well");
  EXPECT_EQ(a["tovrin_version"], first.debrief["tovrin_version"]);
  const std::string amendment_id = a["debrief_id"];

  // Interrupted between the record and the pointer: a repeat completes it.
  const std::string old_pointer = read_file(current_path(root, "g1"));
  confirm_debrief(amendment, root, amendment_id);
  // Puts the old pointer back while the amendment's record file stays, which is the state after a
  // stop between the two writes. The next confirmation has to accept the existing record and only
  // move the pointer forward.
  atomic_replace(current_path(root, "g1"), old_pointer);
  confirm_debrief(amendment, root, amendment_id);
  EXPECT_EQ(canonical_json_bytes(*load_current_debrief(root, ARENA_PROFILE, "g1")), canonical_json_bytes(a));

  // An amendment of a record that is no longer current is stale; the
  // second amendment appends the prior id only once.
  const DebriefPreview stale = amend_debrief_comparison(amendment_of(first.debrief, 40));
  EXPECT_EQ(error_of([&] { confirm_debrief(stale, root, stale.debrief["debrief_id"].get<std::string>()); }),
            "Debrief preview is stale or does not explicitly amend the current record.");
  DebriefAmendmentInput again = amendment_of(a, 50);
  again.replacement["plan_item_id"] = "plan-2";
  EXPECT_EQ(error_of([&] { amend_debrief_comparison(again); }),
            "Plan comparison does not reference the exact briefing.");
  // The replacement still has the wrong plan item from the step above, yet the sentence is now
  // about the comparison. The comparison to amend is looked up before its replacement is checked.
  again.comparison_id = "comparison-nowhere";
  EXPECT_EQ(error_of([&] { amend_debrief_comparison(again); }), "Comparison to amend does not resolve exactly once.");
  fs::remove_all(root);
}

// Changes the stored files directly, first the pointer and then the record, and expects loading to
// refuse each of them instead of returning doubtful content.
TEST(DeckDebrief, RefusesTamperedPointersAndRecords) {
  const fs::path root = fresh_folder("tamper");
  const DebriefPreview first = preview_plan_aware_debrief(preview_input());
  const fs::path saved = confirm_debrief(first, root, first.debrief["debrief_id"].get<std::string>());
  const fs::path pointer_path = current_path(root, "g1");
  const std::string pointer_bytes = read_file(pointer_path);
  const Json pointer = parse_json_untrusted(pointer_bytes);

  const std::string unsupported = "Current debrief pointer has an unsupported structure or scope.";
  struct Case {
    std::string name;
    Json pointer;
  };
  std::vector<Case> cases;
  // Each case is a copy of the good pointer with one change, so one check at a time has to catch
  // it.
  cases.push_back({"extra key", pointer});
  cases.back().pointer["extra"] = 1;
  cases.push_back({"other schema", pointer});
  cases.back().pointer["schema"] = "tovrin-current-plan-debrief/2";
  cases.push_back({"other game", pointer});
  cases.back().pointer["game_id"] = "g2";
  cases.push_back({"path id", pointer});
  // The pointer's debrief_id names the record file. It has to be refused by its form, before it is
  // used to build a path that would leave the records folder.
  cases.back().pointer["debrief_id"] = "../x";
  for (const Case& c : cases) {
    atomic_replace(pointer_path, canonical_json_bytes(c.pointer));
    EXPECT_EQ(error_of([&] { load_current_debrief(root, ARENA_PROFILE, "g1"); }), unsupported) << c.name;
  }
  atomic_replace(pointer_path, "not json");
  EXPECT_EQ(error_of([&] {
              load_current_debrief(root, ARENA_PROFILE, "g1");
            }).rfind("Current debrief pointer could not be read: ", 0),
            0u);

  // Restores the good pointer, so that the next failure can come only from the record.
  atomic_replace(pointer_path, pointer_bytes);
  const std::string record = read_file(saved);
  // Adds write permission for the owner first, so the overwrite does not depend on the mode the
  // store gave the file.
  fs::permissions(saved, fs::perms::owner_write, fs::perm_options::add);
  // Replaces the last two bytes with a space, a line break, a brace and a line break. For a record
  // that ends in a brace and a line break, only white space is added and the JSON values stay
  // equal. The hash covers raw bytes, so even this change must be noticed.
  write_file(saved, record.substr(0, record.size() - 2) + " \n}\n");
  EXPECT_EQ(error_of([&] { load_current_debrief(root, ARENA_PROFILE, "g1"); }),
            "Current debrief record does not match its pointer hash.");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tovrin
