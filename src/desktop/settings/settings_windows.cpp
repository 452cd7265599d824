/*
 * Builds three Qt windows over the stored preferences and the game database, with the text helpers
 * they need. Each opener first looks for a window already open under its key and returns that one
 * as it stands, ignoring the new arguments; otherwise it fills the widgets from stored values,
 * connects the handlers, registers the window and shows it. The save handlers report a caught
 * error in a dialog and leave the window open for another try. They hold the DesktopContext by
 * reference, so it must outlive the windows.
 */
#include "desktop/settings/settings_windows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

#include "desktop/dashboard_data.h"
#include "desktop/parse_runner.h"
#include "desktop/qt_text.h"
#include "desktop/settings/storage_window.h"
#include "desktop/shortcut_grammar.h"
#include "desktop/window_services.h"
#include "state/preferences.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

QLabel* heading(const QString& text, int points, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(desktop_font(points, true));
  return label;
}

QLabel* wrapped(const QString& text, int width, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setMaximumWidth(width);
  return label;
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* created = new QPushButton(text, parent);
  created->setObjectName(name);
  return created;
}

QWidget* new_window(QWidget* parent, const char* name, const QString& title, WindowSize preferred, WindowSize minimum) {
  auto* window = new QWidget(parent, Qt::Window);
  window->setObjectName(name);
  window->setWindowTitle(title);
  window->setFont(desktop_font());
  screen_safe_geometry(window, preferred, minimum);
  return window;
}

// The folder the export location is validated against: the running
// program's data root, so that an export folder never swallows it.
std::optional<fs::path> current_data_root() {
  if (const std::optional<RuntimePaths> paths = runtime_paths()) return paths->data_root;
  return std::nullopt;
}

std::string export_saved_message(const ExportLocation& location, bool restored) {
  std::string message = restored
                            ? "The default location was restored for new AI packages:\n\n" + location.folder.string() +
                                  "\n\nExisting packages were not moved, renamed, or deleted."
                            : "New AI packages will be saved here:\n\n" + location.folder.string() +
                                  "\n\nExisting packages were not moved.";
  if (location.cloud_synchronised) {
    message += restored ? "\n\nThis folder appears to be synchronized by OneDrive."
                        : "\n\nThis folder appears to be synchronized by OneDrive. That service may upload, "
                          "replace, retain, or remove files according to its own settings.";
  }
  return message;
}

}  // namespace

void save_shortcut_settings(const fs::path& settings, const std::string& text, bool enabled) {
  // The parsed result is dropped; the call is there for its exception, so it has to stay ahead of
  // the setter.
  if (enabled) parse_shortcut(text);
  set_shortcut_preferences(settings, text, enabled);
}

std::string profile_choice_label(const ArenaProfileRow& row) {
  std::string name = "Arena Profile";
  // An empty string counts as absent, so a row with an empty friendly label, player name "Alt" and
  // id 7 gives "Alt · Profile 7". The id at the end keeps two profiles with the same name apart in
  // the list.
  if (row.friendly_label && !row.friendly_label->empty()) {
    name = *row.friendly_label;
  } else if (row.player_name && !row.player_name->empty()) {
    name = *row.player_name;
  }
  return name + " \u00b7 Profile " + std::to_string(row.profile_id);
}

std::vector<std::pair<std::string, std::string>> deck_display_choices(const Json& dashboard_data) {
  // The order comes from the map and goes by bytes, so "Zoo" precedes "alpha". A deck whose name
  // is taken over by a later one has no entry left, and so cannot be picked in rename_window.
  std::map<std::string, std::string> by_name;
  const Json& decks = json_member(dashboard_data, "decks");
  if (decks.is_array()) {
    for (const Json& deck : decks) {
      const Json& name = json_member(deck, "display_name");
      const Json& identifier = json_member(deck, "identifier");
      // The type tests come first because get<std::string> throws on a value of another type; an
      // entry without a usable name or identifier is dropped and the rest are kept.
      if (!name.is_string() || !identifier.is_string() || name.get<std::string>().empty()) continue;
      by_name[name.get<std::string>()] = identifier.get<std::string>();
    }
  }
  return {by_name.begin(), by_name.end()};
}

QWidget* settings_window(QWidget* parent, const fs::path& settings_path, SettingsWindowActions actions,
                         DesktopContext& context, const fs::path& install_folder) {
  if (QWidget* open = existing_window(parent, SETTINGS_WINDOW_KEY)) return open;
  QWidget* window = new_window(parent, "settings_window", SETTINGS_WINDOW_TITLE, {640, 650}, {480, 480});
  auto* layout = new QVBoxLayout(window);

  const ShortcutPreferences shortcut = shortcut_preferences(settings_path);
  layout->addWidget(heading("Optional Player Notes Global Shortcut", 13, window));
  auto* shortcut_entry = new QLineEdit(q(shortcut.shortcut), window);
  shortcut_entry->setObjectName("shortcut_entry");
  shortcut_entry->setMaximumWidth(character_width(shortcut_entry, 26));
  layout->addWidget(shortcut_entry);
  auto* enabled = new QCheckBox("Enable the optional system-wide shortcut", window);
  enabled->setObjectName("shortcut_enabled");
  enabled->setChecked(shortcut.enabled);
  layout->addWidget(enabled);
  layout->addWidget(
      wrapped("Recommended: open Player Notes before playing, then use Alt+Tab or the Windows taskbar. "
              "New installations leave this optional shortcut disabled. If enabled, the initial "
              "shortcut is Ctrl+Alt+M.",
              540, window));
  QPushButton* save_shortcut = button("Save Shortcut Settings", "save_shortcut", window);
  layout->addWidget(save_shortcut, 0, Qt::AlignLeft);

  layout->addWidget(heading("AI Package Export Location", 13, window));
  auto* export_row = new QHBoxLayout;
  auto* export_entry = new QLineEdit(q(ai_export_location(settings_path).string()), window);
  export_entry->setObjectName("export_entry");
  QPushButton* browse = button("Browse...", "export_browse", window);
  export_row->addWidget(export_entry, 1);
  export_row->addWidget(browse);
  layout->addLayout(export_row);
  auto* export_buttons = new QHBoxLayout;
  QPushButton* save_export = button("Save Export Location", "save_export", window);
  QPushButton* restore_export = button("Restore Default", "restore_export", window);
  export_buttons->addWidget(save_export);
  export_buttons->addWidget(restore_export);
  export_buttons->addStretch(1);
  layout->addLayout(export_buttons);

  layout->addWidget(heading("Maintenance and Diagnostics", 13, window));
  auto* maintenance = new QHBoxLayout;
  // This lambda may capture by reference because it runs only while the window is being built. The
  // click handler runs later, so it takes its own copy of the action. An empty action gets no
  // button, which lets a caller leave an entry out.
  auto add_action = [&](const char* text, const char* name, const std::function<void()>& action) {
    if (!action) return;
    QPushButton* created = button(text, name, window);
    QObject::connect(created, &QPushButton::clicked, window, [action] { run_guarded(action); });
    maintenance->addWidget(created);
  };
  add_action("Edit Deck Names", "edit_deck_names", actions.edit_deck_names);
  add_action("Rename Arena Profiles", "rename_profiles", actions.profiles);
  add_action("Arena Log Diagnostics", "log_diagnostics", actions.diagnostics);
  maintenance->addStretch(1);
  layout->addLayout(maintenance);

  layout->addWidget(heading("Storage and Cleanup", 13, window));
  layout->addWidget(
      wrapped("Review storage totals, retention periods, protected exports, and cleanup previews "
              "before anything is deleted.",
              540, window));
  QPushButton* storage = button("Open Storage and Cleanup", "open_storage", window);
  layout->addWidget(storage, 0, Qt::AlignLeft);
  layout->addStretch(1);

  // Its messages belong to this window, which stays on top after them.
  QObject::connect(save_shortcut, &QPushButton::clicked, window, [=, &context] {
    // The settings are written before anything is closed. Either failure returns with the window
    // still open and the typed text in place, and after_save is then not called. A ShortcutError
    // gets its own dialog title, so its handler stands before the general one.
    try {
      save_shortcut_settings(settings_path, shortcut_entry->text().toStdString(), enabled->isChecked());
    } catch (const ShortcutError& error) {
      context.error(window, "Shortcut", error.what());
      return;
    } catch (const std::exception& error) {
      context.error(window, "Settings", error.what());
      return;
    }
    context.info(window, "Settings", SHORTCUT_SAVED_MESSAGE);
    window->close();
    if (actions.after_save) run_guarded(actions.after_save);
  });
  QObject::connect(browse, &QPushButton::clicked, window, [=] {
    const QString chosen =
        QFileDialog::getExistingDirectory(window, "Choose AI Package Export Folder", export_entry->text());
    // A cancelled dialog returns an empty string, and the field then keeps its text. A chosen
    // folder only fills the field; nothing is stored until the save button is pressed.
    if (!chosen.isEmpty()) export_entry->setText(chosen);
  });
  // Both export buttons share this path, so the default folder passes the same validation as a
  // typed one. If validation throws, the setter is not reached, and on a restore the field is
  // rewritten only after the default was stored.
  auto save_location = [=, &context](bool restore) {
    try {
      const std::string folder =
          restore ? default_ai_export_location().string() : export_entry->text().trimmed().toStdString();
      // The data root is asked for at each click, not when the window was built. The folder that
      // validation returns is what gets stored and shown in the message, rather than the text as
      // typed.
      const ExportLocation location = validate_ai_export_location(folder, install_folder, current_data_root());
      set_ai_export_location(settings_path, location.folder.string());
      if (restore) export_entry->setText(q(location.folder.string()));
      context.info(window, EXPORT_LOCATION_TITLE, q(export_saved_message(location, restore)));
    } catch (const std::exception& error) {
      const std::string lead =
          restore ? "Tovrin could not restore the default folder.\n\n" : "Tovrin could not use that folder.\n\n";
      context.error(window, EXPORT_LOCATION_TITLE, q(lead + error.what()));
    }
  };
  QObject::connect(save_export, &QPushButton::clicked, window, [save_location] { save_location(false); });
  QObject::connect(restore_export, &QPushButton::clicked, window, [save_location] { save_location(true); });
  QObject::connect(storage, &QPushButton::clicked, window,
                   [=, &context] { storage_window(window, settings_path, context); });

  register_window(parent, SETTINGS_WINDOW_KEY, window);
  window->show();
  return window;
}

QWidget* profile_window(QWidget* parent, const fs::path& database_path, DesktopContext& context,
                        std::optional<std::int64_t> preselected, std::function<void(std::int64_t)> after_save) {
  // An open window is returned before `preselected` or `after_save` is looked at, so a second call
  // neither changes the selected profile nor replaces the callback.
  if (QWidget* open = existing_window(parent, PROFILE_WINDOW_KEY)) return open;
  QWidget* window = new_window(parent, "profile_window", PROFILE_WINDOW_TITLE, {560, 330}, {460, 280});
  auto* layout = new QVBoxLayout(window);
  layout->addWidget(heading("Local Arena Profiles", 14, window));
  layout->addWidget(
      wrapped("Give each Arena profile a local label that is easy to recognize, such as Zarnel Main "
              "or Zarnel Alt. These labels appear in Zira Rezed and stay on this computer.",
              510, window));

  std::vector<ArenaProfileRow> profiles;
  std::string listing_error;
  // A failed listing still gives a window: the list stays empty, the placeholder is shown, and the
  // error text is held back until the window has been shown.
  try {
    profiles = list_arena_profiles(database_path);
  } catch (const std::exception& error) {
    listing_error = error.what();
  }
  auto* choice = new QComboBox(window);
  choice->setObjectName("profile_choice");
  choice->setMinimumWidth(character_width(choice, 42));
  // Rows are added in the order of `profiles`, so a combo box index is also an index into that
  // vector. With an empty list the placeholder sits at index 0 with no profile behind it, which is
  // why the handlers below test for that case.
  for (const ArenaProfileRow& row : profiles) choice->addItem(q(profile_choice_label(row)));
  if (profiles.empty()) choice->addItem(NO_PROFILES_CHOICE);
  layout->addWidget(choice, 0, Qt::AlignLeft);
  auto* label = new QLineEdit(window);
  label->setObjectName("profile_label");
  label->setMinimumWidth(character_width(label, 45));
  layout->addWidget(label, 0, Qt::AlignLeft);
  QPushButton* save = button("Save Friendly Label", "save_profile_label", window);
  layout->addWidget(save, 0, Qt::AlignLeft);
  layout->addStretch(1);

  // Works on its own copy of the rows, as it is still called after this function has returned. The
  // range test covers the placeholder (index 0 with 0 rows) and the -1 that Qt gives for no
  // selection; both clear the field.
  auto fill_label = [profiles, label](int index) {
    if (index < 0 || index >= static_cast<int>(profiles.size())) {
      label->clear();
      return;
    }
    const ArenaProfileRow& row = profiles[static_cast<std::size_t>(index)];
    label->setText(q(row.friendly_label ? *row.friendly_label : row.player_name.value_or("")));
  };
  // With ids 4, 9 and 7, a preselected 7 sets index 2. An id that is not listed changes nothing,
  // and the first entry, which Qt made current when it was added, stays selected.
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (preselected && profiles[i].profile_id == *preselected) choice->setCurrentIndex(static_cast<int>(i));
  }
  // Called by hand because the signal is not connected yet, and would not fire anyway when the
  // first entry stays current. Once connected, a change of profile overwrites text typed but not
  // saved.
  fill_label(choice->currentIndex());
  QObject::connect(choice, &QComboBox::currentIndexChanged, window, fill_label);
  QObject::connect(save, &QPushButton::clicked, window, [=, &context] {
    if (profiles.empty()) {
      context.info(window, PROFILE_WINDOW_TITLE, "Play and parse a game before labeling an Arena profile.");
      return;
    }
    const std::int64_t profile = profiles[static_cast<std::size_t>(choice->currentIndex())].profile_id;
    try {
      set_arena_profile_label(database_path, profile, label->text().toStdString());
    } catch (const std::exception& error) {
      context.error(window, PROFILE_WINDOW_TITLE, error.what());
      return;
    }
    // The callback runs only after a successful write, before the message is shown and the window
    // closes; the default nullptr is skipped.
    if (after_save) after_save(profile);
    context.info(window, PROFILE_WINDOW_TITLE, "Profile label saved. It will now appear in Zira Rezed.");
    window->close();
  });
  register_window(parent, PROFILE_WINDOW_KEY, window);
  window->show();
  // A database that is not a game database is not replaced: the player
  // learns why the list is empty.
  if (!listing_error.empty()) context.error(window, PROFILE_WINDOW_TITLE, q(listing_error));
  return window;
}

QWidget* rename_window(QWidget* parent, const fs::path& dashboard_index, const fs::path& settings_path,
                       DesktopContext& context) {
  if (QWidget* open = existing_window(parent, RENAME_WINDOW_KEY)) return open;
  QWidget* window = new_window(parent, "rename_window", RENAME_WINDOW_TITLE, {580, 400}, {460, 320});
  auto* layout = new QVBoxLayout(window);
  // The list is a snapshot taken from the dashboard index when the window is built, while a save
  // goes to the settings file. A new name therefore does not show up here by itself, which is why
  // the closing message asks for another parser run.
  const std::vector<std::pair<std::string, std::string>> decks =
      deck_display_choices(_data(dashboard_index, {{"decks"}, std::nullopt}));
  auto* choice = new QComboBox(window);
  choice->setObjectName("deck_choice");
  choice->setMinimumWidth(character_width(choice, 30));
  choice->addItem(CHOOSE_DECK_CHOICE);
  for (const auto& [name, identifier] : decks) choice->addItem(q(name));
  layout->addWidget(choice, 0, Qt::AlignLeft);
  auto* name = new QLineEdit(window);
  name->setObjectName("deck_name");
  name->setMinimumWidth(character_width(name, 38));
  layout->addWidget(name, 0, Qt::AlignLeft);
  QPushButton* save = button("Save Display Name", "save_display_name", window);
  layout->addWidget(save, 0, Qt::AlignLeft);
  layout->addStretch(1);
  QObject::connect(save, &QPushButton::clicked, window, [=, &context] {
    // The "Choose Deck" entry takes index 0, so decks are shifted by one: combo box index 2 means
    // decks[1]. The placeholder gives -1 and no selection gives -2, and both are refused.
    const int index = choice->currentIndex() - 1;
    if (index < 0) {
      context.info(window, "Deck Name", "Choose a deck first.");
      return;
    }
    try {
      set_deck_display_name(settings_path, decks[static_cast<std::size_t>(index)].second, name->text().toStdString());
    } catch (const std::exception& error) {
      context.error(window, "Deck Name", error.what());
      return;
    }
    context.info(window, "Deck Name", "Display name saved. Run the parser again to refresh the dashboard.");
    window->close();
  });
  register_window(parent, RENAME_WINDOW_KEY, window);
  window->show();
  return window;
}

}  // namespace tovrin
