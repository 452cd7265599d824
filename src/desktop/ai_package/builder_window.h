// The AI Analysis Package Builder window: the player picks a deck,
// Limited event or Direct Challenge match, its games, Player Notes, coaching
// goals and topics, response style, opponent-name privacy and evidence,
// then "Copy ZIP File" or "Copy Single-Game Text" creates the package
// (package_creation.h) and hands it over.
//
// Reads the rows of the stored dashboard data's games once at opening
// (dashboard_data.h), the chosen games whole at creation, and the Player
// Notes whenever its note list is refilled; writes notes only
// through the note store's reconciliations at opening and the
// associations settled during creation, and the opponent-name preference.
// Every rule and text lives in BuilderModel; the widgets bind to it and are
// redrawn from it after each change.  Opened by the main window's "Create
// AI Analysis Package" button, one per main window.  UI thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "desktop/ai_package/builder_model.h"
#include "desktop/ai_package/package_creation.h"
#include "desktop/desktop_context.h"
#include "desktop/window_placement.h"

namespace tovrin {

inline constexpr WindowSize BUILDER_WINDOW_SIZE{980, 850};
inline constexpr WindowSize BUILDER_WINDOW_MINIMUM{680, 560};
inline constexpr const char* BUILDER_TITLE = "AI Analysis Package Builder";
inline constexpr const char* BEFORE_YOU_PLAY_TEXT =
    "No decks or games are available yet. Before playing in Arena, open Options > Account, enable Detailed Logs "
    "(Plugin Support), and restart Arena. Enabling it later cannot recover games that Arena did not record in detail.";

struct BuilderWindowArguments {
  std::filesystem::path dashboard_index;
  std::filesystem::path notes;
  std::filesystem::path output_root;
  std::optional<std::filesystem::path> settings;
  std::function<void()> diagnostics;  // may be empty
  std::optional<std::filesystem::path> installation_folder;
  std::optional<std::filesystem::path> data_root;
  PackageBuildOptions build;
};

class BuilderWindow : public QWidget, private CreationDialogs {
 public:
  BuilderWindow(QWidget* parent, BuilderWindowArguments arguments, DesktopContext& context, Json data);

  BuilderModel& model() { return model_; }
  // The two creation buttons' steps; errors creation does not explain pass on.
  void create(const std::string& handoff_kind);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  QWidget* build_columns();
  QWidget* build_notes_frame();
  QWidget* build_goals_frame();
  QWidget* build_privacy_frame();
  QWidget* build_evidence_frame();
  QWidget* build_advanced_frame();
  void fill_games();
  void fill_notes();
  void refill_notes_from_store();
  // Puts every check box, help line and status back to the model's state.
  void sync();
  std::optional<std::filesystem::path> settings() const { return arguments_.settings; }

  ResolveChoice resolve(const NoteAssociationIssue& issue, const Json& games) override;
  void warning(const std::string& title, const std::string& message) override;
  void error(const std::string& title, const std::string& message) override;
  bool ask(const std::string& title, const std::string& message) override;
  bool copy_text(const std::string& text) override;
  bool copy_file(const std::filesystem::path& file) override;
  bool select_file(const std::filesystem::path& file) override;
  void show_result(const CreationResult& result) override;

  BuilderWindowArguments arguments_;
  DesktopContext& context_;
  BuilderModel model_;
  QScrollArea* scroll_ = nullptr;
  QComboBox* deck_ = nullptr;
  QComboBox* scope_ = nullptr;
  QComboBox* style_ = nullptr;
  QLabel* scope_help_ = nullptr;
  QLabel* style_help_ = nullptr;
  QLineEdit* from_ = nullptr;
  QLineEdit* to_ = nullptr;
  QPushButton* from_button_ = nullptr;
  QPushButton* to_button_ = nullptr;
  QLabel* instruction_ = nullptr;
  QCheckBox* one_game_ = nullptr;
  QListWidget* games_ = nullptr;
  QListWidget* notes_ = nullptr;
  QLabel* notes_status_ = nullptr;
  std::map<std::string, QCheckBox*, std::less<>> goal_boxes_;
  QLabel* goal_help_ = nullptr;
  QRadioButton* show_names_ = nullptr;
  QRadioButton* hide_names_ = nullptr;
  QLabel* privacy_help_ = nullptr;
  QCheckBox* turn_by_turn_ = nullptr;
  QCheckBox* deck_list_ = nullptr;
  QCheckBox* opponent_cards_ = nullptr;
  QWidget* advanced_ = nullptr;
  std::map<std::string, QCheckBox*, std::less<>> topic_boxes_;
  QCheckBox* timelines_ = nullptr;
  QCheckBox* replay_ = nullptr;
  QCheckBox* unresolved_ = nullptr;
  QPushButton* advanced_button_ = nullptr;
  QLabel* review_status_ = nullptr;
};

// The data the window opens with: the stored dashboard data beside the
// index with its games as rows (their evidence is read at creation, for the
// chosen games only), after the note store's reconciliations, with the
// games carrying the Session Game numbers the notes give them.
Json builder_window_data(const BuilderWindowArguments& arguments);

// The parent's builder window, restored, or a new one.
BuilderWindow* builder_window(QWidget* parent, const BuilderWindowArguments& arguments, DesktopContext& context);

}  // namespace tovrin
