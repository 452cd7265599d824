/*
 * Checks how a data folder is validated, found without a dialog, remembered in the bootstrap file
 * and chosen through dialogs. The path tables run against a pretend disk and environment in
 * Windows and POSIX style, and a few cases repeat the checks on a real temporary folder. From the
 * candidates on, the tests share one fixture whose environment variables point into its own
 * temporary folder, and they change variables and files step by step, so the statements inside a
 * test depend on their order. The dialog tests replace the user with a queue of answers and a
 * callback, then compare the log of what was shown.
 */
#include "state/data_root.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "common/version.h"
#include "fake_folders.h"
#include "temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::FakeFolders;
using testing::read_text_file;
using testing::TempFolder;
using testing::write_text_file;

// ---- Validation as a table, in both path styles ----

struct ValidationCase {
  // Path text exactly as a user or a saved setting would give it, before any normalising.
  const char* folder;
  // True accepts a folder that does not exist yet. With false it must already be there, so the
  // Documents\Missing row gives the unavailable message.
  bool create;
  const char* message;  // nullptr: accepted
};

// Folds acceptance and refusal into one string, so a table row needs a single comparison. An
// exception of another type is not caught here and fails the test.
std::string validation_outcome(const std::string& folder, bool create, const platform::Environment& env,
                               const FakeFolders& disk, const std::string& install, const std::string& dev) {
  try {
    validate_data_root_text(folder, install, dev, create, env, disk);
    return "accepted";
  } catch (const DataRootError& error) {
    return error.what();
  }
}

TEST(DataRootValidation, GivesEachMessageForWindowsPaths) {
  // The reserved folders come from these variables, not from fixed paths: "C:\PROGRAM FILES
  // (X86)\Data" is refused because of the third entry.
  platform::FakeEnvironment env({{"WINDIR", "C:\\Windows"},
                                 {"ProgramFiles", "C:\\Program Files"},
                                 {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                                 {"USERPROFILE", "C:\\Users\\p"}},
                                "C:\\Users\\p");
  FakeFolders disk(PathStyle::windows, "C:\\Users\\p");
  disk.add_folder("C:\\Windows\\System32");
  disk.add_folder("E:\\Locked");
  // The row for this folder asks for E:\Locked\Data, which does not exist, so the refusal has to
  // come from the parent that does.
  disk.refuse_writes("E:\\Locked");
  disk.add_file("C:\\Users\\p\\notes.txt");
  // The text of this path lies outside the reserved folders. Shortcut\Data is refused because the
  // link is followed into C:\Windows.
  disk.add_link("C:\\Users\\p\\Shortcut", "C:\\Windows\\System32");
  disk.add_folder("C:\\Users\\p\\Documents");

  // Each row isolates one rule. "C:MTGA Logs" names a drive but no root, so it is not a full path,
  // and "C:\Users\.." collapses to the drive root. "C:\Program FilesX\Data" is accepted because
  // reserved folders match by whole path components, not by leading characters.
  const std::vector<ValidationCase> cases{
      {"MTGA Logs", true, NOT_FULL_PATH_MESSAGE},
      {"~\\MTGA Logs", true, NOT_FULL_PATH_MESSAGE},
      {"\\MTGA Logs", true, NOT_FULL_PATH_MESSAGE},
      {"C:MTGA Logs", true, NOT_FULL_PATH_MESSAGE},
      {"/home/p/MTGA Logs", true, NOT_FULL_PATH_MESSAGE},
      {"\\\\server\\share\\Tovrin", true, NETWORK_FOLDER_MESSAGE},
      {"//server/share/Tovrin", true, NETWORK_FOLDER_MESSAGE},
      {"C:\\", true, DRIVE_ROOT_MESSAGE},
      {"d:/", true, DRIVE_ROOT_MESSAGE},
      {"C:\\Users\\..", true, DRIVE_ROOT_MESSAGE},
      {"c:\\windows\\Temp", true, RESERVED_FOLDER_MESSAGE},
      {"C:\\Program Files", true, RESERVED_FOLDER_MESSAGE},
      {"C:\\PROGRAM FILES (X86)\\Data", true, RESERVED_FOLDER_MESSAGE},
      {"D:\\apps\\TOVRIN\\data", true, RESERVED_FOLDER_MESSAGE},
      {"D:\\src\\tovrin", true, RESERVED_FOLDER_MESSAGE},
      {"C:\\Users\\p\\AppData\\LocalLow\\Wizards Of The Coast\\MTGA\\Logs", true, RESERVED_FOLDER_MESSAGE},
      {"C:\\Users\\p\\Shortcut\\Data", true, RESERVED_FOLDER_MESSAGE},
      {"C:\\Users\\p\\notes.txt", true, NOT_A_FOLDER_MESSAGE},
      {"C:\\Users\\p\\Documents\\Missing", false, LOCATION_UNAVAILABLE_MESSAGE},
      {"E:\\Locked\\Data", true, LOCATION_NOT_WRITABLE_MESSAGE},
      {"C:\\Program FilesX\\Data", true, nullptr},
      {"C:\\Users\\p\\Documents", false, nullptr},
  };
  for (const ValidationCase& c : cases) {
    // The last two arguments are the installation and development folders. The row
    // "D:\apps\TOVRIN\data" differs from the first in case, which shows that Windows paths compare
    // without regard to case. The streamed folder names the failing row, and the loop goes on to
    // the next one.
    EXPECT_EQ(validation_outcome(c.folder, c.create, env, disk, "D:\\Apps\\Tovrin", "D:\\src\\tovrin"),
              c.message ? c.message : "accepted")
        << c.folder;
  }
}

TEST(DataRootValidation, GivesEachMessageForPosixPaths) {
  // The Windows variable names are reused with POSIX paths, so the same rule reserves
  // /opt/programs and /srv/windows here.
  platform::FakeEnvironment env({{"ProgramFiles", "/opt/programs"}, {"WINDIR", "/srv/windows"}}, "/home/p");
  FakeFolders disk(PathStyle::posix, "/home/p");
  disk.add_folder("/srv/windows");
  disk.add_folder("/mnt/locked");
  disk.refuse_writes("/mnt/locked");
  disk.add_file("/home/p/notes.txt");
  // As in the Windows table, the link's own path is harmless and its target lies below the WINDIR
  // folder.
  disk.add_link("/home/p/shortcut", "/srv/windows/system");
  disk.add_folder("/home/p/Documents");

  // Two rows turn out differently from the Windows table: "C:\Users\p" is not a full path in this
  // style, and "/OPT/programs/data" is accepted because case matters, so it is not inside
  // /opt/programs.
  const std::vector<ValidationCase> cases{
      {"MTGA Logs", true, NOT_FULL_PATH_MESSAGE},
      {"~/MTGA Logs", true, NOT_FULL_PATH_MESSAGE},
      {"C:\\Users\\p", true, NOT_FULL_PATH_MESSAGE},
      {"//server/share/Tovrin", true, NETWORK_FOLDER_MESSAGE},
      {"/", true, DRIVE_ROOT_MESSAGE},
      {"/home/..", true, DRIVE_ROOT_MESSAGE},
      {"/opt/programs/data", true, RESERVED_FOLDER_MESSAGE},
      {"/srv/windows", true, RESERVED_FOLDER_MESSAGE},
      {"/usr/lib/tovrin/data", true, RESERVED_FOLDER_MESSAGE},
      {"/src/tovrin/build", true, RESERVED_FOLDER_MESSAGE},
      {"/home/p/AppData/LocalLow/Wizards Of The Coast/MTGA", true, RESERVED_FOLDER_MESSAGE},
      {"/home/p/shortcut/data", true, RESERVED_FOLDER_MESSAGE},
      {"/home/p/notes.txt", true, NOT_A_FOLDER_MESSAGE},
      {"/home/p/Documents/Missing", false, LOCATION_UNAVAILABLE_MESSAGE},
      {"/mnt/locked/data", true, LOCATION_NOT_WRITABLE_MESSAGE},
      {"/OPT/programs/data", true, nullptr},
      {"/home/p/Documents", false, nullptr},
  };
  for (const ValidationCase& c : cases) {
    EXPECT_EQ(validation_outcome(c.folder, c.create, env, disk, "/usr/lib/tovrin", "/src/tovrin"),
              c.message ? c.message : "accepted")
        << c.folder;
  }
}

TEST(DataRootValidation, ReturnsTheAbsoluteFolderAndLeavesNoProbeOrNewFolderBehind) {
  platform::FakeEnvironment env({}, "C:\\Users\\p");
  FakeFolders disk(PathStyle::windows, "C:\\Users\\p");
  disk.add_folder("C:\\Users\\p\\Documents");
  // The input uses forward slashes and a trailing slash. The result has backslashes and no
  // trailing one, so callers get one spelling of the folder.
  EXPECT_EQ(validate_data_root_text("C:/Users/p/Documents/MTGA Logs/", std::nullopt, std::nullopt, true, env, disk),
            "C:\\Users\\p\\Documents\\MTGA Logs");
  // Testing a missing folder for writing may need to create it for a moment. Validation has to
  // undo that, since the user may still choose another place.
  EXPECT_FALSE(disk.has_folder("C:\\Users\\p\\Documents\\MTGA Logs"));
  EXPECT_TRUE(disk.has_folder("C:\\Users\\p\\Documents"));
  // The test adds no files to this disk, so a count above zero would be a probe file left behind.
  EXPECT_EQ(disk.file_count(), 0u);
}

TEST(DataRootValidation, ProbesTheRealDisk) {
  TempFolder temp;
  platform::FakeEnvironment env({}, path_text(temp / "home"));
  const fs::path missing = temp / "parent" / "MTGA Logs";
  fs::create_directories(missing.parent_path());

  // Called with the path alone, to cover the default arguments. The folder is missing and still
  // accepted, so the default must allow creation, unlike the explicit false below.
  EXPECT_EQ(validate_data_root(path_text(missing)), missing);
  EXPECT_FALSE(fs::exists(missing));

  fs::create_directories(missing);
  EXPECT_EQ(validate_data_root(path_text(missing), std::nullopt, std::nullopt, false, env), missing);
  // An existing folder is probed as well, and must be as empty afterwards as it was before.
  EXPECT_TRUE(fs::is_empty(missing));

  write_text_file(temp / "file", "x");
  try {
    // The parent is a regular file, so nothing can be created below it. This gives the not
    // writable message; the not a folder message belongs to a path that is itself a file.
    validate_data_root(path_text(temp / "file" / "below"), std::nullopt, std::nullopt, true, env);
    // FAIL records the failure and returns from the test, so it is reached when validation did not
    // throw.
    FAIL() << "a folder below a file was accepted";
  } catch (const DataRootError& error) {
    EXPECT_STREQ(error.what(), LOCATION_NOT_WRITABLE_MESSAGE);
  }
  try {
    validate_data_root(path_text(temp / "gone"), std::nullopt, std::nullopt, false, env);
    FAIL() << "a missing saved folder was accepted";
  } catch (const DataRootError& error) {
    EXPECT_STREQ(error.what(), LOCATION_UNAVAILABLE_MESSAGE);
  }
}

TEST(DataRootValidation, RefusesALinkIntoTheInstallationFolderOnTheRealDisk) {
  TempFolder temp;
  platform::FakeEnvironment env({}, path_text(temp / "home"));
  fs::create_directories(temp / "install" / "data");
  // The path checked below goes through this link and does not mention the install folder, so
  // comparing text alone would let it pass. Creating the link throws where the system does not
  // permit it.
  fs::create_directory_symlink(temp / "install", temp / "innocent");
  try {
    validate_data_root(path_text(temp / "innocent" / "data"), temp / "install", std::nullopt, true, env);
    FAIL() << "a link into the installation folder was accepted";
  } catch (const DataRootError& error) {
    EXPECT_STREQ(error.what(), RESERVED_FOLDER_MESSAGE);
  }
}

// ---- Candidates and resolution without a dialog ----

struct Home {
  // Members are initialised in the order they are declared: the paths below are built from temp,
  // and env is built from the paths. Reordering them would read members that are not yet
  // constructed.
  TempFolder temp;
  fs::path home = temp / "home";
  fs::path documents = temp / "docs" / "MTGA Logs";
  fs::path bootstrap = temp / "local" / "Tovrin" / "bootstrap.json";
  // The first two variables keep lookups inside the temporary folder and off the real profile.
  // OneDrive starts disabled, so a test that wants it has to unset the third variable first.
  platform::FakeEnvironment env{{{"TOVRIN_DOCUMENTS_ROOT", path_text(documents)},
                                 {"TOVRIN_BOOTSTRAP_PATH", path_text(bootstrap)},
                                 {"TOVRIN_DISABLE_ONEDRIVE", "1"}},
                                home};
  // Creates just the home folder. The documents folder and the bootstrap file stay missing until a
  // test writes them, and several tests rely on that.
  Home() { fs::create_directories(home); }
};

// Two of the marker names stand for folders and the rest for files holding an empty JSON object. A
// new folder marker has to be added to the condition, or it would be written as a file.
void add_markers(const fs::path& root, const std::vector<std::string>& markers) {
  for (const std::string& marker : markers) {
    if (marker == "Deck Logs" || marker == "Player Logs/Tovrin Archive") {
      fs::create_directories(root / marker);
    } else {
      write_text_file(root / marker, "{}");
    }
  }
}

TEST(DataRootCandidates, CountsMarkersAndNeedsTwoToBeCredible) {
  Home h;
  // A root that does not exist scores zero instead of raising an error.
  EXPECT_EQ(existing_root_score(h.documents), 0);
  add_markers(h.documents, {"player_notes.json"});
  EXPECT_EQ(existing_root_score(h.documents), 1);
  EXPECT_TRUE(credible_existing_roots(h.env).empty());
  add_markers(h.documents, {"Deck Logs"});
  EXPECT_EQ(credible_existing_roots(h.env), std::vector<fs::path>{h.documents});
  // Markers add up on disk: the two written above plus these three give 5.
  add_markers(h.documents, {"Tovrin/settings.json", "mtga_games.sqlite3", "Player Logs/Tovrin Archive"});
  EXPECT_EQ(existing_root_score(h.documents), 5);
}

TEST(DataRootCandidates, OneDriveFollowsItsVariables) {
  Home h;
  h.env.unset("TOVRIN_DISABLE_ONEDRIVE");
  // Without any OneDrive variables the profile's own OneDrive folder counts
  // once its parent exists.
  EXPECT_EQ(onedrive_root(h.env), std::nullopt);
  // Creates the Desktop folder but not "MTGA Logs" below it, because the parent is what makes the
  // candidate count.
  fs::create_directories(h.home / "OneDrive" / "Desktop");
  EXPECT_EQ(onedrive_root(h.env), h.home / "OneDrive" / "Desktop" / "MTGA Logs");

  fs::create_directories(h.temp / "consumer" / "Desktop");
  // The profile's own OneDrive folder still exists at this point, so the next check also proves
  // that the variable goes before it.
  h.env.set("OneDriveConsumer", path_text(h.temp / "consumer"));
  EXPECT_EQ(onedrive_root(h.env), h.temp / "consumer" / "Desktop" / "MTGA Logs");

  h.env.set("TOVRIN_DISABLE_ONEDRIVE", "1");
  EXPECT_EQ(onedrive_root(h.env), std::nullopt);
  // A value other than "1" need not disable anything: "yes" leaves the candidate in place.
  h.env.set("TOVRIN_DISABLE_ONEDRIVE", "yes");
  EXPECT_NE(onedrive_root(h.env), std::nullopt);

  // A named folder whose parent is missing leaves no candidate at all.
  h.env.set("TOVRIN_ONEDRIVE_ROOT", path_text(h.temp / "nowhere" / "MTGA Logs"));
  // The consumer folder from above is still usable, yet it is not taken as a fallback once a
  // folder has been named.
  EXPECT_EQ(onedrive_root(h.env), std::nullopt);
  // A named folder is used as it stands, with no "Desktop/MTGA Logs" added. Its parent exists, and
  // "Mine" itself does not have to.
  h.env.set("TOVRIN_ONEDRIVE_ROOT", path_text(h.temp / "consumer" / "Mine"));
  EXPECT_EQ(onedrive_root(h.env), h.temp / "consumer" / "Mine");
}

TEST(DataRootResolution, FirstMatchWinsWithoutValidating) {
  Home h;
  // Nothing known: the Documents candidate.
  EXPECT_EQ(noninteractive_root(h.env), h.documents);

  // One credible candidate.
  const fs::path onedrive = h.temp / "od" / "MTGA Logs";
  // The candidate needs an existing parent and the OneDrive switch off the fixture's default. The
  // two markers added below then make it credible, while Documents still scores zero.
  fs::create_directories(onedrive.parent_path());
  h.env.unset("TOVRIN_DISABLE_ONEDRIVE");
  h.env.set("TOVRIN_ONEDRIVE_ROOT", path_text(onedrive));
  add_markers(onedrive, {"player_notes.json", "mtga_games.sqlite3"});
  EXPECT_EQ(noninteractive_root(h.env), onedrive);

  // Two credible candidates: neither is picked.
  add_markers(h.documents, {"player_notes.json", "Deck Logs"});
  EXPECT_EQ(noninteractive_root(h.env), h.documents);

  // A relative saved root is no saved root; an absolute one wins.
  write_text_file(h.bootstrap, R"({"selected_data_root": "relative/folder"})");
  // No path is passed, so the bootstrap file is found through TOVRIN_BOOTSTRAP_PATH.
  EXPECT_EQ(saved_root(std::nullopt, h.env), std::nullopt);
  write_text_file(h.bootstrap, R"({"selected_data_root": "   "})");
  // A root made of blanks counts as not saved.
  EXPECT_EQ(saved_root(std::nullopt, h.env), std::nullopt);
  // The saved text contains "..", and the result is expected without it: saved/../chosen becomes
  // chosen. Both credible candidates still exist, so this also shows the saved root going before
  // them.
  write_text_file(h.bootstrap, "{\"selected_data_root\": \"" + path_text(h.temp / "saved" / ".." / "chosen") + "\"}");
  EXPECT_EQ(noninteractive_root(h.env), h.temp / "chosen");

  // The variable beats everything, even a folder the chooser would refuse.
  h.env.set("ProgramFiles", path_text(h.temp / "pf"));
  // Setting ProgramFiles makes the pf folder reserved, so the validator would refuse this path.
  // The lookup without a dialog returns it unchecked, and must not create it either.
  h.env.set("TOVRIN_DATA_ROOT", path_text(h.temp / "pf" / "Data"));
  EXPECT_EQ(noninteractive_root(h.env), h.temp / "pf" / "Data");
  EXPECT_FALSE(fs::exists(h.temp / "pf"));
}

TEST(DataRootResolution, ExpandsTheHomeFolderInVariables) {
  Home h;
  // A leading "~" is expanded when it comes from a variable, whereas the validation tables refuse
  // it in a typed path.
  h.env.set("TOVRIN_DATA_ROOT", "~/Tovrin Data");
  EXPECT_EQ(environment_root(h.env), h.home / "Tovrin Data");
  h.env.set("TOVRIN_BOOTSTRAP_PATH", "~/boot.json");
  EXPECT_EQ(bootstrap_path(h.env), h.home / "boot.json");
  h.env.unset("TOVRIN_BOOTSTRAP_PATH");
  // LOCALAPPDATA decides the place once the explicit bootstrap variable is gone, which is why that
  // one is unset first.
  h.env.set("LOCALAPPDATA", path_text(h.temp / "lad"));
  EXPECT_EQ(bootstrap_path(h.env), h.temp / "lad" / "Tovrin" / "bootstrap.json");
}

// ---- The bootstrap file ----

TEST(Bootstrap, WritesItsKeysAndKeepsOthers) {
  Home h;
  // The old file holds one foreign key and one key the writer owns. The foreign key must survive,
  // and "schema" gets its new value without losing its place, so both come before the newly added
  // keys.
  write_text_file(h.bootstrap, R"({"note": "kept", "schema": "old"})");
  const fs::path folder = h.temp / "D\xC3\xA9j\xC3\xA0";
  EXPECT_EQ(write_bootstrap(folder, h.bootstrap, std::nullopt, h.env), h.bootstrap);
  // Compares the whole file, so key order, two-space indent and the missing final newline are all
  // fixed by this test.
  EXPECT_EQ(read_text_file(h.bootstrap),
            "{\n  \"note\": \"kept\",\n  \"schema\": \"tovrin-data-location/1\",\n"
            "  \"selected_data_root\": \"" +
                path_text(folder) + "\",\n  \"setup_complete\": true,\n  \"application_version\": \"" + APP_VERSION +
                "\"\n}");
  EXPECT_EQ(saved_root(h.bootstrap, h.env), folder);
}

TEST(Bootstrap, RefusesToReplaceAFileItCannotRead) {
  Home h;
  // The first content is cut-off JSON; the second is valid JSON but an array, not an object. Both
  // count as unreadable.
  for (const std::string& content : {std::string("{\"selected_data_root\": "), std::string("[1, 2]")}) {
    write_text_file(h.bootstrap, content);
    // Writing is strict and reading is lenient: the writer throws and leaves the content alone,
    // while the reader returns an empty object and so yields no saved root.
    EXPECT_THROW(write_bootstrap(h.temp / "x", h.bootstrap, std::nullopt, h.env), BootstrapWriteError);
    EXPECT_EQ(read_text_file(h.bootstrap), content);
    EXPECT_EQ(read_bootstrap(h.bootstrap), Json::object());
    EXPECT_EQ(saved_root(h.bootstrap, h.env), std::nullopt);
  }
}

TEST(Bootstrap, WritesTheRegistryHintOnlyForTheDefaultBootstrapFile) {
  Home h;
  platform::FakeRegistry registry;
  // Here the path is passed in and the override variable is set as well, so this is not the
  // default bootstrap file and the registry stays empty.
  write_bootstrap(h.temp / "root", h.bootstrap, std::nullopt, h.env, &registry);
  EXPECT_EQ(registry.read(DATA_ROOT_HINT_KEY, DATA_ROOT_HINT_VALUE), std::nullopt);

  h.env.unset("TOVRIN_BOOTSTRAP_PATH");
  h.env.set("LOCALAPPDATA", path_text(h.temp / "lad"));
  // With no path given and the override gone, the file lands under LOCALAPPDATA and the hint is
  // written beside it in the registry passed in.
  write_bootstrap(h.temp / "root", std::nullopt, std::nullopt, h.env, &registry);
  EXPECT_EQ(registry.read(DATA_ROOT_HINT_KEY, DATA_ROOT_HINT_VALUE),
            std::optional<platform::RegistryValue>(path_text(h.temp / "root")));
  EXPECT_TRUE(fs::exists(h.temp / "lad" / "Tovrin" / "bootstrap.json"));

  // The default store on Linux is a file beside the bootstrap file.
  write_bootstrap(h.temp / "other", std::nullopt, std::nullopt, h.env);
  platform::FileRegistry store(platform::user_registry_store(h.env));
  EXPECT_EQ(store.read(DATA_ROOT_HINT_KEY, DATA_ROOT_HINT_VALUE),
            std::optional<platform::RegistryValue>(path_text(h.temp / "other")));
}

// ---- The chooser and the resolution with a dialog ----

class ScriptedDialogs : public DataRootDialogs {
 public:
  // Each dialog is logged as one "kind|title|message" string, so a test can check kind, wording
  // and order by comparing one list.
  void show_error(const std::string& title, const std::string& message) override {
    shown.push_back("error|" + title + "|" + message);
  }
  void show_information(const std::string& title, const std::string& message) override {
    shown.push_back("info|" + title + "|" + message);
  }
  bool ask_retry(const std::string& title, const std::string& message) override {
    shown.push_back("retry|" + title + "|" + message);
    return next_answer();
  }
  bool ask_yes_no(const std::string& title, const std::string& message) override {
    shown.push_back("yesno|" + title + "|" + message);
    return next_answer();
  }
  // Stands in for the chooser window. The callback gets the live chooser and plays the user;
  // without a callback the result is none, as if the window had been cancelled.
  std::optional<fs::path> run_chooser(DataRootChooser& chooser) override {
    ++chooser_runs;
    titles.clear();
    for (const auto& choice : chooser.choices()) titles.push_back(choice.title);
    preselected = chooser.selected();
    return in_chooser ? in_chooser(chooser) : std::nullopt;
  }

  // Takes answers first in, first out. An empty queue answers false, so an unplanned question
  // counts as Cancel or No and a retry loop still ends.
  bool next_answer() {
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<std::string> shown;
  // Shared by the retry and yes/no questions, so answers must be queued in the order the questions
  // will appear.
  std::deque<bool> answers;
  std::function<std::optional<fs::path>(DataRootChooser&)> in_chooser;
  int chooser_runs = 0;
  std::vector<std::string> titles;
  std::optional<std::size_t> preselected;
};

TEST(DataRootChooser, OffersOneRecommendedExistingRoot) {
  Home h;
  add_markers(h.documents, {"player_notes.json", "Deck Logs"});
  ScriptedDialogs dialogs;
  // The candidates are worked out here from the files on disk, so the markers have to be written
  // first.
  DataRootChooser chooser(current_candidates(h.env), std::nullopt, std::nullopt, dialogs, h.env);
  std::vector<std::string> titles;
  for (const auto& choice : chooser.choices()) titles.push_back(choice.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Use Existing Tovrin Data in Local Documents \u2014 recommended",
                                              "Choose Another Folder"}));
  EXPECT_EQ(chooser.selected(), std::optional<std::size_t>(0));
  EXPECT_EQ(chooser.status_line(), "Selected: " + path_text(h.documents));
}

TEST(DataRootChooser, OffersTwoExistingRootsWithoutPreselection) {
  Home h;
  const fs::path onedrive = h.temp / "od" / "MTGA Logs";
  add_markers(onedrive, {"player_notes.json", "mtga_games.sqlite3"});
  add_markers(h.documents, {"player_notes.json", "Deck Logs"});
  h.env.unset("TOVRIN_DISABLE_ONEDRIVE");
  h.env.set("TOVRIN_ONEDRIVE_ROOT", path_text(onedrive));
  ScriptedDialogs dialogs;
  DataRootChooser chooser(current_candidates(h.env), std::nullopt, std::nullopt, dialogs, h.env);
  std::vector<std::string> titles;
  for (const auto& choice : chooser.choices()) titles.push_back(choice.title);
  // With two existing roots, neither title carries "recommended" and nothing is preselected, since
  // a wrong default could hide the user's real data.
  EXPECT_EQ(titles, (std::vector<std::string>{"Use Existing Tovrin Data in Local Documents",
                                              "Use Existing Tovrin Data in OneDrive", "Choose Another Folder"}));
  EXPECT_EQ(chooser.selected(), std::nullopt);
  EXPECT_FALSE(chooser.can_confirm());
  EXPECT_EQ(chooser.status_line(), "No location selected. Choose one location to continue.");
  // Confirming without a selection returns none and tells the user why, even though can_confirm
  // already reports false.
  EXPECT_EQ(chooser.confirm(), std::nullopt);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"info|Tovrin Data Location|Choose a data location before "
                                                     "continuing."}));
}

TEST(DataRootChooser, PreselectsDocumentsAndNeverOneDrive) {
  Home h;
  const fs::path onedrive = h.temp / "od" / "MTGA Logs";
  // The parent alone makes OneDrive available as a new location. With no markers in either place,
  // the titles do not speak of existing data.
  fs::create_directories(onedrive.parent_path());
  h.env.unset("TOVRIN_DISABLE_ONEDRIVE");
  h.env.set("TOVRIN_ONEDRIVE_ROOT", path_text(onedrive));
  ScriptedDialogs dialogs;
  DataRootChooser chooser(current_candidates(h.env), std::nullopt, std::nullopt, dialogs, h.env);
  ASSERT_EQ(chooser.choices().size(), 3u);
  EXPECT_EQ(chooser.choices()[0].title, "Local Documents \u2014 recommended");
  EXPECT_EQ(chooser.choices()[1].title, "OneDrive");
  EXPECT_EQ(chooser.choices()[1].folder, onedrive);
  EXPECT_EQ(chooser.selected(), std::optional<std::size_t>(0));

  // Index 2 is the custom folder entry, after Documents at 0 and OneDrive at 1.
  chooser.select(2);
  EXPECT_EQ(chooser.status_line(), "Selected: Choose a custom folder with Browse\u2026");
  // An entry of blanks is treated like no choice at all and gets the same message.
  chooser.set_custom_entry("   ");
  EXPECT_EQ(chooser.confirm(), std::nullopt);
  EXPECT_EQ(dialogs.shown.back(), "info|Tovrin Data Location|Choose a data location before continuing.");
  // The blanks around the entry are trimmed, so it counts as a choice and reaches validation,
  // which refuses it as a relative path.
  chooser.set_custom_entry("  relative  ");
  EXPECT_EQ(chooser.status_line(), "Selected: relative");
  EXPECT_EQ(chooser.confirm(), std::nullopt);
  EXPECT_EQ(dialogs.shown.back(), std::string("error|Tovrin Data Location|") + NOT_FULL_PATH_MESSAGE);
  EXPECT_FALSE(fs::exists(h.bootstrap));

  // Replaces the refused text with the browsed folder, which does not exist yet and is still
  // accepted.
  chooser.browse_chose(h.temp / "picked");
  EXPECT_EQ(chooser.selected(), std::optional<std::size_t>(2));
  // A successful confirm also saves the folder to the bootstrap file, as the next check reads
  // back.
  EXPECT_EQ(chooser.confirm(), h.temp / "picked");
  EXPECT_EQ(saved_root(h.bootstrap, h.env), h.temp / "picked");
}

TEST(DataRootChooser, EnvironmentVariableFailureEndsWithNone) {
  Home h;
  h.env.set("ProgramFiles", path_text(h.temp / "pf"));
  h.env.set("TOVRIN_DATA_ROOT", path_text(h.temp / "pf" / "Data"));
  ScriptedDialogs dialogs;
  // Unlike the lookup without a dialog, this path validates the variable. A refused value ends
  // with an error and none.
  EXPECT_EQ(choose_data_root(dialogs, std::nullopt, std::nullopt, h.env, {h.bootstrap}), std::nullopt);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{std::string("error|Tovrin Data Location|The TOVRIN_DATA_ROOT "
                                                                 "location cannot be used.\n\n") +
                                                     RESERVED_FOLDER_MESSAGE}));
  EXPECT_FALSE(fs::exists(h.bootstrap));

  h.env.set("TOVRIN_DATA_ROOT", path_text(h.temp / "fine"));
  // An accepted variable is used but not saved, so it applies as long as it is set and leaves the
  // remembered folder alone.
  EXPECT_EQ(choose_data_root(dialogs, std::nullopt, std::nullopt, h.env, {h.bootstrap}), h.temp / "fine");
  EXPECT_FALSE(fs::exists(h.bootstrap));
}

TEST(DataRootChooser, SavedRootRefreshesTheBootstrapFile) {
  Home h;
  // The saved folder has to exist, or the retry question of the next test would appear.
  fs::create_directories(h.temp / "saved");
  write_text_file(h.bootstrap, "{\"selected_data_root\": \"" + path_text(h.temp / "saved") +
                                   "\", \"application_version\": \"1.0.0\", \"extra\": 1}");
  ScriptedDialogs dialogs;
  EXPECT_EQ(choose_data_root(dialogs, std::nullopt, std::nullopt, h.env, {h.bootstrap}), h.temp / "saved");
  const Json written = read_bootstrap(h.bootstrap);
  // The version is rewritten to the current one while the unknown key "extra" is kept.
  EXPECT_EQ(written["application_version"], APP_VERSION);
  EXPECT_EQ(written["extra"], 1);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST(DataRootChooser, UnavailableSavedRootOffersRetryThenTheChooserWithTheReplacementQuestion) {
  Home h;
  const fs::path saved = h.temp / "unplugged" / "MTGA Logs";
  write_text_file(h.bootstrap, "{\"selected_data_root\": \"" + path_text(saved) + "\"}");
  ScriptedDialogs dialogs;
  // Retry once, then Cancel; in the chooser confirm the preselected
  // Documents folder, say No to the question once, then Yes.
  dialogs.answers = {true, false, false, true};
  // The first confirm meets the answer No and returns none, so the second one runs and gets Yes.
  // Should the first succeed, the callback returns none and the test fails.
  dialogs.in_chooser = [](DataRootChooser& chooser) -> std::optional<fs::path> {
    if (chooser.confirm()) return std::nullopt;
    return chooser.confirm();
  };
  EXPECT_EQ(choose_data_root(dialogs, std::nullopt, std::nullopt, h.env, {h.bootstrap}), h.documents);

  const std::string retry = "retry|Tovrin Data Location Unavailable|Tovrin cannot access its saved data location:\n\n" +
                            path_text(saved) +
                            "\n\nNo replacement database was created. Reconnect the location and choose Retry, or "
                            "choose Cancel to select another folder.";
  const std::string question =
      "yesno|Replace the Saved Data Location|The previous Tovrin data location(s) will "
      "remain untouched:\n\n" +
      path_text(saved) + "\n\nTovrin will instead use:\n\n" + path_text(h.documents) +
      "\n\nThis does not move or merge any data. The saved location will change only if "
      "you select Yes. Continue?";
  // Retry shows twice because the folder is still missing after the first attempt. The question
  // shows twice within one chooser run, so a No leaves the window open.
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{retry, retry, question, question}));
  EXPECT_EQ(dialogs.chooser_runs, 1);
  EXPECT_EQ(saved_root(h.bootstrap, h.env), h.documents);
  // Looking for an unavailable location must not create it, or an empty folder would later pass
  // for the user's data.
  EXPECT_FALSE(fs::exists(saved));
}

TEST(DataRootChooser, CancelWritesNothing) {
  Home h;
  // No callback is set, so the chooser returns none at once.
  ScriptedDialogs dialogs;
  EXPECT_EQ(choose_data_root(dialogs, std::nullopt, std::nullopt, h.env, {h.bootstrap}), std::nullopt);
  EXPECT_EQ(dialogs.chooser_runs, 1);
  EXPECT_FALSE(fs::exists(h.bootstrap));
}

TEST(DataRootChooser, ChoosingTheExistingRootAsksNoQuestion) {
  Home h;
  add_markers(h.documents, {"player_notes.json", "Deck Logs"});
  ScriptedDialogs dialogs;
  dialogs.in_chooser = [](DataRootChooser& chooser) { return chooser.confirm(); };
  EXPECT_EQ(choose_data_root(dialogs, std::nullopt, std::nullopt, h.env, {h.bootstrap}), h.documents);
  // The chosen folder is the one that already holds the data, so there is no previous location to
  // ask about.
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST(DataRootChooser, CorruptBootstrapKeepsTheWindowOpenAndTheFile) {
  Home h;
  write_text_file(h.bootstrap, "not json");
  ScriptedDialogs dialogs;
  dialogs.in_chooser = [](DataRootChooser& chooser) { return chooser.confirm(); };
  // The unreadable file counts as no saved root, so the chooser opens directly. Confirm then
  // cannot write the file, reports that and returns none.
  EXPECT_EQ(choose_data_root(dialogs, std::nullopt, std::nullopt, h.env, {h.bootstrap}), std::nullopt);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  // Searching backwards from position 0 and expecting 0 is a test for a prefix. The rest of the
  // message is left open.
  EXPECT_EQ(dialogs.shown[0].rfind("error|Tovrin Data Location|Tovrin did not change the saved data location file " +
                                       path_text(h.bootstrap) + " because it is not valid JSON",
                                   0),
            0u)
      << dialogs.shown[0];
  EXPECT_EQ(read_text_file(h.bootstrap), "not json");
}

}  // namespace
}  // namespace tovrin
