// The debrief window's texts over fixture import results: the coaching and
// technical texts of a single and a multi-game answer, the status lines,
// the player context, the amendment labels and reasons, the large-text
// question, the button sequence, and the listing's selection order and
// dashboard join.
#include <gtest/gtest.h>

#include "desktop/debrief/deck_debrief_listing.h"
#include "desktop/debrief/deck_debrief_texts.h"

namespace tovrin {
namespace {

// Feeds small hand-built answers to the functions that produce the debrief window's wording and
// compares the full text, so a changed blank line or bullet fails here. The JSON builders at the
// top supply one debrief with a good and a bad comparison, and tests erase one of them to get
// variants. Later tests cover labels, size limits and numbering, drive the button state through a
// sequence of events, and check how listed games are ordered and joined to dashboard data. No
// widget is created.
Json comparison(const std::string& classification, const std::string& plan_item, const std::string& explanation,
                Json alternative, Json refs, Json limitations) {
  return Json{
      {"plan_item_id", plan_item},  {"classification", classification}, {"match_evidence_refs", refs},
      {"explanation", explanation}, {"alternative_line", alternative},  {"player_note_refs", Json::array()},
      {"confidence", "medium"},     {"limitations", limitations},       {"comparison_id", "comparison-" + plan_item}};
}

// The renderers print the statement; the other fields fill out the shape of a fact.
Json focus(const std::string& statement) {
  return Json{{"fact_id", "f"},         {"label", "ai_interpretation"},
              {"statement", statement}, {"source_refs", Json::array()},
              {"confidence", "low"},    {"unknown_reason", nullptr}};
}

// Comparison 0 is a success without limitations or an alternative line, and comparison 1 is a
// missed opportunity with both. Erasing index 1 therefore leaves a debrief that has nothing to
// warn about.
Json single_debrief() {
  return Json{
      {"debrief_id", "d-1"},
      {"game_id", "match-1:g1"},
      {"sample_size_statement", "One game is a small sample."},
      {"plan_comparisons", Json::array({comparison("plan_executed_well", "mulligan", "You kept a strong seven.",
                                                   nullptr, Json::array({"turn:1", "action:3"}), Json::array()),
                                        comparison("possible_missed_opportunity", "curve", "You held the two-drop.",
                                                   "Play the two-drop on turn two.", Json::array({"turn:2"}),
                                                   Json::array({"Hidden hand", "One game"}))})},
      {"next_game_focus", Json::array({focus("Curve out before attacking.")})}};
}

TEST(DebriefTexts, RendersASingleGameAnswerForCoachingAndAudit) {
  // The members are, in order, the received hash, the response warnings and the debrief itself.
  const SingleDebriefView view{"abc123", {"Evidence was thin."}, single_debrief()};
  // The coaching text leaves out ids, evidence references, the single limitations and the warning.
  // Their presence shows up as one general sentence under KEEP IN MIND.
  EXPECT_EQ(single_coaching_text(view),
            "PLAN-AWARE DEBRIEF\n\nOne game is a small sample.\n\n"
            "What worked\nYou kept a strong seven.\n\n"
            "Opportunity\nYou held the two-drop.\nTry next time: Play the two-drop on turn two.\n\n"
            "NEXT GAME FOCUS\n• Curve out before attacking.\n\n"
            "KEEP IN MIND\nTovrin can evaluate the recorded play sequence, but it cannot see hidden intent or every "
            "option that was available to you.");
  // The audit text carries what the coaching text drops. An empty limitations list is written as
  // None instead of leaving the line out.
  EXPECT_EQ(single_technical_text(view),
            "AUDIT TRAIL\nEvidence references and identifiers below are internal handles retained for verification.\n\n"
            "Game: match-1:g1\nDebrief ID: d-1\nReceived SHA-256: abc123\n\n"
            "Plan Executed Well — mulligan\nYou kept a strong seven.\nEvidence references: turn:1, action:3\n"
            "Detailed limitations: None\n\n"
            "Possible Missed Opportunity — curve\nYou held the two-drop.\nEvidence references: turn:2\n"
            "Detailed limitations: Hidden hand, One game\n\n"
            "Response warnings:\n• Evidence was thin.");

  // Without limitations, warnings or focus there is nothing to keep in mind.
  Json plain = single_debrief();
  // Removes the comparison that has limitations; together with the empty warnings below, no reason
  // for the closing section remains.
  plain["plan_comparisons"].erase(1);
  plain["next_game_focus"] = Json::array();
  // The text ends in a single newline here, because no further section follows the last
  // comparison.
  EXPECT_EQ(single_coaching_text({"abc", {}, plain}),
            "PLAN-AWARE DEBRIEF\n\nOne game is a small sample.\n\nWhat worked\nYou kept a strong seven.\n");
}

TEST(DebriefTexts, RendersAMultiGameAnswerWithSideboardRecommendations) {
  MultiDebriefView view;
  view.batch_id = "batch-1";
  view.received_sha256 = "feed";
  view.game_ids = {"match-1:g1", "match-1:g2"};
  view.game_summaries = {"A fast win.", "A slow loss."};
  Json first = single_debrief();
  // The first game keeps the success and the second the missed opportunity, so a mix-up between
  // the two games would show in the text.
  first["plan_comparisons"].erase(1);
  Json second = single_debrief();
  second["debrief_id"] = "d-2";
  second["game_id"] = "match-1:g2";
  second["plan_comparisons"].erase(0);
  second["next_game_focus"] = Json::array();
  view.debriefs = {first, second};
  view.combined_summary = "You curve out well on the play.";
  // The summary is empty on purpose while recommendations exist, so the section stays and a stock
  // sentence takes the summary's place. The second recommendation has no cards to bring in, which
  // must drop the "Bring in" part and its semicolon.
  view.sideboard_summary = Json{
      {"summary", ""},
      {"recommendations",
       Json::array({Json{{"cards_in", {"Duress", "Negate"}}, {"cards_out", {"Shock"}}, {"reason", "Control decks."}},
                    Json{{"cards_in", Json::array()}, {"cards_out", {"Opt"}}, {"reason", "Too slow."}}})},
      {"limitations", {"Two games only."}}};
  view.overall_recommendations = {"Keep the curve low."};
  view.response_warnings = {"Game 2 evidence is partial."};
  view.sample_size_statement = "Two games are a small sample.";

  // The label map knows the first game alone. The second falls back to an unknown date and result,
  // so a missing label does not lose the game.
  EXPECT_EQ(multi_coaching_text(view, {{"match-1:g1", "March 22, 2026 at 1:00 PM · Match Game 1 · Win"}}),
            "PLAN-AWARE MULTI-GAME DEBRIEF\n\nTwo games are a small sample.\n\n"
            "GAME 1 — March 22, 2026 at 1:00 PM · Match Game 1 · Win\nA fast win.\n\n"
            "What worked\nYou kept a strong seven.\n\nGame focus\n• Curve out before attacking.\n\n"
            "GAME 2 — Date unknown · Match Game 2 · Result Unknown\nA slow loss.\n\n"
            "Opportunity\nYou held the two-drop.\nTry next time: Play the two-drop on turn two.\n\n"
            "COMBINED REVIEW\nYou curve out well on the play.\n\n"
            "SIDEBOARD SUMMARY\nNo supported sideboard conclusion was available.\n"
            "Bring in: Duress, Negate; Take out: Shock\nControl decks.\n\n"
            "Take out: Opt\nToo slow.\n\n"
            "Sideboard limitations:\n• Two games only.\n\n"
            "OVERALL RECOMMENDATIONS\n• Keep the curve low.\n\n"
            "KEEP IN MIND\n• Game 2 evidence is partial.");
  // This form gives ids, references and limitations per game. Summaries, explanations and
  // recommendations are left to the coaching text.
  EXPECT_EQ(
      multi_technical_text(view),
      "AUDIT TRAIL\nEach game's evidence and identity remain separate.\n\nBatch: batch-1\nReceived SHA-256: feed\n\n"
      "GAME 1\nGame ID: match-1:g1\nDebrief ID: d-1\nPlan Executed Well — mulligan\n"
      "Evidence references: turn:1, action:3\nLimitations: None\n\n"
      "GAME 2\nGame ID: match-1:g2\nDebrief ID: d-2\nPossible Missed Opportunity — curve\n"
      "Evidence references: turn:2\nLimitations: Hidden hand, One game\n");

  // No sideboard text and no recommendations: no sideboard section.
  view.sideboard_summary = Json{{"summary", ""}, {"recommendations", Json::array()}, {"limitations", {"x"}}};
  // A limitation by itself does not bring the section back; it takes a summary or a
  // recommendation.
  EXPECT_EQ(multi_coaching_text(view, {}).find("SIDEBOARD"), std::string::npos);
}

TEST(DebriefTexts, LabelsStatusesAndMessages) {
  const std::pair<const char*, const char*> labels[] = {{"plan_executed_well", "What worked"},
                                                        {"reasonable_adaptation", "Smart adjustment"},
                                                        {"possible_missed_opportunity", "Opportunity"},
                                                        {"plan_never_available", "Plan unavailable"},
                                                        {"briefing_needs_improvement", "Briefing needs improvement"},
                                                        {"unknown", "What remains unknown"}};
  for (const auto& [classification, heading] : labels) EXPECT_EQ(coaching_heading(classification), heading);
  // The formal label is the identifier with underscores turned into spaces and words capitalised,
  // unlike the friendlier coaching heading for the same value.
  EXPECT_EQ(formal_label("plan_never_available"), "Plan Never Available");
  EXPECT_EQ(formal_label("unknown"), "Unknown");

  // The flag asks for the sentence about other decks, yet with no games that sentence is left out.
  EXPECT_EQ(debrief_listing_status(0, true), "No completed games using this exact deck were found yet.");
  EXPECT_EQ(debrief_listing_status(1, true),
            "1 completed game with this deck is ready to review. Games played with other decks are not shown.");
  // Verb and noun both follow the count: "game ... is" for 1 and "games ... are" for 3.
  EXPECT_EQ(debrief_listing_status(3, false), "3 completed games with this deck are ready to review.");

  // An explanation made of whitespace counts as none and adds no context item.
  EXPECT_EQ(debrief_player_context(" \n\t ", {"g1"}), Json::array());
  // Outer spaces are trimmed, and the references keep the order of the ids passed in: g2 comes
  // before g1 and is not sorted.
  EXPECT_EQ(debrief_player_context("  I held Shock on purpose. ", {"g2", "g1"}),
            Json::parse(R"([{"text":"I held Shock on purpose.","related_refs":["game:g2","game:g1"]}])"));

  EXPECT_EQ(package_saved_status({"Game A", "Game B"}, "/x/p.zip"),
            "AI review package saved for 2 games:\n- Game A\n- Game B\n\n/x/p.zip");
  EXPECT_EQ(package_saved_message({"Game A"}),
            "Tovrin saved the validated package for 1 game:\n\n- Game A\n\nNothing was uploaded automatically.");
  EXPECT_EQ(debrief_text_copied_message(true, "/x/p.txt"),
            "The complete debrief request for the selected games is on your clipboard. Paste it into your AI and "
            "press Enter.\n\nA matching TXT file was also saved:\n/x/p.txt");
  EXPECT_EQ(single_debrief_saved_status("g1", false),
            "Plan-aware debrief saved for game g1. Suggested changes remain proposals only.");
  // The second argument adds the closing sentence that asks for a collection; the call above
  // passes false and goes without it.
  EXPECT_EQ(multi_debrief_saved_status(3, true),
            "Plan-aware debrief saved for 3 games. Suggested changes remain proposals only. Save a reviewed "
            "collection in Zira Rezed to revalidate these suggestions.");
  // The suggestions are embedded as JSON indented by two spaces, with the non-ASCII letter kept as
  // it is instead of being escaped.
  EXPECT_EQ(improvement_request_text(Json::array({Json{{"statement", "Add Æther Gust"}}})),
            "Revalidate these debrief suggestions against the current collection, wildcard budget, legality data, "
            "and a new briefing before offering any revised deck:\n\n[\n  {\n    \"statement\": \"Add Æther Gust\"\n  "
            "}\n]");

  // Bytes decide whether to ask; the question counts characters and bytes.
  EXPECT_FALSE(large_debrief_text_question(std::string(250'000, 'a')));
  // The accented letter is one character but two bytes in UTF-8: 249,999 + 1 gives 250,000
  // characters, and 249,999 + 2 gives 250,001 bytes. That is one byte over the limit, while the
  // exact 250,000 bytes above raise no question.
  std::string large = std::string(249'999, 'a') + "é";
  EXPECT_EQ(large_debrief_text_question(large).value_or(""),
            "The complete debrief request is 250,000 characters / 250,001 bytes. Some AI services may reject a paste "
            "this large.\n\nCopy it anyway? The TXT and ZIP files are also saved for attachment.");
}

TEST(DebriefTexts, AmendmentLabelsCutLongExplanationsAndNumberRepeats) {
  // The longest explanation that is shown uncut. One more character, as in comparison d, cuts it
  // to 89 characters plus three dots, which is 92 again.
  const std::string exactly_92(92, 'x');
  // The 89th character is a space, dropped before the ellipsis.
  const std::string cut_at_space = std::string(88, 'y') + "    " + std::string(10, 'z');
  // Comparison a differs from b and f in its whitespace alone, so all three give the same label
  // once runs of spaces and newlines are collapsed.
  const Json comparisons =
      Json::array({comparison("unknown", "a", "Kept\n  a   hand", nullptr, Json::array(), Json::array()),
                   comparison("unknown", "b", "Kept a hand", nullptr, Json::array(), Json::array()),
                   comparison("plan_executed_well", "c", exactly_92, nullptr, Json::array(), Json::array()),
                   comparison("plan_executed_well", "d", exactly_92 + "é", nullptr, Json::array(), Json::array()),
                   comparison("reasonable_adaptation", "e", cut_at_space, nullptr, Json::array(), Json::array()),
                   comparison("unknown", "f", "Kept a hand", nullptr, Json::array(), Json::array())});
  // The number in brackets is the comparison's position in the list, not a count of repeats: the
  // third "Kept a hand" is sixth in the list and gets (6). The first one stays bare. For e, the
  // four spaces shrink to one, which leaves 99 characters and so still needs the cut.
  EXPECT_EQ(amendment_comparison_labels(comparisons),
            (std::vector<std::string>{
                "Unknown — Kept a hand", "Unknown — Kept a hand (2)", "Plan Executed Well — " + exactly_92,
                "Plan Executed Well — " + std::string(89, 'x') + "...",
                "Reasonable Adaptation — " + std::string(88, 'y') + "...", "Unknown — Kept a hand (6)"}));

  // The reason depends on whether the two classifications differ; equal ones, as in the next
  // check, give the clarification sentence.
  EXPECT_EQ(amendment_reason("unknown", "plan_executed_well"),
            "Later Player input was added and the reviewed classification changed from Unknown to Plan Executed "
            "Well.");
  EXPECT_EQ(amendment_reason("unknown", "unknown"),
            "Later Player input clarified the reviewed comparison without changing its classification.");
  EXPECT_EQ(amendment_preview_status("unknown", "unknown", "R."),
            "Amendment preview ready.\nPrior classification: Unknown\nNew classification: Unknown\nVersion reason: "
            "R.\nThe prior debrief will remain unchanged. Nothing has been saved.");
}

TEST(DebriefTexts, ButtonsFollowTheWindowSequence) {
  // One event with the complete button state expected after it; what names the step when a check
  // fails.
  struct Step {
    const char* what;
    std::function<void(DebriefButtons&)> act;
    DebriefButtons expected;
  };
  DebriefButtons buttons;
  // Set beforehand so that the first step can show a refresh clearing it. Starting from false
  // would prove nothing.
  buttons.amend = true;
  // The steps share one object and build on each other, so their order matters. The four flags
  // stand for creating a package, importing an answer, reviewing an improvement and amending. A
  // saved package turns the second on and a typed text turns it off; the third needs both
  // suggestions and a collection. Changing the selection to two games clears the last three, and a
  // multi-game save never turns on the fourth.
  const Step steps[] = {
      {"refresh", [](DebriefButtons& b) { b.refreshed(); }, {true, false, false, false}},
      {"one game with a debrief", [](DebriefButtons& b) { b.selection_changed(true); }, {true, false, false, true}},
      {"package saved", [](DebriefButtons& b) { b.package_saved(); }, {true, true, false, true}},
      {"text typed", [](DebriefButtons& b) { b.review_invalidated(); }, {true, false, false, true}},
      {"package saved again", [](DebriefButtons& b) { b.package_saved(); }, {true, true, false, true}},
      {"single saved, no collection",
       [](DebriefButtons& b) { b.single_saved(true, false); },
       {true, true, false, true}},
      {"single saved with collection", [](DebriefButtons& b) { b.single_saved(true, true); }, {true, true, true, true}},
      {"new preview replaces the package", [](DebriefButtons& b) { b.package_replaced(); }, {true, false, true, true}},
      {"two games", [](DebriefButtons& b) { b.selection_changed(false); }, {true, false, false, false}},
      {"multi saved without suggestions",
       [](DebriefButtons& b) { b.multi_saved(false, true); },
       {true, false, false, false}},
      {"multi saved with suggestions",
       [](DebriefButtons& b) { b.multi_saved(true, true); },
       {true, false, true, false}},
  };
  for (const Step& step : steps) {
    step.act(buttons);
    // The check does not stop the loop, so later steps are still reported after a mismatch.
    EXPECT_EQ(buttons, step.expected) << step.what;
  }
}

TEST(DebriefTexts, SelectionRunsOldestFirstAndDashboardGamesJoinById) {
  // The list shows the newest game first, so a higher row is an older game: rows 0, 3 and 1 become
  // 3, 1, 0.
  EXPECT_EQ(debrief_selection_order({0, 3, 1}), (std::vector<std::size_t>{3, 1, 0}));
  EXPECT_TRUE(debrief_selection_order({}).empty());

  // Besides two good games, coaching_games holds an empty id, an object without an id and a plain
  // string. These three are skipped, and "plain" is not added because coaching_games takes the
  // place of games when it exists.
  const Json data = Json::parse(R"({"games":[{"game_id":"plain"}],
      "coaching_games":[{"game_id":"g1","n":1},{"game_id":""},{"n":2},"odd",{"game_id":"g2"}]})");
  const auto games = dashboard_games_by_id(data);
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games.at("g1")["n"], 1);
  // With no coaching_games key the games list is used instead.
  EXPECT_EQ(dashboard_games_by_id(Json::parse(R"({"games":[{"game_id":"plain"}]})")).count("plain"), 1u);
  // An object where a list belongs, or a root that is not an object, gives an empty map instead of
  // an exception.
  EXPECT_TRUE(dashboard_games_by_id(Json::parse(R"({"games":{}})")).empty());
  EXPECT_TRUE(dashboard_games_by_id(Json::array()).empty());
}

}  // namespace
}  // namespace tovrin
