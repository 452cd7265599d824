// The deck-building path under a real window manager, from the Zira Rezed
// hub with a confirmed collection: "Create Build Request" opens the build
// request window, a typed request reviews locally, "Continue to AI
// Package" opens the package window and "Save AI Package" writes one ZIP
// into the export folder and one workflow record.  Then the AI's answer,
// picked in the hub, is routed to that package, which resumes and opens
// the returned proposal review without another click; the passing
// proposal's play guide opens the confirmation, whose save selects the
// deck.  Screenshots of each window go to the test artifacts.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <deque>
#include <fstream>

#include "common/clock.h"
#include "common/hashing.h"
#include "deckworks/deck_building/deck_build_workflow.h"
#include "deckworks/deck_building/deck_package_fixtures.h"
#include "deckworks/deck_building/deck_response_fixtures.h"
#include "deckworks/deck_building/deck_selection.h"
#include "desktop/zira_rezed/zira_rezed_deck_windows.h"
#include "desktop/zira_rezed/zira_rezed_hub.h"
#include "state/game_database.h"
#include "state/sqlite.h"
#include "state/temp_folder.h"
#include "support/qt_x11_app.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::process_events_until;

// Searches at any depth and compares the end of the whole path. A folder that does not exist gives
// an empty list, because the directory iterator would throw on it; this lets the count checks fail
// normally when nothing was saved.
std::vector<fs::path> files_under(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> found;
  if (fs::exists(folder))
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().string().ends_with(suffix)) found.push_back(entry.path());
  return found;
}

// Hidden windows remain among the top-level widgets, so only visible ones are matched and a closed
// window is not mistaken for an open one. The titles contain a long dash, hence the UTF-8
// conversion. The result is null when no window matches, so check it before use.
QWidget* window_titled(const char* title) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->windowTitle() == QString::fromUtf8(title)) return widget;
  return nullptr;
}

// Reports a missing widget by name. ASSERT cannot be used here because it needs a function
// returning void, so the null is still returned to the caller.
template <typename T>
T* child(QWidget* window, const char* name) {
  T* found = window->findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// The answer to the saved request: each requested outcome a 60-card deck
// of owned cards with the fixture briefing.
Json answer_for(const std::string& request_id) {
  Json answer = deck_response_fixtures::answer();
  // The fixture's own request id is replaced, since the hub finds the package by this id.
  answer["request_id"] = request_id;
  for (Json& proposal : answer["proposals"])
    proposal["zones"]["mainboard"] =
        Json::array({deck_response_fixtures::answer_entry({{"logical_card_id", "lightning-strike"}}, 4),
                     deck_response_fixtures::answer_entry({{"logical_card_id", "o-forest"}}, 56)});
  return answer;
}

// The stages build on each other, so a window that fails to open ends the test with an ASSERT.
// Questions are answered in two places: the hub's through services.dialogs, those of the deck
// windows through the scripted context.
TEST(BuildRequestHubX11, FromTheHubToASavedPackageAndBackToASelectedDeck) {
  TOVRIN_REQUIRE_X11();
  testing::x11_application();
  testing::TempFolder temp;
  ZiraRezedPaths paths{temp.path(), temp / "mtga_games.sqlite3", temp / "cards.json", temp / "settings.json"};
  const fs::path exports = temp / "Exports";
  Json cards = Json::object();
  const CardLookup lookup = deck_package_fixtures::lookup();
  for (const auto& [id, card] : lookup.cards()) cards[id] = card;
  // A lookup with its source generation and an update state that names it,
  // so legality counts as current.
  const std::string source_sha256(64, 'e');
  // The text is kept in a variable because the update state below stores the hash of exactly these
  // bytes. Any change to the file after that hash is taken would make the two disagree.
  const std::string lookup_text =
      Json{{"format", CARD_LOOKUP_FORMAT}, {"metadata", {{"source_sha256", source_sha256}}}, {"cards", cards}}.dump();
  testing::write_text_file(paths.card_lookup, lookup_text);
  const fs::path reference = temp / "Tovrin" / "data" / "reference";
  fs::create_directories(reference);
  // The time is taken from the clock and not fixed, so the state does not grow older with the
  // test. Both hashes must match the lookup: one names its source, the other its content.
  testing::write_text_file(reference / "scryfall-update.json",
                           Json{{"updated_at", utc_iso_z(std::chrono::system_clock::now())},
                                {"lookup_source_sha256", source_sha256},
                                {"lookup_sha256", sha256_hex(lookup_text)}}
                               .dump());
  testing::write_text_file(paths.settings, Json{{"ai_package_export_root", exports.string()}}.dump());
  // This row supplies profile 1, which the later calls address as "arena-profile:1".
  initialize_database(paths.database)
      .execute(
          "INSERT INTO arena_profiles (profile_id, arena_user_id, friendly_label, player_name, created_at) "
          "VALUES (1, 'U1', NULL, 'Zarnel', 't1')");

  // The context, the call list and the file queue are declared before the windows and so outlive
  // them. The services hold the context's address, and their callbacks capture the other two by
  // reference.
  ScriptedDesktopContext context;
  std::vector<std::string> dialog_calls;
  std::deque<QString> files;
  ZiraRezedServices services;
  services.context = &context;
  services.openers = zira_rezed_deck_openers(context);
  // Hands back the records it was given and reports no resolved ids, so the import works with the
  // lookup file alone.
  services.augment = [](const JsonRecordMap& found, const std::vector<long long>&) {
    return AugmentedCards{found, Json::object({{"resolved_ids", 0}})};
  };
  services.dialogs.info = [&](QWidget*, const QString& title, const QString& text) {
    dialog_calls.push_back("info " + title.toStdString() + ": " + text.toStdString());
  };
  services.dialogs.error = [&](QWidget*, const QString& title, const QString& text) {
    dialog_calls.push_back("error " + title.toStdString() + ": " + text.toStdString());
  };
  services.dialogs.ask_yes_no = [](QWidget*, const QString&, const QString&) { return true; };
  // Each request for a file takes the next path from the queue, so a path must be pushed before
  // the click that asks for it. An empty queue gives an empty string, as a cancelled file dialog
  // does.
  services.dialogs.open_file = [&](QWidget*, const QString&, const QString&) {
    QString next = files.empty() ? QString() : files.front();
    if (!files.empty()) files.pop_front();
    return next;
  };

  QWidget main_window;
  QPointer<QWidget> hub = zira_rezed_hub(&main_window, paths, services);
  const fs::path csv = temp / "collection.csv";
  // The quantities 4 and 60 leave room for the 4 and 56 copies in each answered deck, on which the
  // "No missing cards" at the end depends.
  testing::write_text_file(csv, "arena_id,quantity\n68500,4\n106,60\n");
  files.push_back(QString::fromStdString(csv.string()));
  child<QPushButton>(hub, "browse_button")->click();
  child<QPushButton>(hub, "review_csv_button")->click();
  child<QPushButton>(hub, "import_snapshot_button")->click();
  // The import shows its result through the event loop, so the test waits for the button and does
  // not read it straight after the click. A timeout prints the hub's own explanation.
  ASSERT_TRUE(process_events_until([&] { return child<QPushButton>(hub, "create_request_button")->isEnabled(); }))
      << child<QLabel>(hub, "collection_detail")->text().toStdString();

  child<QPushButton>(hub, "create_request_button")->click();
  QWidget* request = window_titled("Zira Rezed — Build Request Review");
  ASSERT_NE(request, nullptr);
  child<QPlainTextEdit>(request, "request_text")->setPlainText("A red burn deck from the cards I own");
  child<QPushButton>(request, "review_build_request")->click();
  // The context records the dialogs of the deck windows, so an empty list means the review was
  // accepted without an error.
  ASSERT_TRUE(context.calls.empty()) << context.calls.front();
  EXPECT_EQ(child<QLabel>(request, "request_status")->text().toStdString().substr(0, 25), "Request reviewed locally.");
  // The condition never holds, so events run for the full time and the window can be drawn before
  // the screen is captured.
  process_events_until([] { return false; }, 300);
  testing::save_screen("build_request_hub_x11_request.png");

  child<QPushButton>(request, "continue_to_ai_package")->click();
  QWidget* package = window_titled("Zira Rezed — AI Package");
  ASSERT_NE(package, nullptr);
  child<QPushButton>(package, "save_ai_package")->click();
  ASSERT_FALSE(context.calls.empty());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(context.calls.back().rfind("info AI Package Saved: ", 0), 0u) << context.calls.back();
  const std::vector<fs::path> zips = files_under(exports, ".zip");
  const fs::path workflows = temp / "Tovrin" / "data" / "deck_build_workflows";
  const std::vector<fs::path> records = files_under(workflows, ".json");
  EXPECT_EQ(zips.size(), 1u);
  std::size_t record_files = 0;
  // The workflow folder may hold other JSON files, so only those directly inside a folder named
  // "records" count. Each comparison adds 0 or 1.
  for (const fs::path& record : records) record_files += record.parent_path().filename() == "records";
  EXPECT_EQ(record_files, 1u);
  process_events_until([] { return false; }, 300);
  testing::save_screen("build_request_hub_x11_package.png");

  // The answer comes back: the hub routes it by its request id, the
  // package resumes and the review opens by itself.
  const auto workflow = load_current_deck_build_workflow(paths.data_root, "arena-profile:1");
  ASSERT_TRUE(workflow);
  const fs::path answer_file = temp / "answer.json";
  // The answer can be written only after the package is saved, because its request id is read from
  // the stored workflow.
  testing::write_text_file(answer_file, answer_for(workflow->request["request_id"]).dump());
  request->close();
  ASSERT_TRUE(process_events_until([&] { return child<QPushButton>(hub, "import_json_button")->isEnabled(); }));
  files.push_back(QString::fromStdString(answer_file.string()));
  // Clears the calls of the saving stage, so that the failure message below can show only what the
  // import caused.
  context.calls.clear();
  child<QPushButton>(hub, "import_json_button")->click();
  ASSERT_TRUE(process_events_until([] { return window_titled("Zira Rezed — Returned Proposal Review") != nullptr; }))
      << (context.calls.empty() ? (dialog_calls.empty() ? "" : dialog_calls.back()) : context.calls.back());
  QWidget* review = window_titled("Zira Rezed — Returned Proposal Review");
  // The parent proves that the review was opened by the resumed package window and not directly by
  // the hub.
  EXPECT_EQ(review->parentWidget()->windowTitle().toStdString(), "Zira Rezed — AI Package");
  const std::string entry = child<QComboBox>(review, "proposal_choice")->itemText(0).toStdString();
  process_events_until([] { return false; }, 300);
  testing::save_screen("build_request_hub_x11_review.png");
  ASSERT_EQ(entry, "1. Strike no_crafts — Ready to Build — No missing cards")
      << child<QPlainTextEdit>(review, "proposal_detail")->toPlainText().toStdString();

  child<QPushButton>(review, "review_play_guide")->click();
  QWidget* confirmation = window_titled("Zira Rezed — Confirm Deck and Briefing");
  ASSERT_NE(confirmation, nullptr) << (context.calls.empty() ? "" : context.calls.back());
  child<QCheckBox>(confirmation, "consent_box")->setChecked(true);
  // The question is asked during the click below, so the scripted yes must be in place first. It
  // is separate from the consent box, which is ticked before saving.
  context.confirm_answers = {true};
  child<QPushButton>(confirmation, "save_reviewed_deck")->click();
  // Reads the selection back from the data folder, so it checks what was stored and not what the
  // window displays.
  EXPECT_EQ(list_current_deck_revisions(paths.data_root, "arena-profile:1").pairs.size(), 1u) << context.calls.back();
  process_events_until([] { return false; }, 300);
  testing::save_screen("build_request_hub_x11_confirmation.png");
  hub->close();
}

}  // namespace
}  // namespace tovrin
