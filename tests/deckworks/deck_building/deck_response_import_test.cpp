// The returned proposal import: hostile bytes and hostile content refused
// with their exact sentences, every AI identity replaced by a local one,
// the warnings in their order, the request id read for routing, and the
// validator called once per proposal with the drawn ids.
#include "deckworks/deck_building/deck_response_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/hashing.h"
#include "deckworks/deck_building/deck_request_fixtures.h"
#include "deckworks/deck_building/deck_response_fixtures.h"
#include "state/contract_envelope.h"
#include "support/error_text.h"

namespace tovrin {
namespace {

using namespace deck_response_fixtures;
using deck_request_fixtures::fixed_ids;

// Both UTF-8 faults and JSON syntax faults are expected to end in this one sentence, so a case
// that expects it does not tell which of the two was found.
const std::string NOT_JSON = "AI response must be valid UTF-8 JSON.";
// An empty answer and one past MAX_DECK_RESPONSE_BYTES share this sentence.
const std::string SIZE = "AI response must be non-empty bytes within the import size limit.";

using contract_fixtures::deck_build_request;

// Imports against the unchanged fixture request, with a new id factory for each call, so one
// case's draws do not shift the ids of the next. Tests that need another request or id list call
// import_deck_response directly.
Json import_bytes(const std::string& raw) {
  return import_deck_response(raw, deck_build_request(), allowed_refs(), IMPORTED_AT, fixed_ids());
}

// Turns the outcome into text so that tables can compare refusals and successes in one column.
// Just DeckResponseImportError is caught: an exception of another type leaves the helper and fails
// the test, which is how a leaked parser or contract error would show.
std::string import_refusal(const std::string& raw) {
  try {
    import_bytes(raw);
  } catch (const DeckResponseImportError& error) {
    return error.what();
  }
  return "imported";
}

// The answer with its text padded by spaces to exactly `size` bytes.
std::string padded_answer(std::size_t size) {
  // `size` must be at least the length of the answer's text. The subtraction below is unsigned, so
  // a smaller value would wrap to a huge count instead of giving a shorter text.
  std::string text = bytes(answer());
  // The spaces go in before the last byte, the closing brace, where JSON allows whitespace. The
  // padding therefore changes the length and nothing else, and a refusal can come from the size
  // alone.
  text.insert(text.size() - 1, std::string(size - text.size(), ' '));
  return text;
}

// Each broken text is made by one edit of a valid answer, so the edit is what the import reacts
// to. The parser cases matter as much for the error type as for the sentence, since import_refusal
// lets other exceptions through.
TEST(DeckResponseImport, HostileBytesAreRefusedWithOneSentenceNeverACrash) {
  const std::string valid = bytes(answer());
  std::string utf16;
  // Braces make a string of two characters, the letter and a NUL. With parentheses it would mean
  // `c` copies of NUL. For ASCII text the result is little-endian UTF-16.
  for (const char c : valid) utf16 += std::string{c, '\0'};
  std::string invalid_utf8 = valid;
  // C3 opens a two-byte UTF-8 sequence, but 28 is an ordinary "(" and cannot continue it. If the
  // fixture's wording changes, find returns npos and replace throws out_of_range, so these edits
  // cannot silently leave the answer intact.
  invalid_utf8.replace(invalid_utf8.find("Burn everything."), 4, "B\xC3\x28n");
  std::string lone_surrogate = valid;
  lone_surrogate.replace(lone_surrogate.find("Burn everything."), 4, "\\ud800");
  std::string nul_title = valid;
  // Replaces the six letters of "Strike" with an escaped NUL between "Str" and "ke". This is legal
  // JSON, so the answer is expected to import.
  nul_title.replace(nul_title.find("Strike no_crafts"), 6, "Str\\u0000ke");
  std::string nan_quantity = valid;
  // The searched text `"quantity":4` is 12 characters long, which is the count replaced here and
  // in the next two edits. It relies on the serialiser writing no space after the colon.
  nan_quantity.replace(nan_quantity.find("\"quantity\":4"), 12, "\"quantity\":NaN");
  std::string infinite_quantity = valid;
  infinite_quantity.replace(infinite_quantity.find("\"quantity\":4"), 12, "\"quantity\":Infinity");
  std::string huge_number = valid;
  // Unlike NaN and Infinity, 1e400 follows the JSON grammar. It fails because the largest double
  // is about 1.8e308, and it must be refused rather than rounded to infinity.
  huge_number.replace(huge_number.find("\"quantity\":4"), 12, "\"quantity\":1e400");

  // `expected` holds either a refusal sentence or "imported". The two padded answers fix the limit
  // as inclusive: a text of exactly MAX_DECK_RESPONSE_BYTES passes and one more byte fails. A
  // UTF-8 byte-order mark is tolerated, whereas UTF-16 is refused with or without its mark.
  const struct {
    const char* name;
    std::string raw;
    std::string expected;
  } cases[] = {
      {"empty", "", SIZE},
      {"exactly the limit", padded_answer(MAX_DECK_RESPONSE_BYTES), "imported"},
      {"one byte past the limit", padded_answer(MAX_DECK_RESPONSE_BYTES + 1), SIZE},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, "imported"},
      {"UTF-16", utf16, NOT_JSON},
      {"UTF-16 with its mark", "\xFF\xFE" + utf16, NOT_JSON},
      {"invalid UTF-8", invalid_utf8, NOT_JSON},
      {"lone surrogate", lone_surrogate, NOT_JSON},
      {"NUL in a title", nul_title, "imported"},
      {"trailing bytes", valid + " {}", NOT_JSON},
      {"top-level array", "[" + valid + "]", "AI response must be a JSON object."},
      {"top-level text", "\"answer\"", "AI response must be a JSON object."},
      {"NaN", nan_quantity, NOT_JSON},
      {"Infinity", infinite_quantity, NOT_JSON},
      {"number past a double", huge_number, NOT_JSON},
      {"100,000 nested brackets", std::string(100'000, '['), NOT_JSON},
      {"deep nesting inside the draft",
       [&] {
         std::string deep = valid;
         deep.replace(deep.find("\"assumptions\":[\"The opponent"), 15,
                      "\"deep\":" + std::string(50'000, '[') + std::string(50'000, ']') + ",\"assumptions\"");
         return deep;
       }(),
       NOT_JSON},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(import_refusal(c.raw), c.expected) << c.name;
  }
  // The length 16 is given because a plain literal would end at the NUL: "Str", NUL, "ke", a space
  // and the nine letters of "no_crafts". The comparison shows that the title is kept whole and not
  // cut at the NUL.
  EXPECT_EQ(import_bytes(nul_title)["proposals"][0]["title"], std::string("Str\0ke no_crafts", 16));
}

// These answers are all well-formed JSON, so the refusals come from the checks behind the parser.
// Each case changes one thing, because the sentence reported depends on which check is reached
// first.
TEST(DeckResponseImport, HostileContentIsRefusedWithTheExactSentence) {
  const std::string proposals_0 = "proposals[0]";
  // Starts from a new answer for each case, applies the change and serialises it, so cases cannot
  // affect one another.
  const auto with = [](const std::function<void(Json&)>& change) {
    Json value = answer();
    change(value);
    return bytes(value);
  };
  // The value is passed as Json to keep its type. That lets the table tell the integer 1 from 1.0,
  // true and "2", which are refused even where they look like a usable count.
  const auto quantity = [&](Json value) {
    return with([value](Json& a) { a["proposals"][0]["zones"]["mainboard"][0]["quantity"] = value; });
  };
  // One sentence covers zero, negative, non-integer and too large quantities. The upper bound is
  // that of a signed 64-bit integer: 9223372036854775807 imports and 9223372036854775808 is
  // refused instead of wrapping to a negative number.
  const std::string positive = "proposals[0].zones.mainboard[0].quantity must be positive.";
  // The path after this prefix is that of the record being built, not of the answer. A blank
  // `provider_label` is thus reported as `$.ai_provider_label`, and a key inside a claim appears
  // below `.value`, where the import has put the claim.
  const std::string contract = "Imported AI response violates the durable contract: ";
  // The request id is compared just when the answer gives one, so null and absent both import.
  // Field paths count proposals from 0, while claim names count them from 1: a bad craft claim in
  // proposals[0] is reported under "proposal-1.craft".
  const struct {
    const char* name;
    std::string raw;
    std::string expected;
  } cases[] = {
      {"another package's request id", with([](Json& a) { a["request_id"] = contract_fixtures::OTHER_ID; }),
       "AI response request_id does not match this saved package."},
      // Compared as text: the same id in upper case answers no package.
      {"request id in upper case", with([](Json& a) { a["request_id"] = "22222222-2222-4222-8222-22222222222A"; }),
       "AI response request_id does not match this saved package."},
      {"request id in braces", with([](Json& a) { a["request_id"] = "{" + REQUEST_ID + "}"; }),
       "request_id must be a UUID string."},
      {"request id as a number", with([](Json& a) { a["request_id"] = 22; }), "request_id must be a UUID string."},
      {"request id null", with([](Json& a) { a["request_id"] = nullptr; }), "imported"},
      {"request id absent", with([](Json& a) { a.erase("request_id"); }), "imported"},
      {"quantity 0", quantity(0), positive},
      {"quantity -1", quantity(-1), positive},
      {"quantity 1.0", quantity(1.0), positive},
      {"quantity true", quantity(true), positive},
      {"quantity \"2\"", quantity("2"), positive},
      {"quantity 2^63", quantity(9223372036854775808ULL), positive},
      {"quantity 1e30", quantity(1e30), positive},
      {"quantity 2^63-1", quantity(9223372036854775807LL), "imported"},
      {"entry with a third key", with([](Json& a) { a["proposals"][0]["zones"]["mainboard"][0]["name"] = "Bolt"; }),
       "proposals[0].zones.mainboard[0] has unsupported fields."},
      {"entry card_ref text",
       with([](Json& a) { a["proposals"][0]["zones"]["mainboard"][0]["card_ref"] = "Lightning Strike"; }),
       "proposals[0].zones.mainboard[0].card_ref must be an object."},
      {"zones missing sideboard", with([](Json& a) { a["proposals"][0]["zones"].erase("sideboard"); }),
       "proposals[0].zones must contain exactly the four supported zones."},
      {"zone not a list", with([](Json& a) { a["proposals"][1]["zones"]["companions"] = Json::object(); }),
       "proposals[1].zones.companions must be an array."},
      {"forbidden key at the top of a claim", with([](Json& a) {
         // The inner braces are a key and its value, the next pair makes them an object and the
         // outer pair a list holding that one claim. The capital P does not get the key past the
         // check.
         a["proposals"][0]["craft_claims"] = {{{"Password", "hunter2"}}};
       }),
       contract + "$.proposals[0].craft_claims[0].value.Password: forbidden private or credential-bearing field"},
      {"opponent name three levels down in the draft", with([](Json& a) {
         // The complaint is about `opponent_name`, not about the unknown field `extra` around it.
         // The import searches the draft for forbidden keys but leaves its exact shape to the deck
         // selection preview, which refuses extra fields there.
         a["proposals"][1]["briefing_draft"]["quick_reference"]["extra"] = {{"opponent_name", "X"}};
       }),
       contract + "$.proposals[1].briefing_draft.quick_reference.extra.opponent_name: forbidden private or "
                  "credential-bearing field"},
      {"account id in a claim object", with([](Json& a) {
         // One forbidden key refuses the whole answer. The claim is not dropped or stripped of the
         // key, even though its own text is usable.
         a["proposals"][0]["substitution_claims"] = {{{"claim", "swap"}, {"arena_account_id", "123"}}};
       }),
       contract + "$.proposals[0].substitution_claims[0].value.arena_account_id: forbidden private or "
                  "credential-bearing field"},
      {"empty provider label", with([](Json& a) { a["provider_label"] = ""; }),
       contract + "$.ai_provider_label: expected non-empty string"},
      {"outcome outside the four", with([](Json& a) { a["proposals"][0]["outcome_type"] = "no_crafts!"; }),
       "AI response contract mismatch:\n- proposal outcomes must contain exactly one proposal for each requested "
       "outcome; expected=['no_crafts', 'within_budget'], received=['no_crafts!', 'within_budget']"},
      {"title blank", with([](Json& a) { a["proposals"][1]["title"] = " \u3000 "; }),
       "proposals[1].title must be a non-empty string."},
      {"strategy not text", with([](Json& a) { a["proposals"][0]["strategy_summary"] = 3; }),
       "proposals[0].strategy_summary must be a non-empty string."},
      {"assumption blank", with([](Json& a) {
         // A good entry does not make up for a blank one. The sentence for these text lists names
         // the list and not the position of the faulty entry, unlike the sentences for claims and
         // warnings.
         a["proposals"][0]["assumptions"] = {"ok", " "};
       }),
       "proposals[0].assumptions must contain only non-empty strings."},
      {"uncertainties not a list", with([](Json& a) { a["proposals"][0]["uncertainties"] = "none"; }),
       "proposals[0].uncertainties must contain only non-empty strings."},
      {"draft not an object", with([](Json& a) { a["proposals"][0]["briefing_draft"] = Json::array(); }),
       "proposals[0].briefing_draft must be an object."},
      {"craft claims not a list", with([](Json& a) { a["proposals"][0]["craft_claims"] = "none"; }),
       "proposal-1.craft must be an array."},
      {"blank preference claim", with([](Json& a) { a["proposals"][1]["preference_fit_explanation"] = {""}; }),
       "proposal-2.preference[0] must be a non-empty string."},
      {"numeric substitution claim", with([](Json& a) { a["proposals"][0]["substitution_claims"] = {7}; }),
       "proposal-1.substitution[0] must be text or an object."},
      {"warnings not a list", with([](Json& a) { a["response_warnings"] = "careful"; }),
       "response_warnings must be an array."},
      {"blank warning object", with([](Json& a) {
         // An object warning is judged by its `message` text. The valid text in front of it shows
         // that the reported index is the position in the list, counted from 0.
         a["response_warnings"] = {"fine", {{"message", " "}}};
       }),
       "response_warnings[1] must be a non-empty string."},
      {"proposal id of any kind", with([](Json& a) { a["proposals"][0]["proposal_id"] = Json::array(); }), "imported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(import_refusal(c.raw), c.expected) << c.name;
  }
}

// Collecting the faults lets a user correct an answer in one go. The expected text also fixes
// their order: missing top-level fields, unsupported ones, the schema, each proposal in turn, and
// last the comparison of outcomes.
TEST(DeckResponseImport, ShapeMismatchesAreListedAllAtOnce) {
  Json value = answer();
  value.erase("response_warnings");
  value["comment"] = "hi";
  value["schema"] = "tovrin-deck-proposal-response/2";
  value["proposals"][0].erase("title");
  value["proposals"][0]["name"] = "x";
  // A proposal that is not an object gets one line and is left out of the outcome comparison. That
  // is why `received` lists no_crafts alone although the answer holds two entries.
  value["proposals"][1] = "second";
  EXPECT_EQ(import_refusal(bytes(value)),
            "AI response contract mismatch:\n"
            "- top level is missing ['response_warnings']\n"
            "- top level has unsupported fields ['comment']\n"
            "- schema must be tovrin-deck-proposal-response/1\n"
            "- proposals[0] is missing ['title']\n"
            "- proposals[0] has unsupported fields ['name']\n"
            "- proposals[1] must be an object\n"
            "- proposal outcomes must contain exactly one proposal for each requested outcome; "
            "expected=['no_crafts', 'within_budget'], received=['no_crafts']");

  // With an empty list the outcome comparison is not reported as well; the line about the empty
  // array stands for it.
  value = answer();
  value["proposals"] = Json::array();
  value["extra"] = 1;
  EXPECT_EQ(import_refusal(bytes(value)),
            "AI response contract mismatch:\n- top level has unsupported fields ['extra']\n"
            "- proposals must be a non-empty array");

  // The request asks for one outcome and the answer gives it twice. Compared as sets the two would
  // be equal, so this case holds the import to counting duplicates.
  Json twice = answer();
  Json only_no_crafts = deck_build_request();
  only_no_crafts["requested_outcomes"] = {"no_crafts"};
  twice["proposals"][1]["outcome_type"] = "no_crafts";
  try {
    import_deck_response(bytes(twice), only_no_crafts, allowed_refs(), IMPORTED_AT, fixed_ids());
    FAIL() << "imported";
  } catch (const DeckResponseImportError& error) {
    EXPECT_EQ(std::string(error.what()),
              "AI response contract mismatch:\n- proposal outcomes must contain exactly one proposal for each "
              "requested outcome; expected=['no_crafts'], received=['no_crafts', 'no_crafts']");
  }

  // A request id of another package is refused before any shape fault.
  Json wrong = value;
  // `value` still has the extra field and the empty proposal list from above. Neither is reported,
  // as the id check ends the import first.
  wrong["request_id"] = contract_fixtures::OTHER_ID;
  EXPECT_EQ(import_refusal(bytes(wrong)), "AI response request_id does not match this saved package.");
}

// The second proposal gathers the cases where something of the AI's is replaced, while the first
// holds the different forms of claims. The result is compared field by field with the ids the
// factory is known to hand out.
TEST(DeckResponseImport, BuildsTheRecordWithLocalIdentitiesOnly) {
  Json value = answer();
  // A warning may be text or an object with a `message`. Both become the same kind of local
  // warning, and the extra `level` is not carried over.
  value["response_warnings"] = {"Prices may change.", {{"message", "Check the sideboard."}, {"level", 2}}};
  value["proposals"][1]["proposal_id"] = "ai-chosen-id";
  Json& zones = value["proposals"][1]["zones"];
  // The Arena id and the name look right, but there is no logical id to look up, so the row
  // becomes unresolved. It lands at mainboard[1], behind the fixture's own Strike.
  zones["mainboard"].push_back(answer_entry({{"arena_id", 68500}, {"canonical_name", "Lightning Strike"}}, 2));
  // This reference has a logical id, but one that is not among the allowed references, which also
  // leaves it unresolved.
  zones["sideboard"].push_back(answer_entry({{"logical_card_id", "not-supplied"}}, 1));
  // The logical id is known, so the local reference replaces the AI's completely, including the
  // wrong name "Bolt".
  zones["mainboard"].push_back(answer_entry(
      {{"logical_card_id", "lightning-strike"}, {"identity_state", "exact"}, {"canonical_name", "Bolt"}}, 1));
  // Three ways to a claim's statement: plain text is used as it is, an object gives its first
  // usable text (the blank rationale is passed over for "Craft one."), and an object without such
  // text gets a fixed sentence.
  value["proposals"][0]["craft_claims"] = {"Craft two.", {{"rationale", " "}, {"claim", "Craft one."}}, {{"cards", 3}}};
  // Kept in a variable because the record's hash is checked against these exact bytes further
  // down. Serialising a changed value again would give another hash.
  const std::string raw = bytes(value);

  const Json record = import_deck_response(raw, deck_build_request(), allowed_refs(), IMPORTED_AT, fixed_ids());
  // The order of the draws is part of what is tested: one id for each proposal in answer order,
  // then one for the set. The set's id serves as both `record_id` and `proposal_set_id`.
  const auto& ids = deck_request_fixtures::DRAWN_IDS;
  EXPECT_EQ(record["record_id"], ids[2]);
  EXPECT_EQ(record["proposal_set_id"], ids[2]);
  EXPECT_EQ(record["proposals"][0]["proposal_id"], ids[0]);
  EXPECT_EQ(record["proposals"][1]["proposal_id"], ids[1]);
  EXPECT_EQ(record["request_id"], REQUEST_ID);
  EXPECT_EQ(record["source_record_ids"], Json::array({REQUEST_ID}));
  EXPECT_EQ(record["profile_id"], contract_fixtures::PROFILE_ID);
  EXPECT_EQ(record["created_at_utc"], IMPORTED_AT);
  EXPECT_EQ(record["ai_provider_label"], "Helpful AI");
  // The record states that the raw answer was not kept; the hash below is what still ties it to
  // the bytes received.
  EXPECT_EQ(record["provenance"], (Json{{"producer", "external_ai_response_import"}, {"raw_retained", false}}));
  EXPECT_EQ(record["raw_response_hash"], (Json{{"algorithm", "sha256"}, {"value", sha256_hex(raw)}}));
  EXPECT_EQ(record["validation_state"], "valid_with_warnings");

  // The AI's own warnings come first, then the replaced identifier, then the unknown cards in zone
  // order. Messages number proposals from 1 and `field` from 0, so "Proposal 2" and `proposals[1]`
  // mean the same one.
  const Json expected_warnings = Json::array({
      {{"code", "ai_response_warning"}, {"message", "Prices may change."}, {"severity", "warning"}},
      {{"code", "ai_response_warning"}, {"message", "Check the sideboard."}, {"severity", "warning"}},
      {{"code", "external_identifier_replaced"},
       {"message", "Proposal 2 identifier was replaced with a Tovrin identifier."},
       {"severity", "warning"},
       {"field", "proposals[1].proposal_id"}},
      {{"code", "unsupported_card_identity"},
       {"message", "Proposal 2 contains a card identity absent from supplied local facts."},
       {"severity", "warning"},
       {"field", "proposals[1].zones.mainboard[1].card_ref"}},
      {{"code", "unsupported_card_identity"},
       {"message", "Proposal 2 contains a card identity absent from supplied local facts."},
       {"severity", "warning"},
       {"field", "proposals[1].zones.sideboard[0].card_ref"}},
  });
  EXPECT_EQ(record["validation_messages"], expected_warnings);
  EXPECT_EQ(record["response_warnings"], expected_warnings);

  const Json& main = record["proposals"][1]["zones"]["mainboard"];
  // Every imported row is marked as the AI's reading, even where the card reference itself was
  // taken from local facts.
  const Json provenance{{"source", "ai_response"}, {"evidence_label", "ai_interpretation"}};
  ASSERT_EQ(main.size(), 3u);
  EXPECT_EQ(main[0], (Json{{"card_ref", strike_ref()}, {"quantity", 4}, {"entry_provenance", provenance}}));
  // An unknown card keeps its row but loses everything the AI said about it. Even the Arena id
  // 68500 becomes null, so later code cannot take it for a confirmed card.
  EXPECT_EQ(main[1]["card_ref"]["canonical_name"], "Unknown proposed card");
  EXPECT_EQ(main[1]["card_ref"]["identity_state"], "unresolved");
  EXPECT_TRUE(main[1]["card_ref"]["arena_id"].is_null());
  // Equal cards stay two rows; the AI's name for the card is not kept.
  EXPECT_EQ(main[2], (Json{{"card_ref", strike_ref()}, {"quantity", 1}, {"entry_provenance", provenance}}));

  const Json& crafts = record["proposals"][0]["craft_claims"];
  ASSERT_EQ(crafts.size(), 3u);
  // Fact ids are built from the proposal's number, the kind of claim and the claim's number, both
  // counted from 1. The original claim stays in `value` beside the statement derived from it.
  EXPECT_EQ(crafts[0], (Json{{"fact_id", "proposal-1-craft-1"},
                             {"label", "ai_interpretation"},
                             {"statement", "Craft two."},
                             {"source_refs", {REQUEST_ID}},
                             {"confidence", "unknown"},
                             {"unknown_reason", nullptr},
                             {"value", "Craft two."}}));
  EXPECT_EQ(crafts[1]["statement"], "Craft one.");
  EXPECT_EQ(crafts[2]["fact_id"], "proposal-1-craft-3");
  EXPECT_EQ(crafts[2]["statement"], "AI supplied a structured claim; inspect its preserved value.");
  EXPECT_EQ(crafts[2]["value"], (Json{{"cards", 3}}));
  EXPECT_EQ(record["proposals"][1]["preference_fit_explanation"][0]["fact_id"], "proposal-2-preference-1");
  // The draft passes through unchanged, with the AI's temporary plan-item ids. They are replaced
  // when a proposal is previewed for selection.
  EXPECT_EQ(record["proposals"][0]["briefing_draft"], briefing_draft());

  // The unchanged answer is the counter-check: without warnings the state is "valid", not
  // "valid_with_warnings".
  const Json plain = import_bytes(bytes(answer()));
  EXPECT_EQ(plain["validation_state"], "valid");
  EXPECT_EQ(plain["validation_messages"], Json::array());

  Json unlabelled = answer();
  // A null label means that none was given and is accepted, whereas an empty text is refused
  // above.
  unlabelled["provider_label"] = nullptr;
  EXPECT_TRUE(import_bytes(bytes(unlabelled))["ai_provider_label"].is_null());
}

// The request id is needed before the matching package is known, so it is read without the request
// and without checking the rest of the answer.
TEST(DeckResponseImport, RequestIdIsReadAsWrittenAndNothingElse) {
  Json value = answer();
  value["request_id"] = "22222222-2222-4222-8222-22222222222A";
  value["proposals"] = "not checked here";
  // The upper-case A comes back as written. The import compares ids as text, so changing the case
  // here could lead to a package whose import then refuses the answer.
  EXPECT_EQ(response_request_id(bytes(value)), "22222222-2222-4222-8222-22222222222A");
  value["request_id"] = nullptr;
  EXPECT_EQ(response_request_id(bytes(value)), std::nullopt);
  value.erase("request_id");
  EXPECT_EQ(response_request_id("\xEF\xBB\xBF" + bytes(value)), std::nullopt);

  // The size, parser and object checks give the same sentences here as in the import. An id is
  // accepted in its hyphenated form; the urn form and 32 digits without hyphens are refused.
  const struct {
    std::string raw;
    std::string expected;
  } refusals[] = {
      {"", SIZE},
      {"[1]", "AI response must be a JSON object."},
      {std::string(100'000, '['), NOT_JSON},
      {"{\"request_id\": \"urn:uuid:" + REQUEST_ID + "\"}", "request_id must be a UUID string."},
      {"{\"request_id\": \"22222222222242228222222222222222\"}", "request_id must be a UUID string."},
      // Duplicate keys: the last value counts, here as in the import.
      {"{\"request_id\": \"" + REQUEST_ID + "\", \"request_id\": 5}", "request_id must be a UUID string."},
  };
  for (const auto& c : refusals) {
    try {
      response_request_id(c.raw);
      // The text is cut to 60 characters because one of the inputs is 100,000 brackets long.
      ADD_FAILURE() << c.raw.substr(0, 60);
    } catch (const DeckResponseImportError& error) {
      EXPECT_EQ(std::string(error.what()), c.expected);
    }
  }
  Json duplicate = answer();
  std::string raw = bytes(duplicate);
  // Position 1 is just behind the opening brace, so the foreign id comes first and the answer's
  // own later one wins. Both functions must resolve the duplicate alike, or an answer could be
  // matched to one package and checked against another.
  raw.insert(1, "\"request_id\":\"" + contract_fixtures::OTHER_ID + "\",");
  EXPECT_EQ(response_request_id(raw), REQUEST_ID);
  EXPECT_EQ(import_refusal(raw), "imported");
}

// Faults on the caller's side are told apart by type: a broken saved request raises
// ContractValidationError, a bad id factory DeckResponseImportError.
TEST(DeckResponseImport, RequestAndIdFactoryAreChecked) {
  Json broken = deck_build_request();
  broken["format_id"] = "";
  EXPECT_THROW(import_deck_response(bytes(answer()), broken, allowed_refs(), IMPORTED_AT, fixed_ids()),
               ContractValidationError);
  try {
    // The first drawn id is valid and the second is not, so checking just the first draw would not
    // be enough.
    import_deck_response(bytes(answer()), deck_build_request(), allowed_refs(), IMPORTED_AT,
                         fixed_ids({deck_request_fixtures::DRAWN_IDS[0], "not-a-uuid"}));
    FAIL() << "imported";
  } catch (const DeckResponseImportError& error) {
    EXPECT_EQ(std::string(error.what()), "Tovrin ID factory returned a non-UUID value.");
  }
}

TEST(DeckResponseImport, AllowedReferencesAreKeyedByLogicalIdOnly) {
  // The input is keyed by Arena id, the result by "logical:" and the logical id. "Odd" has a null
  // logical id and so cannot be offered under any key; it is dropped without an error.
  const Json by_arena_id{{"68500", strike_ref()},
                         {"70000", {{"arena_id", 70000}, {"canonical_name", "Odd"}, {"logical_card_id", nullptr}}}};
  EXPECT_EQ(allowed_card_references(by_arena_id), allowed_refs());
  // Printings of one card: the lowest Arena id stands for it in the order
  // of a fresh projection (numbers) and of one read back from its saved
  // record (texts, "107492" before "7193") alike.
  Json reprint = strike_ref();
  reprint["arena_id"] = 107492;
  Json first = strike_ref();
  first["arena_id"] = 7193;
  // The wanted printing comes first in one object and last in the other, so neither "first wins"
  // nor "last wins" passes both checks. The ids must be compared as numbers: as texts, "107492"
  // would sort before "7193".
  const Json fresh{{"7193", first}, {"68500", strike_ref()}, {"107492", reprint}};
  const Json read_back{{"107492", reprint}, {"68500", strike_ref()}, {"7193", first}};
  EXPECT_EQ(allowed_card_references(fresh), (Json{{STRIKE_KEY, first}}));
  EXPECT_EQ(allowed_card_references(read_back), (Json{{STRIKE_KEY, first}}));
}

// The validator is replaced by a recorder, so the test sees exactly what is handed over for each
// proposal and in which order.
TEST(DeckResponseImport, ValidatesEveryProposalWithItsOwnDrawnId) {
  DeckResponseImportInput input;
  input.request = deck_build_request();
  input.snapshot = contract_fixtures::collection_snapshot();
  input.allowed_card_refs = allowed_refs();
  input.card_facts = Json{{STRIKE_KEY, {{"rarity", "uncommon"}}}};
  input.format_rules = Json{{"format_id", "standard"}};
  input.created_at_utc = IMPORTED_AT;
  input.new_id = fixed_ids();
  std::vector<std::string> calls;
  // The lambda refers to `input` and `calls` of this test, so it compares each argument with the
  // very value given to the import. It must not outlive them.
  input.validate = [&](const Json& proposal, const std::string& set_id, const Json& snapshot, const Json& req,
                       const Json& facts, const Json& rules, const std::string& validation_id,
                       const std::string& created_at) {
    EXPECT_EQ(snapshot, input.snapshot);
    EXPECT_EQ(req, input.request);
    EXPECT_EQ(facts, input.card_facts);
    EXPECT_EQ(rules, input.format_rules);
    EXPECT_EQ(created_at, IMPORTED_AT);
    calls.push_back(proposal["proposal_id"].get<std::string>() + " " + set_id + " " + validation_id);
    return Json{{"validation_id", validation_id}};
  };
  const DeckResponseImportResult result = import_and_validate_deck_response(bytes(answer()), input);
  const auto& ids = deck_request_fixtures::DRAWN_IDS;
  const std::string fourth = "dddddddd-dddd-4ddd-8ddd-000000000003";
  // Two proposal ids and the set's id are drawn first, so the validations get the fourth and fifth
  // draws. Each call names its own proposal but the same set id.
  EXPECT_EQ(calls, (std::vector<std::string>{ids[0] + " " + ids[2] + " " + fourth,
                                             ids[1] + " " + ids[2] + " dddddddd-dddd-4ddd-8ddd-000000000004"}));
  EXPECT_EQ(result.validations.size(), 2u);
  EXPECT_FALSE(result.persisted);

  // An exception from the validator reaches the caller with its own type; it is not turned into an
  // import error.
  input.validate = [](auto&&...) -> Json { throw std::invalid_argument("Validator refused."); };
  EXPECT_THROW(import_and_validate_deck_response(bytes(answer()), input), std::invalid_argument);
}

// `validate` is left unset, which selects the local validator. The facts and rules supplied here
// are what it needs to find the fixture deck buildable.
TEST(DeckResponseImport, RunsTheLocalValidatorByDefault) {
  DeckResponseImportInput input;
  input.request = deck_build_request();
  input.snapshot = contract_fixtures::collection_snapshot();
  input.allowed_card_refs = allowed_refs();
  input.card_facts = Json{{STRIKE_KEY, {{"rarity", "uncommon"}, {"color_identity", {"R"}}}}};
  input.format_rules = Json{{"format_id", "standard"}, {"source_state", "current"}, {"legal_card_keys", {STRIKE_KEY}}};
  input.created_at_utc = IMPORTED_AT;
  input.new_id = fixed_ids();
  const DeckResponseImportResult result = import_and_validate_deck_response(bytes(answer()), input);
  ASSERT_EQ(result.validations.size(), 2u);
  // Validation i must belong to proposal i, as callers pair the two lists by position.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(result.validations[i]["subject_id"], result.proposal_set["proposals"][i]["proposal_id"]);
    EXPECT_EQ(result.validations[i]["overall_result"], "pass_buildable_now");
  }
  EXPECT_EQ(result.validations[1]["validation_id"], "dddddddd-dddd-4ddd-8ddd-000000000004");
}

// A returned answer file is refused before it is read when it is empty, past
// the import's limit or no regular file, with the import's own sentence for
// the size; the hub and the package review both read answers through it.
TEST(DeckResponseImport, AnswerFilesAreReadWithinTheLimitOnly) {
  // The process id keeps test runs at the same time apart, and the removal below clears what an
  // earlier run with the same id may have left.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tovrin-answer-files-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string valid = bytes(answer());
  std::ofstream(folder / "answer.json", std::ios::binary) << valid;
  std::ofstream(folder / "empty.json", std::ios::binary);
  std::ofstream(folder / "large.json", std::ios::binary);
  // Extends the file to one byte past the limit without writing its content, the smallest size
  // that must be refused.
  std::filesystem::resize_file(folder / "large.json", MAX_DECK_RESPONSE_BYTES + 1);
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. A reader
  // that opened it in the usual way would hang the test.
  ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);

  EXPECT_EQ(read_deck_response_file(folder / "answer.json"), valid);
  for (const char* name : {"empty.json", "large.json"}) {
    EXPECT_EQ(testing::error_text<DeckResponseImportError>([&] { read_deck_response_file(folder / name); }),
              "AI response must be non-empty bytes within the import size limit.")
        << name;
  }
  // A pipe in place of the answer is refused at once, never waited on.
  EXPECT_NE(testing::error_text<FileReadError>([&] { read_deck_response_file(folder / "fifo.json"); }), "");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tovrin
