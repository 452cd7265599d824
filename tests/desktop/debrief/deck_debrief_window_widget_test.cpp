// The plan-aware debrief window on Qt's offscreen platform, over a
// temporary data root with a saved revision, a game database and stored
// dashboard data: only exact games with dashboard data are listed and
// counted, "Select This Match" keeps to the first selected game's match, a
// multi-game package runs oldest first, only a change of the explanation's
// text drops the saved package, the 250,000-byte question, the review and
// save of single and multi-game answers, the hand-off of suggestions to the
// build request window, and the amendment dialog.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <fstream>
#include <map>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "deckworks/debrief/debrief_fixtures.h"
#include "deckworks/deck_building/deck_request_fixtures.h"
#include "desktop/debrief/deck_debrief_window.h"
#include "desktop/zira_rezed/deck_request_window.h"
#include "state/game_database.h"
#include "state/preferences.h"
#include "state/sqlite.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace debrief_fixtures;

// Drives the debrief window and its dialogs by widget name, with answers, messages and clipboard
// captured by a scripted context. A test adds games, opens the window, packages a selection, hands
// in an answer file, and confirms and saves it, then checks labels, button states and the files on
// disk. Games must be added before opening, because opening writes the dashboard file that the
// window reads. Most tests use the real package code; a fake backend stands in where the size of
// the text has to be controlled.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Used for focus items as well as for change suggestions; it has no source references and low
// confidence.
Json evidence_fact(const std::string& statement) {
  return Json{{"fact_id", "fact-1"},          {"label", "ai_interpretation"}, {"statement", statement},
              {"source_refs", Json::array()}, {"confidence", "low"},          {"unknown_reason", nullptr}};
}

// Deliberately "unknown" and without evidence references. The amendment test relies on this: such
// a comparison may be explained further but not turned into a firm conclusion.
Json answer_comparison() {
  return Json{{"plan_item_id", "plan-1"},
              {"classification", "unknown"},
              {"match_evidence_refs", Json::array()},
              {"explanation", "The log does not show your hand."},
              {"alternative_line", nullptr},
              {"player_note_refs", Json::array()},
              {"confidence", "unknown"},
              {"limitations", Json::array({"Hidden hand"})}};
}

// The flag decides whether a deck change is suggested, and with it whether the improvement button
// can become available after the save. The answer names no game, so the game has to come from the
// package.
std::string single_answer(bool suggestions) {
  return Json{{"plan_comparisons", Json::array({answer_comparison()})},
              {"causal_summary", Json::object()},
              {"next_game_focus", Json::array({evidence_fact("Count your lands before keeping.")})},
              {"deck_change_suggestions",
               suggestions ? Json::array({evidence_fact("Try a fourth Lightning Strike.")}) : Json::array()},
              {"briefing_change_suggestions", Json::array()},
              {"sample_size_statement", "One game is a small sample."},
              {"response_warnings", Json::array()}}
      .dump();
}

// Writes one review per id in the order given. Unlike the single answer, each review names its
// game, and the deck suggestion is always present.
std::string multi_answer(const std::vector<std::string>& game_ids) {
  Json reviews = Json::array();
  for (const std::string& id : game_ids)
    reviews.push_back(Json{{"game_id", id},
                           {"summary", "Game " + id + " went long."},
                           {"plan_comparisons", Json::array({answer_comparison()})},
                           {"causal_summary", Json::object()},
                           {"next_game_focus", Json::array()}});
  return Json{{"game_reviews", reviews},
              {"combined_summary", "You stabilised late in both games."},
              {"sideboard_summary", Json{{"summary", "Bring answers to fliers."},
                                         {"recommendations", Json::array({Json{{"cards_in", {"Plummet"}},
                                                                               {"cards_out", {"Shock"}},
                                                                               {"reason", "Their fliers won game two."},
                                                                               {"evidence_refs", Json::array()},
                                                                               {"confidence", "low"}}})},
                                         {"limitations", Json::array()}}},
              {"overall_recommendations", Json::array()},
              {"deck_change_suggestions", Json::array({evidence_fact("Add a second Plummet.")})},
              {"briefing_change_suggestions", Json::array()},
              {"sample_size_statement", "Two games are a small sample."},
              {"response_warnings", Json::array()}}
      .dump();
}

// Package previews whose members say which games they hold and in what
// order; saved as real ZIPs so the window finds them on disk.
struct FakePackages {
  // Keyed by ZIP path, so that a package can later be read back from the path alone.
  std::map<fs::path, DebriefPackagePreview> saved;
  std::vector<std::vector<std::string>> built;  // game ids per preview, in the package's order
  // Read when the text companion is written, so a test can change the size after the window has
  // opened.
  std::size_t text_bytes = 1000;

  // Makes a fresh id on each call, so two previews of the same games have different ids and file
  // names.
  DebriefPackagePreview make(std::vector<std::string> game_ids, const Json& player_context, bool multi) {
    built.push_back(game_ids);
    DebriefPackagePreview preview;
    preview.schema = multi ? MULTI_DEBRIEF_PACKAGE_PREVIEW_SCHEMA : DEBRIEF_PACKAGE_PREVIEW_SCHEMA;
    preview.package_id = new_uuid4();
    // Derived from the id and not from the member files; the fake save and read calls compare it
    // with the value the window passes back.
    preview.package_sha256 = sha256_hex(preview.package_id);
    preview.game_ids = std::move(game_ids);
    preview.files["PLAYER_CONTEXT.json"] = Json{{"items", player_context}}.dump();
    // Has to read preview.game_ids, because the parameter was moved from two lines above.
    preview.files["PROVENANCE.json"] = Json{{"game_ids", preview.game_ids}}.dump();
    return preview;
  }

  // The callbacks capture this, so the struct must stay alive and in place for as long as the
  // window may call them.
  DeckDebriefBackend backend() {
    DeckDebriefBackend b;
    b.preview_package = [this](const DebriefPackageInput& in) {
      return make({in.association.game_id}, in.player_context, false);
    };
    b.preview_multi_package = [this](const MultiDebriefPackageInput& in) {
      std::vector<std::string> ids;
      // Keeps the order in which the window hands over the associations; the package's game order
      // is decided by the window.
      for (const GameRevisionAssociation& a : in.associations) ids.push_back(a.game_id);
      return make(ids, in.player_context, true);
    };
    b.save_package = [this](const DebriefPackagePreview& preview, const fs::path& folder, std::string_view sha) {
      // The window must pass on the hash of the very preview it is saving.
      EXPECT_EQ(sha, preview.package_sha256);
      const fs::path zip = folder / (std::string(DEBRIEF_PACKAGE_PREFIX) + "_" + preview.package_id + ".zip");
      std::vector<ZipEntry> entries;
      for (const auto& [name, bytes] : preview.files) entries.push_back({name, bytes});
      write_zip(zip, entries);
      saved[zip] = preview;
      return zip;
    };
    b.save_text_companion = [this](const fs::path& zip, std::string_view) {
      fs::path text = zip;
      // The text file shares folder and stem with the ZIP, so the pair differs in its extension.
      text.replace_extension(".txt");
      write(text, std::string(text_bytes, 'a'));
      return text;
    };
    b.read_saved_package = [this](const fs::path& zip, std::string_view sha) {
      // Throws for a path that was not saved through this fake, which makes a wrong path fail
      // loudly.
      const DebriefPackagePreview& preview = saved.at(zip);
      EXPECT_EQ(sha, preview.package_sha256);
      SavedDebriefPackage package;
      package.game_ids = preview.game_ids;
      package.player_context = Json::parse(preview.files.at("PLAYER_CONTEXT.json"))["items"];
      return package;
    };
    return b;
  }
};

// Owns the data root, database, fake packages and scripted context of one test, and offers short
// helpers to reach widgets, selections and dialogs. window_ is set by open(), so helpers that look
// in the main window need it to run first.
class DeckDebriefWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part of the name keeps tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("tovrin_debrief_window_" + new_uuid4());
    fs::create_directories(root_ / "exports");
    settings_ = root_ / "settings.json";
    // The settings file is written first, since the next call adds the export location to it and a
    // later write would drop that again.
    write(settings_, Json{{"analysis_root", root_.string()}}.dump());
    set_ai_export_location(settings_, (root_ / "exports").string());
    db_ = std::make_unique<DebriefDatabase>(root_ / "games.sqlite3");
  }
  void TearDown() override {
    // Dialogs and windows a test left open are closed and pending events handled before the folder
    // is removed, so none of them acts on vanished files. parent_ is a member and is destroyed
    // with the fixture.
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget != &parent_) widget->close();
    QApplication::processEvents();
    fs::remove_all(root_);
  }

  // Adds a stored game; `dashboard` puts it in the dashboard data.
  void add_game(const std::string& game_id, const std::string& match_id, bool exact = true, bool dashboard = true) {
    // An exact game gets the deck of the saved revision; any other gets 60 copies of a single
    // card, which cannot match it.
    db_->add(
        {.game_id = game_id, .deck_json = exact ? MATCHING_DECK : R"({"main_deck":[{"arena_id":1,"quantity":60}]})"});
    // The match id is set with a direct update through a second connection to the same database
    // file.
    Database db = Database::open(db_->path());
    Statement update = db.prepare("UPDATE games SET match_id = ? WHERE game_id = ?");
    update.bind_all(match_id, game_id).run();
    // Collected in memory and written to disk by open(), so a game added after that call would be
    // missing from the dashboard data.
    if (dashboard) dashboard_games_.push_back(Json{{"game_id", game_id}, {"match_id", match_id}});
  }

  // The real debrief packages unless `fake_packages`.
  QWidget* open(bool collection_ready = true, bool fake_packages = false) {
    // Written before the window is made, because the listing joins database games with this file.
    write(root_ / "Deck Logs" / "Dashboard" / "dashboard_data.json",
          Json{{"decks", Json::array()}, {"games", dashboard_games_}}.dump());
    DeckDebriefWindowArguments arguments;
    arguments.saved_decks = {{revision(), briefing()}};
    arguments.data_root = root_;
    arguments.database = db_->path();
    arguments.settings = settings_;
    arguments.card_lookup = root_ / "no_card_lookup.json";
    // Leaving out the snapshot stands for a player who has no reviewed collection yet.
    if (collection_ready) arguments.snapshot = deck_request_fixtures::snapshot();
    if (fake_packages) arguments.backend = packages_.backend();
    // Replaces the file picker. answer_ is read at the moment of the click, so a test can name a
    // new answer file after opening.
    arguments.choose_answer = [this](QWidget*) { return answer_; };
    window_ = deck_debrief_window(&parent_, std::move(arguments), context_);
    return window_;
  }

  template <typename T>
  T* child(const char* name, QWidget* in = nullptr) {
    // Searches the main window unless another widget is given. A missing child fails the test but
    // still returns null, as a function with a result cannot use the ASSERT form.
    T* found = (in ? in : window_)->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QPushButton* button(const char* name, QWidget* in = nullptr) { return child<QPushButton>(name, in); }
  std::string text(const char* name) { return child<QLabel>(name)->text().toStdString(); }
  QListWidget* games() { return child<QListWidget>("debrief_games"); }
  std::vector<int> selected_rows() {
    // Rows come back in ascending order, whatever order they were selected in.
    std::vector<int> rows;
    for (int i = 0; i < games()->count(); ++i)
      if (games()->item(i)->isSelected()) rows.push_back(i);
    return rows;
  }
  void select(std::initializer_list<int> rows) {
    // The old selection is cleared first, so the result is exactly the rows given.
    games()->clearSelection();
    for (int row : rows) games()->item(row)->setSelected(true);
  }
  void answer_with(const std::string& name, const std::string& content) {
    answer_ = root_ / name;
    write(*answer_, content);
  }
  // Looks among visible top-level widgets, so a dialog that was closed but not yet deleted counts
  // as gone.
  QDialog* dialog(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == name && widget->isVisible()) return qobject_cast<QDialog*>(widget);
    return nullptr;
  }
  void shoot(QWidget* widget, const std::string& name) {
    // Lets pending layout and paint events run so the picture shows the current state.
    QApplication::processEvents();
    widget->grab().save(QString::fromStdString((testing::test_artifacts() / name).string()));
  }
  // Packages the first listed game, imports a single answer and saves it
  // reviewed; false when no review dialog opened.
  bool save_single_debrief(bool suggestions) {
    // Row 0 is the newest listed game.
    select({0});
    button("create_zip_package")->click();
    // The answer file has to exist before the import click, which asks for it at once.
    answer_with("answer.json", single_answer(suggestions));
    button("import_returned_debrief")->click();
    QDialog* review = dialog("debrief_review_dialog");
    if (review == nullptr) return false;
    // Saving is refused while this box is clear.
    child<QCheckBox>("debrief_review_confirm", review)->setChecked(true);
    button("save_reviewed_debrief", review)->click();
    return true;
  }
  // Matches by prefix, so callers can leave out paths and long message texts.
  bool called(const std::string& prefix) {
    for (const std::string& call : context_.calls)
      if (call.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // Declared before parent_, since members are built in this order and a QWidget needs an existing
  // QApplication.
  QApplication& app_ = testing::test_application();
  QWidget parent_;
  ScriptedDesktopContext context_;
  FakePackages packages_;
  fs::path root_;
  fs::path settings_;
  std::unique_ptr<DebriefDatabase> db_;
  Json dashboard_games_ = Json::array();
  // Empty until answer_with() is called, which is what the picker callback then returns.
  std::optional<fs::path> answer_;
  QWidget* window_ = nullptr;
};

TEST_F(DeckDebriefWindowTest, ListsExactGamesWithDashboardDataOnly) {
  add_game("m1:g1", "m1");
  // Of the three games, this one has a different deck and the next has no dashboard entry. The
  // count of 1 below leaves both out.
  add_game("m1:g2", "m1", /*exact=*/false);
  add_game("m2:g1", "m2", /*exact=*/true, /*dashboard=*/false);
  open();
  EXPECT_EQ(window_->windowTitle().toStdString(), "Zira Rezed — Plan-Aware Debrief");
  // The sentence about other decks appears because the database also holds a game with another
  // deck.
  EXPECT_EQ(text("debrief_status"),
            "1 completed game with this deck is ready to review. Games played with other decks are not shown.");
  ASSERT_EQ(games()->count(), 1);
  EXPECT_EQ(games()->item(0)->text().toStdString(), "March 22, 2026 at 1:00 PM · Match Game 1 · Win");
  EXPECT_TRUE(button("create_zip_package")->isEnabled());
  for (const char* name : {"import_returned_debrief", "review_deck_improvement", "amend_saved_debrief"})
    EXPECT_FALSE(button(name)->isEnabled()) << name;
  // Opening again returns the window that is already there, even with empty arguments.
  EXPECT_EQ(deck_debrief_window(&parent_, {}, context_), window_);
  shoot(window_, "deck_debrief_window.png");

  // Nothing selected: the package asks for games first.
  button("create_zip_package")->click();
  EXPECT_EQ(context_.calls.back(), "info Plan-Aware Debrief: Choose one or more completed games to review.");
  // The refused click must not leave a file behind.
  EXPECT_TRUE(fs::is_empty(root_ / "exports"));
}

TEST_F(DeckDebriefWindowTest, TheHubsOpenerListsItsSavedDecksGames) {
  add_game("m1:g1", "m1");
  open();
  // An open window would be handed back instead of a new one, so it is closed and its events
  // handled before the opener runs.
  window_->close();
  QApplication::processEvents();
  DebriefOpening opening;
  opening.saved_decks = {{revision(), briefing()}};
  // In order: data root, database, card lookup and settings.
  opening.paths = {root_, db_->path(), root_ / "no_card_lookup.json", settings_};
  deck_debrief_opener(context_)(&parent_, opening);
  QWidget* opened = parent_.findChild<QWidget*>("deck_debrief_window");
  ASSERT_NE(opened, nullptr);
  window_ = opened;
  // No game with another deck exists here, so the status has no second sentence.
  EXPECT_EQ(text("debrief_status"), "1 completed game with this deck is ready to review.");
}

TEST_F(DeckDebriefWindowTest, SelectsOneMatchAndPackagesGamesOldestFirst) {
  add_game("m1:g1", "m1");
  add_game("m1:g2", "m1");
  add_game("m2:g1", "m2");
  open();
  EXPECT_EQ(text("debrief_status"), "3 completed games with this deck are ready to review.");
  button("select_this_match")->click();
  EXPECT_EQ(context_.calls.back(), "info Plan-Aware Debrief: Choose one game from the match first.");

  // Newest first: row 0 is m2:g1, rows 1 and 2 the games of m1.
  select({2, 0});
  // Rows 2 and 0 belong to different matches. The first selected row in list order, 0, decides,
  // and its match has one game, so row 2 is dropped.
  button("select_this_match")->click();
  EXPECT_EQ(selected_rows(), (std::vector<int>{0}));
  select({1});
  // Row 1 belongs to m1, so the selection grows to both games of that match, rows 1 and 2.
  button("select_this_match")->click();
  EXPECT_EQ(selected_rows(), (std::vector<int>{1, 2}));

  button("select_all_games")->click();
  // The outer spaces are there to show that the packaged text is trimmed.
  child<QPlainTextEdit>("debrief_explanation")->setPlainText("  I sided in Plummet after game one.  ");
  button("create_zip_package")->click();
  std::vector<fs::path> saved;
  for (const auto& entry : fs::directory_iterator(root_ / "exports")) saved.push_back(entry.path());
  // Three games must give one shared package and not three files.
  ASSERT_EQ(saved.size(), 1u);
  const fs::path zip = saved[0];
  // The manifest the AI reads names the games oldest first.
  std::map<std::string, Json> members;
  ZipReader reader(zip);
  // Parsing without exceptions lets members that are not JSON pass as discarded values; the checks
  // below look at two JSON members.
  for (const ZipMember& member : reader.members())
    members[member.name] = Json::parse(reader.read(member, 1 << 20), nullptr, false);
  EXPECT_EQ(members["PROVENANCE.json"]["game_ids"], Json::array({"m1:g1", "m1:g2", "m2:g1"}));
  EXPECT_EQ(members["PLAYER_CONTEXT.json"]["items"],
            Json::parse(R"([{"evidence_label":"player_input","related_refs":["game:m1:g1","game:m1:g2","game:m2:g1"],)"
                        R"("text":"I sided in Plummet after game one."}])"));
  // The fixture games share date and result, so the labels differ in the match game number alone.
  // Oldest first gives 1, 2, 1 for m1:g1, m1:g2 and m2:g1.
  const std::string label = "March 22, 2026 at 1:00 PM · Match Game ";
  EXPECT_EQ(text("debrief_review_status"), "AI review package saved for 3 games:\n- " + label + "1 · Win\n- " + label +
                                               "2 · Win\n- " + label + "1 · Win\n\n" + zip.string());
  EXPECT_TRUE(called("select_export_file " + zip.string()));
  EXPECT_EQ(context_.calls.back(),
            "info AI Review Package Saved: Tovrin saved the validated package for 3 games:\n\n- " + label +
                "1 · Win\n- " + label + "2 · Win\n- " + label + "1 · Win\n\nNothing was uploaded automatically.");
  EXPECT_TRUE(button("import_returned_debrief")->isEnabled());
  shoot(window_, "deck_debrief_window_package_saved.png");

  // The package is already saved and still current, so copying writes its text next to that same
  // ZIP.
  button("copy_text_for_ai")->click();
  fs::path text_file = zip;
  text_file.replace_extension(".txt");
  EXPECT_EQ(context_.calls.back(), "info AI Text Copied: " + debrief_text_copied_message(true, text_file.string()));
  // The clipboard holds the same text as the saved file, not a shortened or rebuilt one.
  EXPECT_EQ(context_.clipboard_text.toStdString(), read_file(text_file));
}

TEST_F(DeckDebriefWindowTest, OnlyAChangedExplanationDropsTheSavedPackage) {
  add_game("m1:g1", "m1");
  open();
  select({0});
  auto* explanation = child<QPlainTextEdit>("debrief_explanation");
  explanation->setPlainText("Kept a slow hand.");
  button("create_zip_package")->click();
  ASSERT_TRUE(button("import_returned_debrief")->isEnabled());

  // The following keys press a modifier, move the cursor, copy and select. They reach the editor
  // without changing its text, so the package must survive them.
  explanation->setFocus();
  QTest::keyClick(explanation, Qt::Key_Shift);
  QTest::keyClick(explanation, Qt::Key_Left);
  QTest::keyClick(explanation, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(explanation, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_TRUE(button("import_returned_debrief")->isEnabled());
  EXPECT_EQ(text("debrief_review_status").rfind("AI review package saved for 1 game:", 0), 0u);

  // A single typed character makes the package outdated, because the explanation is part of what
  // was packaged.
  QTest::keyClicks(explanation, "!");
  EXPECT_FALSE(button("import_returned_debrief")->isEnabled());
  EXPECT_EQ(text("debrief_review_status"),
            "The selection changed. Tovrin will validate a fresh package when you create it.");
  // A disabled button ignores click(), so it is enabled by hand to reach the check inside the
  // import handler itself.
  button("import_returned_debrief")->setEnabled(true);
  button("import_returned_debrief")->click();
  EXPECT_EQ(context_.calls.back(),
            "info Plan-Aware Debrief: Create the AI review package before importing its returned JSON.");
}

TEST_F(DeckDebriefWindowTest, CopiesUpTo250000BytesWithoutAsking) {
  add_game("m1:g1", "m1");
  open(/*collection_ready=*/true, /*fake_packages=*/true);
  select({0});
  // Exactly the limit: 250,000 bytes are still copied without a question.
  packages_.text_bytes = 250'000;
  // No package exists yet, so this click has to create one before it can copy.
  button("copy_text_for_ai")->click();
  // The package was saved silently on the way.
  EXPECT_EQ(packages_.saved.size(), 1u);
  EXPECT_FALSE(called("info AI Review Package Saved"));
  EXPECT_FALSE(called("confirm"));
  EXPECT_EQ(context_.calls.back().rfind("info AI Text Copied: The complete debrief request for the selected game is "
                                        "on your clipboard.",
                                        0),
            0u);
  EXPECT_TRUE(called("copy_text_to_clipboard aaaa"));

  context_.calls.clear();
  // One byte over the limit, and the scripted reply refuses the copy.
  packages_.text_bytes = 250'001;
  context_.confirm_answers = {false};
  button("copy_text_for_ai")->click();
  // Still one package: the second copy reuses the first one, since neither selection nor
  // explanation changed.
  EXPECT_EQ(packages_.saved.size(), 1u);
  // After the refusal two calls remain, the question and the one that points to the TXT file.
  // Nothing was put on the clipboard.
  ASSERT_EQ(context_.calls.size(), 2u);
  EXPECT_EQ(context_.calls[0],
            "confirm Large AI Text: The complete debrief request is 250,001 characters / 250,001 bytes. Some AI "
            "services may reject a paste this large.\n\nCopy it anyway? The TXT and ZIP files are also saved for "
            "attachment.");
  EXPECT_EQ(context_.calls[1].rfind("select_export_file ", 0), 0u);
  EXPECT_NE(context_.calls[1].find(".txt"), std::string::npos);
}

TEST_F(DeckDebriefWindowTest, SavesAReviewedSingleAnswerAndHandsSuggestionsToTheBuildRequest) {
  add_game("m1:g1", "m1");
  open();
  select({0});
  button("create_zip_package")->click();

  // Broken JSON is stopped before a review dialog appears, and the package stays usable for the
  // proper answer that follows.
  answer_with("not_json.json", "{not json");
  button("import_returned_debrief")->click();
  EXPECT_EQ(context_.calls.back(), "error Returned Debrief Stopped: Returned debrief is not valid UTF-8 JSON.");
  EXPECT_EQ(dialog("debrief_review_dialog"), nullptr);

  answer_with("answer.json", single_answer(true));
  button("import_returned_debrief")->click();
  QDialog* review = dialog("debrief_review_dialog");
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->windowTitle().toStdString(), "Review Plan-Aware Debrief");
  const std::string coaching = child<QPlainTextEdit>("coaching_text", review)->toPlainText().toStdString();
  EXPECT_EQ(coaching.rfind("PLAN-AWARE DEBRIEF\n\nOne game is a small sample.\n\nWhat remains unknown\nThe log does "
                           "not show your hand.\n\nNEXT GAME FOCUS\n• Count your lands before keeping.",
                           0),
            0u)
      << coaching;
  shoot(review, "deck_debrief_single_review.png");
  // Switches to the second tab so that the technical text can be captured too.
  child<QTabWidget>("debrief_review_tabs", review)->setCurrentIndex(1);
  shoot(review, "deck_debrief_single_review_technical.png");

  // The first attempt leaves the box clear. It must be refused and keep the dialog open for the
  // second attempt.
  button("save_reviewed_debrief", review)->click();
  EXPECT_EQ(context_.calls.back(),
            "info Confirm Debrief: Review the debrief and select the confirmation checkbox first.");
  child<QCheckBox>("debrief_review_confirm", review)->setChecked(true);
  button("save_reviewed_debrief", review)->click();
  EXPECT_EQ(context_.calls.back(),
            "info Debrief Saved: The reviewed debrief was saved immutably. No deck or briefing change was made "
            "current.");
  QApplication::processEvents();
  EXPECT_EQ(dialog("debrief_review_dialog"), nullptr);
  EXPECT_EQ(text("debrief_review_status"),
            "Plan-aware debrief saved for game m1:g1. Suggested changes remain proposals only.");
  // Read back from disk through the production loader, so the success message alone does not pass
  // the test.
  EXPECT_TRUE(load_current_debrief(root_, ARENA_PROFILE, "m1:g1").has_value());
  EXPECT_TRUE(button("amend_saved_debrief")->isEnabled());
  // Needs both the suggestion in the answer and the collection given to open(); an ASSERT, because
  // the click below would otherwise do nothing.
  ASSERT_TRUE(button("review_deck_improvement")->isEnabled());

  button("review_deck_improvement")->click();
  QWidget* request = window_->findChild<QWidget*>("deck_request_window");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->windowTitle().toStdString(), "Zira Rezed — Build Request Review");
  // The suggestions concern a saved deck, so the request opens on improving that revision, with
  // the suggestion carried into its text.
  EXPECT_TRUE(request->findChild<QRadioButton*>("path_improve_existing_revision")->isChecked());
  EXPECT_NE(request->findChild<QPlainTextEdit*>("request_text")
                ->toPlainText()
                .toStdString()
                .find("Try a fourth Lightning Strike."),
            std::string::npos);

  // The game has a current debrief now: a second first debrief is stale.
  button("create_zip_package")->click();
  // answer_ still names the earlier file, so the same answer is imported a second time.
  button("import_returned_debrief")->click();
  review = dialog("debrief_review_dialog");
  ASSERT_NE(review, nullptr);
  child<QCheckBox>("debrief_review_confirm", review)->setChecked(true);
  button("save_reviewed_debrief", review)->click();
  EXPECT_EQ(context_.calls.back(),
            "error Debrief Save Stopped: Debrief preview is stale or does not explicitly amend the current record.");
  // A failed save keeps the review open, so the reviewed answer is not lost from view.
  EXPECT_NE(dialog("debrief_review_dialog"), nullptr);
}

TEST_F(DeckDebriefWindowTest, WithoutACollectionSuggestionsWaitForOne) {
  add_game("m1:g1", "m1");
  // No snapshot is passed; the answer still contains a suggestion, so the missing collection is
  // what keeps the improvement button off.
  open(/*collection_ready=*/false);
  ASSERT_TRUE(save_single_debrief(true));
  EXPECT_EQ(text("debrief_review_status"),
            "Plan-aware debrief saved for game m1:g1. Suggested changes remain proposals only. Save a reviewed "
            "collection in Zira Rezed to revalidate these suggestions.");
  EXPECT_FALSE(button("review_deck_improvement")->isEnabled());
  // Amending depends on the saved debrief and not on a collection.
  EXPECT_TRUE(button("amend_saved_debrief")->isEnabled());
}

TEST_F(DeckDebriefWindowTest, SavesAMultiGameAnswerAsABatchWithoutACurrentDebrief) {
  add_game("m1:g1", "m1");
  add_game("m1:g2", "m1");
  open();
  button("select_all_games")->click();
  button("create_zip_package")->click();
  // Lists the same two games as the package, oldest first.
  answer_with("multi.json", multi_answer({"m1:g1", "m1:g2"}));
  button("import_returned_debrief")->click();
  QDialog* review = dialog("debrief_review_dialog");
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->windowTitle().toStdString(), "Review Multi-Game Plan-Aware Debrief");
  const std::string coaching = child<QPlainTextEdit>("coaching_text", review)->toPlainText().toStdString();
  // The game label comes from the window's list while the summary comes from the answer, so this
  // line shows the two joined by game id.
  EXPECT_NE(coaching.find("GAME 2 — March 22, 2026 at 1:00 PM · Match Game 2 · Win\nGame m1:g2 went long."),
            std::string::npos)
      << coaching;
  EXPECT_NE(coaching.find("SIDEBOARD SUMMARY\nBring answers to fliers.\nBring in: Plummet; Take out: Shock"),
            std::string::npos);
  shoot(review, "deck_debrief_multi_review.png");
  child<QCheckBox>("debrief_review_confirm", review)->setChecked(true);
  button("save_reviewed_debrief", review)->click();
  EXPECT_EQ(context_.calls.back(),
            "info Debrief Saved: The reviewed multi-game debrief was saved immutably. No deck or briefing change "
            "was made current.");
  EXPECT_EQ(text("debrief_review_status"),
            "Plan-aware debrief saved for 2 games. Suggested changes remain proposals only.");
  // A batch can hand on its suggestions, but amending works on one game's current debrief, which a
  // batch does not create.
  EXPECT_TRUE(button("review_deck_improvement")->isEnabled());
  EXPECT_FALSE(button("amend_saved_debrief")->isEnabled());
  EXPECT_FALSE(load_current_debrief(root_, ARENA_PROFILE, "m1:g1").has_value());
  // The answer is stored as a batch instead.
  EXPECT_TRUE(fs::exists(root_ / "Tovrin" / "data" / "deck_debrief_batches"));
}

// A comparison whose later explanation is long keeps the amendment
// dialog's comparison box inside the dialog at its minimum size.
TEST_F(DeckDebriefWindowTest, TheAmendmentDialogsComparisonBoxFitsItsMinimumSize) {
  add_game("m1:g1", "m1");
  open();
  ASSERT_TRUE(save_single_debrief(false));
  button("amend_saved_debrief")->click();
  // The dialog may be deleted once the amendment is saved; QPointer then turns null instead of
  // dangling.
  QPointer<QDialog> first = dialog("debrief_amendment_dialog");
  ASSERT_FALSE(first.isNull());
  // The phrase is repeated to about 167 characters, well beyond the 92 that a comparison label can
  // show.
  child<QPlainTextEdit>("amend_explanation", first)
      ->setPlainText(
          QString("I kept the land because the sweeper was likely and my hand could rebuild afterwards ").repeated(2));
  button("preview_amendment", first)->click();
  child<QCheckBox>("amend_confirm", first)->setChecked(true);
  button("save_reviewed_amendment", first)->click();
  ASSERT_TRUE(called("info Debrief Amended: "));
  if (first) first->close();
  // Gives the closed dialog time to go, so the next lookup finds the new one.
  testing::process_events_for(50);

  button("amend_saved_debrief")->click();
  QDialog* amend = dialog("debrief_amendment_dialog");
  ASSERT_NE(amend, nullptr);
  auto* comparison = child<QComboBox>("amend_comparison", amend);
  // The cut explanation is 92 characters and the prefix "Unknown — " adds 10, giving 102. This
  // makes sure the box really has a long entry before its width is judged.
  ASSERT_GT(comparison->currentText().size(), 100);
  // The dialog is shrunk as far as it allows, where a box sized by its longest entry would run
  // over the edge.
  amend->resize(amend->minimumSize());
  testing::process_events_for(50);
  EXPECT_LE(amend->width(), 620);
  EXPECT_LE(comparison->geometry().right(), amend->contentsRect().right());
  // The tooltip repeats the whole item text, which the narrow box may not be able to show.
  EXPECT_EQ(comparison->itemData(0, Qt::ToolTipRole).toString(), comparison->itemText(0));
  shoot(amend, "deck_debrief_amendment_minimum.png");
}

TEST_F(DeckDebriefWindowTest, AmendsOneComparisonAfterAFreshPreview) {
  add_game("m1:g1", "m1");
  open();
  // Saved without suggestions, so the improvement button stays off even though a collection is
  // present.
  ASSERT_TRUE(save_single_debrief(false));
  EXPECT_FALSE(button("review_deck_improvement")->isEnabled());

  button("amend_saved_debrief")->click();
  QDialog* amend = dialog("debrief_amendment_dialog");
  ASSERT_NE(amend, nullptr);
  auto* comparison = child<QComboBox>("amend_comparison", amend);
  auto* classification = child<QComboBox>("amend_classification", amend);
  auto* explanation = child<QPlainTextEdit>("amend_explanation", amend);
  EXPECT_EQ(comparison->currentText().toStdString(), "Unknown — The log does not show your hand.");
  EXPECT_EQ(classification->currentText().toStdString(), "Unknown");

  // A comparison is preselected but the explanation is empty, so the preview is refused.
  button("preview_amendment", amend)->click();
  EXPECT_EQ(context_.calls.back(),
            "info Debrief Amendment: Choose a comparison and provide the later Player explanation.");

  // An "unknown" comparison without evidence cannot become a conclusion.
  explanation->setPlainText("I held the land on purpose.");
  classification->setCurrentIndex(classification->findText("Plan Executed Well"));
  // The refusal comes from validating the amended debrief as a whole, so the error is checked by
  // its prefix.
  button("preview_amendment", amend)->click();
  EXPECT_EQ(context_.calls.back().rfind("error Debrief Amendment Stopped: Amended debrief is invalid: ", 0), 0u)
      << context_.calls.back();

  // Going back to the old classification is valid: an amendment may add an explanation and nothing
  // else.
  classification->setCurrentIndex(classification->findText("Unknown"));
  button("preview_amendment", amend)->click();
  EXPECT_EQ(child<QLabel>("amend_status", amend)->text().toStdString(),
            "Amendment preview ready.\nPrior classification: Unknown\nNew classification: Unknown\nVersion reason: "
            "Later Player input clarified the reviewed comparison without changing its classification.\nThe prior "
            "debrief will remain unchanged. Nothing has been saved.");
  shoot(amend, "deck_debrief_amendment.png");
  child<QCheckBox>("amend_confirm", amend)->setChecked(true);
  // Editing after the preview makes it outdated. The save below is refused although the box is
  // ticked, so what is stored cannot differ from what was previewed.
  explanation->setPlainText("I held the land on purpose, fearing a sweeper.");
  button("save_reviewed_amendment", amend)->click();
  EXPECT_EQ(context_.calls.back(),
            "info Confirm Amendment: Preview the current amendment and select the review checkbox first.");

  // Loaded before the save, since afterwards the current debrief is the amended one.
  const Json prior = *load_current_debrief(root_, ARENA_PROFILE, "m1:g1");
  // A fresh preview is enough now; the box ticked earlier still counts.
  button("preview_amendment", amend)->click();
  button("save_reviewed_amendment", amend)->click();
  EXPECT_EQ(context_.calls.back(),
            "info Debrief Amended: A new immutable debrief is current. The prior debrief remains preserved.");
  EXPECT_EQ(text("debrief_review_status"), "Versioned Player-context amendment saved for game m1:g1.");
  const Json current = *load_current_debrief(root_, ARENA_PROFILE, "m1:g1");
  // The new record points back to the one it replaces, which links the versions together.
  EXPECT_EQ(current["provenance"]["amends_debrief_id"], prior["debrief_id"]);
  EXPECT_EQ(current["plan_comparisons"][0]["explanation"], "I held the land on purpose, fearing a sweeper.");
}

}  // namespace
}  // namespace tovrin
