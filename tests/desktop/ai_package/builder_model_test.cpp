// The AI Analysis Package Builder's choices, game lists, goal and evidence
// couplings, note selection and request, without a display.
#include "desktop/ai_package/builder_model.h"

#include <gtest/gtest.h>

#include <sstream>

#include "desktop/ai_package/builder_labels.h"
#include "packages/package_selection.h"

namespace tovrin {
namespace {

// Builds one stored game row. The start time is month/day/year text with a 12-hour clock, and the
// opponent is named after the id, so a label such as "Rival g5" shows which row it came from.
// Without an event argument, event_id is an empty string.
Json game(const std::string& id, const std::string& deck, const std::string& started, int import_id,
          const std::string& event = "") {
  return {{"game_id", id},
          {"deck_identifier", deck},
          {"event_id", event},
          {"started_at", started},
          {"import_id", import_id},
          {"outcome", "win"},
          {"opponent_name", "Rival " + id}};
}

// Goblins: five games over two imports; a draft deck with three games (its
// event lists them newest first); two Direct Challenge games.
Json data() {
  // The start times are picked to catch text sorting: "3/9" sorts after "3/10" as text, yet g3 is
  // older than g4. g4 and g5 share a day and differ only in the hour. Imports 1 and 2 split the
  // Goblins games two to three, which is what the latest session scope is checked against.
  Json games = Json::array(
      {game("g1", "Goblins", "3/1/2026 7:00:00 PM", 1), game("g2", "Goblins", "3/2/2026 7:00:00 PM", 1),
       game("g3", "Goblins", "3/9/2026 7:00:00 PM", 2), game("g4", "Goblins", "3/10/2026 7:00:00 PM", 2),
       game("g5", "Goblins", "3/10/2026 8:00:00 PM", 2), game("d1", "Draft", "3/3/2026 1:00:00 PM", 1, "QuickDraft_X"),
       game("d2", "Draft", "3/3/2026 2:00:00 PM", 1, "QuickDraft_X"),
       game("d3", "Draft", "3/3/2026 3:00:00 PM", 1, "QuickDraft_X"), game("c1", "Brawl", "3/4/2026 1:00:00 PM", 1),
       game("c2", "Brawl", "3/4/2026 1:30:00 PM", 1)});
  // The malformed entries are deliberate: a deck without an identifier and a plain string among
  // the decks must be skipped. The second limited event has neither a display name nor game ids,
  // and the package event has no name, so both need fallback labels.
  return {
      {"decks", Json::array({{{"display_name", "Goblins"}, {"identifier", "Goblins"}},
                             {{"display_name", "No id"}},
                             "not an object",
                             {{"display_name", "Draft"}, {"identifier", "Draft"}}})},
      {"games", games},
      {"limited_events",
       Json::array(
           {{{"identifier", "Draft"}, {"display_name", "Quick Draft"}, {"game_ids", Json::array({"d3", "d2", "d1"})}},
            {{"identifier", "Draft"}, {"event_id", "QuickDraft_X"}}})},
      {"package_events", Json::array({{{"identifier", "Brawl"}, {"game_ids", Json::array({"c1", "c2"})}}})}};
}

// Keeps the order of the rows, so the comparisons that use it check sorting as well as membership.
std::vector<std::string> ids(const Json& games) {
  std::vector<std::string> out;
  for (const Json& g : games) out.push_back(g["game_id"]);
  return out;
}

TEST(BuilderModel, ChoicesFromStoredData) {
  const std::vector<PackageChoice> choices = package_choices(data());
  // Two usable decks, two limited events and one challenge match, in that order; the two malformed
  // deck entries add nothing.
  ASSERT_EQ(choices.size(), 5u);
  EXPECT_EQ(choices[0].label, "Goblins");
  // A plain deck carries no id list at all, which is different from an empty list that would allow
  // no game.
  EXPECT_FALSE(choices[0].eligible_game_ids);
  EXPECT_EQ(choices[2].label, "Limited · Quick Draft");
  // The event's own order is kept, although the games array runs from d1 to d3.
  EXPECT_EQ(*choices[2].eligible_game_ids, (std::vector<std::string>{"d3", "d2", "d1"}));
  // Without game ids or games the event finds its games by event id.
  EXPECT_EQ(choices[3].label, "Limited · Draft");
  // Found by event id, the games come in the order of the games array, so d1 is first here.
  EXPECT_EQ(*choices[3].eligible_game_ids, (std::vector<std::string>{"d1", "d2", "d3"}));
  EXPECT_EQ(choices[4].label, "Challenge · Unknown match");
  EXPECT_EQ(choices[4].kind, "direct_challenge_match");

  // The same label later takes the earlier one's place and meaning.
  Json twice = data();
  twice["decks"].push_back({{"display_name", "Goblins"}, {"identifier", "Goblins_v2"}});
  EXPECT_EQ(package_choices(twice)[0].identifier, "Goblins_v2");

  // Data of the wrong shape, at the top level or under a known key, must give a usable model with
  // no choices and must not throw.
  for (const Json& bad :
       {Json(nullptr), Json::array(), Json{{"decks", 3}, {"games", "x"}, {"limited_events", Json::object()}}}) {
    BuilderModel model(bad);
    EXPECT_TRUE(model.choices().empty()) << bad.dump();
    EXPECT_EQ(model.instruction(), "0 game(s) match this scope and will be included automatically.");
  }
}

TEST(BuilderModel, GameListsPerScope) {
  // One deck and scope with the ids expected in display order. The two dates are given to the
  // model each time but matter only for the custom range.
  struct Case {
    std::string deck, scope, from, to;
    std::vector<std::string> games;
  };
  // The range 2026-3-2 to 2026-3-9 takes unpadded dates and includes both end days: g2 and g3 are
  // in, g1 on the 1st and g4 on the 10th are out. An impossible date such as February 30, or a
  // missing end, gives an empty list and not an open range. "Last 5 Games" returns three when the
  // event has only three. The challenge's complete history runs c1, c2, while the other lists with
  // several games run newest first.
  const Case cases[] = {
      {"Goblins", "Latest Parsed Session", "", "", {"g5", "g4", "g3"}},
      {"Goblins", "Most Recent Game for This Deck", "", "", {"g5"}},
      {"Goblins", "Last 5 Games", "", "", {"g5", "g4", "g3", "g2", "g1"}},
      {"Goblins", "Selected Games", "", "", {"g5", "g4", "g3", "g2", "g1"}},
      {"Goblins", "Custom Date Range", "2026-3-2", "2026-3-9", {"g3", "g2"}},
      {"Goblins", "Custom Date Range", "2026-02-30", "2026-03-09", {}},
      {"Goblins", "Custom Date Range", "2026-03-01", "", {}},
      {"Limited · Quick Draft", "Last 5 Games", "", "", {"d3", "d2", "d1"}},
      {"Limited · Quick Draft", "Most Recent Game for This Deck", "", "", {"d3"}},
      {"Limited · Quick Draft", "Selected Games", "", "", {"d3", "d2", "d1"}},
      {"Challenge · Unknown match", "Complete Deck History", "", "", {"c1", "c2"}},
      {"Choose Deck", "Complete Deck History", "", "", {}},
  };
  for (const Case& c : cases) {
    // A new model for each case, so no deck, scope or date carries over from the one before.
    BuilderModel model(data());
    model.choose_deck(c.deck);
    model.choose_scope(c.scope);
    model.set_dates(c.from, c.to);
    EXPECT_EQ(ids(model.listed_games()), c.games) << c.deck << " / " << c.scope << " " << c.from;
    // Rows can be picked by hand in this one scope; the other scopes take whatever they list.
    EXPECT_EQ(model.games_selectable(), c.scope == "Selected Games");
  }
  BuilderModel model(data());
  model.choose_deck("Goblins");
  // No scope was chosen, so this also fixes the starting one: the three Goblins games of import 2.
  EXPECT_EQ(model.instruction(), "3 game(s) match this scope and will be included automatically.");
  EXPECT_EQ(model.game_labels()[0], "3/10/2026 · Game ? — Win vs Rival g5");
  // A pick made while the scope does not allow picking is dropped, so nothing is waiting when the
  // scope changes below.
  model.select_games({0});
  EXPECT_TRUE(model.selected_game_rows().empty());
  model.choose_scope("Selected Games");
  EXPECT_EQ(model.instruction(), "Choose one or more games below.");
  // The numbers are rows of the newest-first list: 0 is g5 and 1 is g4. The request gives the ids
  // in list order, whatever order the rows were passed in.
  model.select_games({1, 0});
  EXPECT_EQ(model.request()["selected_game_ids"], Json::array({"g5", "g4"}));
}

// One step of the player and the state after it: ticked goals, whether
// every topic of those goals is ticked (and only they), deck list, the
// advanced options and the three evidence boxes.
TEST(BuilderModel, GoalTopicAndEvidenceTransitions) {
  struct Step {
    std::string
        what;  // "goal <id> <0|1>", "topic <id> <0|1>", "restore", "evidence|timelines|replay <0|1>", "deck <label>"
    std::vector<std::string> goals;
    std::optional<std::vector<std::string>> topics;  // none: unchanged from before
    bool deck_list, advanced;
    // The main box is on only while both others are. From 111, "replay 0" gives 010, because
    // timelines stay on and main drops out; "timelines 0" gives 001. Setting main itself moves all
    // three together.
    std::string evidence;  // main, timelines, replay as "111"
    std::optional<std::string> refusal;
  };
  // The steps share one model, so each row starts from the state the row before left, and moving
  // or adding a row changes what the later ones test. A third goal is refused and changes nothing,
  // and unticking the last goal brings general_game_review back. Custom replaces the other goals
  // and keeps the topics, while ticking a topic by hand can turn the goal into custom.
  const std::vector<Step> steps = {
      {"goal improve_gameplay 1",
       {"general_game_review", "improve_gameplay"},
       topics_for_goals({"general_game_review", "improve_gameplay"}),
       false,
       false,
       "111",
       {}},
      {"goal teach_me 1",
       {"general_game_review", "improve_gameplay"},
       std::nullopt,
       false,
       false,
       "111",
       TOO_MANY_GOALS_MESSAGE},
      {"goal general_game_review 0",
       {"improve_gameplay"},
       topics_for_goals({"improve_gameplay"}),
       false,
       false,
       "111",
       {}},
      {"goal improve_gameplay 0",
       {"general_game_review"},
       topics_for_goals({"general_game_review"}),
       false,
       false,
       "111",
       {}},
      {"goal custom 1", {"custom"}, topics_for_goals({"general_game_review"}), false, true, "111", {}},
      {"restore", {"custom"}, std::vector<std::string>{}, false, true, "111", {}},
      {"goal custom 0", {"general_game_review"}, topics_for_goals({"general_game_review"}), false, false, "111", {}},
      {"topic sideboarding 1", {"custom"}, std::nullopt, false, false, "111", {}},
      {"goal tune_my_deck 1", {"tune_my_deck"}, topics_for_goals({"tune_my_deck"}), true, false, "111", {}},
      {"goal general_game_review 1", {"general_game_review", "tune_my_deck"}, std::nullopt, true, false, "111", {}},
      {"goal tune_my_deck 0", {"general_game_review"}, std::nullopt, false, false, "111", {}},
      {"topic underperforming_cards 1", {"custom"}, std::nullopt, true, false, "111", {}},
      {"replay 0", {"custom"}, std::nullopt, true, false, "010", {}},
      {"replay 1", {"custom"}, std::nullopt, true, false, "111", {}},
      {"timelines 0", {"custom"}, std::nullopt, true, false, "001", {}},
      {"evidence 1", {"custom"}, std::nullopt, true, false, "111", {}},
      {"evidence 0", {"custom"}, std::nullopt, true, false, "000", {}},
  };
  BuilderModel model(data());
  model.choose_deck("Goblins");
  // general_game_review is ticked from the start, which is why the first step ends with two goals.
  EXPECT_EQ(model.goal_help(), choice_by_id(GOAL_LABELS, "general_game_review")->help);
  for (const Step& step : steps) {
    // "goal teach_me 1" splits into verb, id and number. For "restore" the later reads fail,
    // leaving the id empty and the number 0, and neither is used.
    std::istringstream words(step.what);
    std::string verb, id;
    int on = 0;
    words >> verb >> id >> on;
    // These verbs have no id, so their number lands in the id word and has to be converted from
    // there.
    if (verb == "evidence" || verb == "timelines" || verb == "replay") on = std::stoi(id);
    std::optional<std::string> refusal;
    if (verb == "goal") refusal = model.click_goal(id, on);
    if (verb == "topic") model.set_topic(id, on);
    if (verb == "restore") model.restore_goal_topics();
    if (verb == "evidence") model.set_turn_by_turn(on);
    if (verb == "timelines") model.set_action_timelines(on);
    if (verb == "replay") model.set_replay(on);
    const Json request = model.request();
    EXPECT_EQ(request["coaching_goals"], Json(step.goals)) << step.what;
    // A step without a topic list makes no comparison here. The restore step's list is empty but
    // present, so it does check that no topic is left.
    if (step.topics) {
      EXPECT_EQ(request["topics"], Json(*step.topics)) << step.what;
    }
    EXPECT_EQ(model.include_deck_list(), step.deck_list) << step.what;
    EXPECT_EQ(model.advanced_shown(), step.advanced) << step.what;
    // Adding a bool to '0' gives '0' or '1', and the braces join the three characters into text
    // such as "010".
    const std::string evidence = {char('0' + model.turn_by_turn()), char('0' + model.action_timelines()),
                                  char('0' + model.replay())};
    EXPECT_EQ(evidence, step.evidence) << step.what;
    // Compares two optionals, so a step that expects no refusal also fails if a message comes
    // back.
    EXPECT_EQ(refusal, step.refusal) << step.what;
  }
  // A Limited choice ticks the deck list, and applying goals keeps it.
  BuilderModel limited(data());
  limited.choose_deck("Limited · Quick Draft");
  EXPECT_TRUE(limited.include_deck_list());
  // The first step above shows that this goal leaves the deck list unticked for a plain deck, so a
  // tick that is still there comes from the Limited choice.
  limited.click_goal("improve_gameplay", true);
  EXPECT_TRUE(limited.include_deck_list());
}

// Builds one stored note. An empty game id is stored as null, which marks a note that belongs to
// no game.
Json note(const std::string& id, const std::string& deck, const std::string& game_id, const std::string& stamp,
          bool included = true) {
  Json n = {{"note_id", id},
            {"note_type", "decision"},
            {"text", "Note " + id},
            {"deck_identifier", deck},
            {"game_id", game_id.empty() ? Json(nullptr) : Json(game_id)},
            {"timestamp", stamp}};
  // The key is written only to shut a note out; a note without it counts as included.
  if (!included) n["include_in_export"] = false;
  return n;
}

TEST(BuilderModel, NoteListAndSelectionTexts) {
  // Each note tests one rule: n1 is tied to a game of the latest session, n2 is unassigned, n3 is
  // tied to an older game, n4 is shut out of exports and n5 belongs to another deck.
  const std::vector<Json> notes = {
      note("n1", "Goblins", "g5", "2026-03-10T20:10:00"), note("n2", "__unassigned__", "", "2026-03-11T10:00:00"),
      note("n3", "Goblins", "g1", "2026-03-01T19:10:00"), note("n4", "Goblins", "g4", "2026-03-10T19:10:00", false),
      note("n5", "Draft", "d1", "2026-03-03T13:10:00")};
  BuilderModel model(data());
  model.set_notes(notes);
  // Without a deck nothing is listed, not even the unassigned note.
  EXPECT_TRUE(model.listed_notes().empty());
  model.choose_deck("Goblins");
  model.set_notes(notes);
  std::vector<std::string> listed;
  for (const Json& n : model.listed_notes()) listed.push_back(n["note_id"]);
  // Newest first by timestamp. The unassigned n2 is listed beside the deck's own notes, while n4
  // drops out for its flag and n5 for its deck.
  EXPECT_EQ(listed, (std::vector<std::string>{"n2", "n1", "n3"}));
  // The first 51 characters end exactly after the date; the rest of the label is not checked.
  EXPECT_EQ(model.note_labels()[1].substr(0, 51), "[AI Included] | [High association] | Note 3/10/2026");

  // The scope still covers g5, g4 and g3. Only n1, in row 1, is tied to one of them: n3 belongs to
  // g1, n2 to no game, and n4 is not listed at all.
  model.select_notes_for_selected_games();
  EXPECT_EQ(model.notes_status(), "Selected 1 associated Player Note for 3 games.");
  EXPECT_EQ(model.selected_note_rows(), (std::set<std::size_t>{1}));
  EXPECT_EQ(model.notes_for_games(model.listed_games()), 1u);
  model.select_all_notes();
  EXPECT_EQ(model.notes_status(), "3 Player Notes currently selected.");
  model.select_notes({2});
  EXPECT_EQ(model.notes_status(), "1 Player Note currently selected.");
  const Json request = model.request();
  EXPECT_EQ(request["selected_note_ids"], Json::array({"n3"}));
  // Listed notes that are not selected are reported as excluded, in list order. n4 and n5 were
  // never listed, so they appear in neither array.
  EXPECT_EQ(request["excluded_note_ids"], Json::array({"n2", "n1"}));
  EXPECT_TRUE(request["content"]["include_player_notes"].get<bool>());
  model.clear_notes();
  EXPECT_EQ(model.notes_status(), "No Player Notes currently selected.");
  EXPECT_FALSE(model.request()["content"]["include_player_notes"].get<bool>());

  model.choose_scope("Selected Games");
  model.select_notes_for_selected_games();
  // Having no games picked and having picked games without notes both leave the selection empty,
  // but the player gets a different text for each.
  EXPECT_EQ(model.notes_status(), "No games are selected. The Player Note selection is empty.");
  model.select_games({3});  // g2, which has no note
  model.select_notes_for_selected_games();
  EXPECT_EQ(model.notes_status(), "No eligible Player Notes are associated with the games currently included.");
}

TEST(BuilderModel, RequestAndReviewStatus) {
  BuilderModel model(data());
  // A model that nobody has touched must already give a full request, with a null deck and
  // opponent names hidden.
  Json request = model.request();
  EXPECT_TRUE(request["deck_identifier"].is_null());
  EXPECT_EQ(request["selection_kind"], "deck");
  EXPECT_EQ(request["style"], "balanced");
  EXPECT_EQ(request["content"]["anonymize_opponents"], true);

  model.choose_deck("Limited · Quick Draft");
  model.choose_scope("Custom Date Range");
  // Both dates lack some padding and come back as 2026-03-03. The same day at both ends covers the
  // whole day, so the three afternoon games stay listed.
  model.set_dates("2026-3-3", "2026-03-3");
  model.choose_style("Competitive and Technical");
  model.set_privacy("show");
  model.set_review_status("something else");
  model.set_one_game_at_a_time(false);
  // The status is read after another option has changed; by then the text set above has given way
  // to the standard one.
  EXPECT_EQ(model.review_status(), REVIEW_STATUS_TEXT);
  request = model.request();
  EXPECT_EQ(request["deck_identifier"], "Draft");
  EXPECT_EQ(request["scope"], "date_range");
  // The plain Draft deck has the same identifier, so the id list, the kind and the label are what
  // tell this event apart in the request.
  EXPECT_EQ(request["eligible_game_ids"], Json::array({"d3", "d2", "d1"}));
  EXPECT_EQ(request["selection_kind"], "limited_event");
  EXPECT_EQ(request["selection_label"], "Limited · Quick Draft");
  EXPECT_EQ(request["date_from"], "2026-03-03");
  EXPECT_EQ(request["date_to"], "2026-03-03");
  EXPECT_EQ(request["style"], "competitive_technical");
  EXPECT_EQ(request["one_game_at_a_time"], false);
  EXPECT_EQ(request["content"]["anonymize_opponents"], false);
  EXPECT_EQ(request["content"]["include_deck_list"], true);
  EXPECT_EQ(ids(model.listed_games()), (std::vector<std::string>{"d3", "d2", "d1"}));
  EXPECT_EQ(model.privacy_help(), SHOW_NAMES_HELP);
  // The package code must accept what the model writes, so a key or value changed on one side
  // alone shows up here.
  EXPECT_NO_THROW(AnalysisPackageRequest::from_json(request));
}

}  // namespace
}  // namespace tovrin
