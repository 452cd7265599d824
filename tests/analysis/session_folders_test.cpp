/*
 * Checks how a parse names, fills and archives its session folders, with a new temporary folder
 * per test and a fixed clock time, so that names such as 2026-03-14_1902_2 can be spelled out. The
 * tests follow a session's life: take a numbered folder, copy the log to the archive, name the
 * deck, write the info, reports and history, then point `latest` at the result. Many of them are
 * about failure, where a missing log, a damaged history, a full disk or a locked pointer must not
 * cost earlier data. The pointer tests extend the base fixture and replace linking, removing and
 * waiting through hooks, so that they need no real lock or delay.
 */
#include "analysis/session_folders.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "common/files.h"
#include "common/hashing.h"
#include "support/without_waiting.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

class SessionFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test processes that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("tovrin-sessions-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// `folder_stamp` goes into folder and archive names, `iso_with_offset` into session_info.txt. A
// constant time makes repeated calls collide on the same name, which is what the numbering tests
// need.
ParseClockTime stamp_time() {
  ParseClockTime t;
  t.folder_stamp = "2026-03-14_1902";
  t.iso_with_offset = "2026-03-14T19:02:11-05:00";
  return t;
}

// Fills just the two card lists that the expected fingerprint is built from; the other fields keep
// their defaults.
LatestDeck deck_with(const Json& command_zone, const Json& main_deck) {
  LatestDeck deck;
  deck.command_zone = command_zone;
  deck.main_deck = main_deck;
  return deck;
}

// Each call has to create its folder, or the next one would find the same name free. The first
// takes the plain stamp and numbering starts at 2.
TEST_F(SessionFoldersTest, NumbersSessionFoldersWithinOneStamp) {
  const auto first = unique_session_dir(dir_, "Session_Combined", stamp_time());
  const auto second = unique_session_dir(dir_, "Session_Combined", stamp_time());
  const auto third = unique_session_dir(dir_, "Session_Combined", stamp_time());
  EXPECT_EQ(first, dir_ / "Session_Combined" / "2026-03-14_1902");
  EXPECT_EQ(second, dir_ / "Session_Combined" / "2026-03-14_1902_2");
  EXPECT_EQ(third, dir_ / "Session_Combined" / "2026-03-14_1902_3");
  EXPECT_TRUE(fs::is_directory(third));
}

// The number goes between the stamp and the file name, so that an archived copy still ends in
// "Player.log".
TEST_F(SessionFoldersTest, ArchivesTheLogWithItsTimeUnderNumberedNames) {
  write_file(dir_ / "Player.log", "line\n");
  // Thirty hours back, so that a copy carrying the time of its own making cannot match.
  const auto old_time = fs::last_write_time(dir_ / "Player.log") - std::chrono::hours(30);
  fs::last_write_time(dir_ / "Player.log", old_time);
  const auto first = archive_source_log(dir_ / "Player.log", dir_ / "archive", stamp_time());
  const auto second = archive_source_log(dir_ / "Player.log", dir_ / "archive", stamp_time());
  EXPECT_EQ(first, dir_ / "archive" / "2026-03-14_1902_Player.log");
  EXPECT_EQ(second, dir_ / "archive" / "2026-03-14_1902_2_Player.log");
  EXPECT_EQ(read_file(second), "line\n");
  EXPECT_EQ(fs::last_write_time(second), old_time);
}

TEST_F(SessionFoldersTest, OpensTheArchiveCopyUnderItsFreeName) {
  // The last line has no line break and must still be counted.
  const std::string log = "[UnityCrossThreadLogger]1/1/2024 1:00:00 PM: x\n{\"a\":1}\nlast";
  write_file(dir_ / "Player.log", log);
  fs::create_directories(dir_ / "archive");
  // Takes the plain name in advance, which forces the copy to the name with _2.
  write_file(dir_ / "archive" / "2026-03-14_1902_Player.log", "an earlier parse's copy");
  const ArchivedLog archived = archive_and_open_source_log(dir_ / "Player.log", dir_ / "archive", stamp_time());
  // The game appending meanwhile changes neither the copy nor its snapshot.
  write_file(dir_ / "Player.log", log + "\nmore");
  const fs::path expected = dir_ / "archive" / "2026-03-14_1902_2_Player.log";
  EXPECT_EQ(archived.archive_copy, expected);
  EXPECT_EQ(archived.log.path(), expected);
  EXPECT_EQ(archived.log.bytes(), log);
  EXPECT_EQ(archived.log.line_count(), 3u);
  EXPECT_EQ(archived.log.json_lines(), std::vector<std::size_t>{2});
  EXPECT_EQ(read_file(expected), log);
  // The exact list shows that no temporary file stayed behind and that the earlier copy kept its
  // name. It is sorted because a directory is read in no fixed order.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "archive")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2026-03-14_1902_2_Player.log", "2026-03-14_1902_Player.log"}));
}

TEST_F(SessionFoldersTest, MissingLogFailsBeforeCreatingTheArchive) {
  // Both ways into the archive must give the same error and must check the log before they create
  // anything.
  for (const bool open : {false, true}) {
    try {
      if (open) archive_and_open_source_log(dir_ / "none" / "Player.log", dir_ / "archive", stamp_time());
      else archive_source_log(dir_ / "none" / "Player.log", dir_ / "archive", stamp_time());
      // Reached only when the call did not throw; it ends the test.
      FAIL();
    } catch (const SessionFolderError& e) {
      EXPECT_EQ(std::string(e.what()), "Source log does not exist: " + (dir_ / "none" / "Player.log").string());
    }
    EXPECT_FALSE(fs::exists(dir_ / "archive"));
  }
}

// Card 9 comes first but has no name, so the identifier comes from card 8, the command zone card
// that has one.
TEST(IdentifyDeck, NamesTheDeckByItsCommanderOrItsFingerprint) {
  const Json main = Json::parse(R"([{"arena_id":2,"quantity":3,"name":"B"},{"arena_id":1,"quantity":1,"name":null}])");
  const LatestDeck with_commander = deck_with(
      Json::parse(R"([{"arena_id":9,"quantity":1,"name":null},{"arena_id":8,"quantity":1,"name":"Krenko, Mob Boss"}])"),
      main);
  const LatestDeck without = deck_with(Json::array(), main);
  const auto [id, fingerprint] = identify_deck(with_commander);
  EXPECT_EQ(id, "Krenko_Mob_Boss");
  // The hashed text has one row per card: zone, id, quantity, name. The rows are put in order, 8
  // before 9 and 1 before 2 although the input has them reversed, and a null name becomes "". The
  // order of cards in a log therefore does not change a deck's fingerprint.
  EXPECT_EQ(fingerprint, sha256_hex(R"([["command_zone",8,1,"Krenko, Mob Boss"],["command_zone",9,1,""],)"
                                    R"(["main_deck",1,1,""],["main_deck",2,3,"B"]])"));
  const auto [plain_id, plain_fingerprint] = identify_deck(without);
  // With no commander, the first 12 hex digits of the fingerprint make the name.
  EXPECT_EQ(plain_id, "Deck_" + plain_fingerprint.substr(0, 12));
  // A name passed in goes before the fingerprint and is slugged as well.
  EXPECT_EQ(identify_deck(without, std::string("Red Rush!")).first, "Red_Rush");
  EXPECT_EQ(plain_fingerprint, deck_fingerprint(without));
}

TEST(IdentifyDeck, SlugsToAsciiLettersAndDigits) {
  struct Case {
    std::string text;
    std::string slug;
  };
  // A run of other characters becomes one underscore, and underscores at the ends are dropped. The
  // "ö" is two bytes in UTF-8 but still gives one. Text with no letter or digit falls back to
  // Unknown_Deck, so a folder name is never empty. "latest" passes unchanged, which is why a deck
  // folder can carry the name of the latest pointer.
  const std::vector<Case> cases = {
      {"Krenko, Mob Boss", "Krenko_Mob_Boss"},
      {"__a__b__", "a_b"},
      {"Jötun Grunt", "J_tun_Grunt"},
      {"!!!", "Unknown_Deck"},
      {"", "Unknown_Deck"},
      {"latest", "latest"},
  };
  for (const Case& c : cases) EXPECT_EQ(slug_deck_identifier(c.text), c.slug) << c.text;
}

TEST_F(SessionFoldersTest, WritesSessionInfoWithUnknownCountOnlyWhenThereAreSome) {
  write_file(dir_ / "Player.log", "abc");
  for (const long long unknown : {0LL, 2LL}) {
    // The bare numbers are 3 wins, 1 loss, the unknown matches and 5 games. The folder "s" does
    // not exist before the first call, so the function has to create it.
    const auto path = write_session_info(dir_ / "s", dir_ / "Player.log", "", 3, 1, unknown, 5, stamp_time());
    const std::string text = read_file(path);
    EXPECT_NE(text.find("Source filename: Player.log\n"), std::string::npos);
    EXPECT_NE(text.find("\nParse timestamp: 2026-03-14T19:02:11-05:00\n"), std::string::npos);
    // The hash is that of the log's bytes, "abc". The line breaks around the searched text pin it
    // to a whole line.
    EXPECT_NE(text.find("\nSHA-256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nNumber of games detected: 5\nCommander: Unknown\n"), std::string::npos);
    const std::string last = unknown == 0 ? "Match record: 3-1\n" : "Match record: 3-1 (2 unknown)\n";
    // Compares the end of the text, so the record must be the last line and nothing may follow
    // "3-1" when the unknown count is 0.
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
  }
  // The hash needs the log's bytes, so a log that is gone is an error and not an info file with a
  // gap.
  EXPECT_THROW(write_session_info(dir_ / "s", dir_ / "gone.log", "", 0, 0, 0, 0, stamp_time()), SessionFolderError);
}

TEST_F(SessionFoldersTest, CopiesRootReportsWithTheirTimes) {
  write_file(dir_ / "staging" / "summary.json", "{}");
  write_file(dir_ / "staging" / "game-boundaries" / "deep" / "a.json", "[]");
  // Two hours back, to tell a kept time from the time of copying.
  const auto t = fs::last_write_time(dir_ / "staging" / "summary.json") - std::chrono::hours(2);
  fs::last_write_time(dir_ / "staging" / "summary.json", t);
  // Neither the session folder nor its subfolders exist yet; the copy makes them, at any depth
  // needed here.
  copy_root_reports(dir_ / "staging", dir_ / "session");
  EXPECT_EQ(read_file(dir_ / "session" / "game-boundaries" / "deep" / "a.json"), "[]");
  EXPECT_EQ(fs::last_write_time(dir_ / "session" / "summary.json"), t);
}

TEST_F(SessionFoldersTest, WritesFlatGameplayFilesWithGameIdFirst) {
  const Json games = Json::parse(R"([{"game_id":"g1"}])");
  // The turn brings its own game_id "x", which must win over "g1", while the actions have none and
  // take that of their game. "g2" has no turns or actions and adds no rows.
  const Json action_games = Json::parse(
      R"([{"game_id":"g1","turns":[{"turn_number":1,"game_id":"x"}],"actions":[{"line":5},{"line":6}]},{"game_id":"g2"}])");
  write_gameplay_data(games, action_games, dir_ / "out");
  // Compared as raw text, since the indentation and the place of game_id are part of what is
  // checked.
  EXPECT_EQ(read_file(dir_ / "out" / "turns.json"), "[\n  {\n    \"game_id\": \"x\",\n    \"turn_number\": 1\n  }\n]");
  EXPECT_EQ(Json::parse(read_file(dir_ / "out" / "actions.json")).dump(),
            R"([{"game_id":"g1","line":5},{"game_id":"g1","line":6}])");
  EXPECT_EQ(read_file(dir_ / "out" / "games.json"), report_json(games));
}

TEST_F(SessionFoldersTest, AppendsHistoryThroughAUniqueTemporary) {
  append_history(dir_, Json{{"n", 1}});
  append_history(dir_, Json{{"n", 2}});
  EXPECT_EQ(Json::parse(read_file(dir_ / "history.json")).dump(), R"([{"n":1},{"n":2}])");
  // A leftover temporary file would mean that the new list was not renamed into place.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  // A root that does not exist yet is created, and the path of the history is returned.
  const auto fresh = dir_ / "new root";
  EXPECT_EQ(append_history(fresh, Json{{"n", 3}}), fresh / "history.json");
}

// A damaged history holds every earlier parse: it is kept aside, byte for
// byte, and the new list starts beside it.
TEST_F(SessionFoldersTest, KeepsAnUnreadableHistoryAside) {
  // Three kinds of damage: JSON cut off in the middle, valid JSON that is no list, and a list
  // whose text is not valid UTF-8.
  const std::vector<std::string> cases = {R"([{"n": 1}, {"n": 2}, {"n)", R"({"not": "a list"})", "[\"\xff\"]"};
  for (const std::string& damaged : cases) {
    // Each case has its own root, or the files set aside by earlier cases would add to the count
    // of one below.
    const fs::path root = dir_ / std::to_string(std::hash<std::string>{}(damaged));
    write_file(root / "history.json", damaged);
    std::ostringstream warnings;
    append_history(root, Json{{"n", 3}}, &warnings);
    EXPECT_EQ(Json::parse(read_file(root / "history.json")).dump(), R"([{"n":3}])");
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(root)) {
      // The rest of the name is left open, so the file is found by its prefix.
      if (entry.path().filename().string().starts_with("history.json.unreadable-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u) << damaged;
    EXPECT_EQ(read_file(aside.front()), damaged);
    EXPECT_NE(warnings.str().find("could not be read"), std::string::npos) << warnings.str();
    // The warning has to name the file set aside, or the user could not find the earlier history
    // again.
    EXPECT_NE(warnings.str().find(aside.front().string()), std::string::npos) << warnings.str();
  }
}

// A FIFO in place of the history neither holds the parse nor is lost: it is
// kept aside like any unreadable history.
TEST_F(SessionFoldersTest, KeepsAFifoInPlaceOfTheHistoryAsideWithoutWaiting) {
  // Opening a FIFO for reading normally blocks until somebody opens it for writing, so a plain
  // read of the history would hang here.
  ASSERT_EQ(::mkfifo((dir_ / "history.json").c_str(), 0600), 0);
  std::optional<std::string> said = testing::outcome_without_waiting([&] {
    std::ostringstream warnings;
    append_history(dir_, Json{{"n", 1}}, &warnings);
    // A wrong warning is thrown with its full text, so that it differs from the empty outcome
    // expected below.
    if (warnings.str().find("Not a regular file") == std::string::npos) throw std::runtime_error(warnings.str());
  });
  // Only once the step returned is the name no FIFO that this process
  // would wait on in turn.
  ASSERT_EQ(said, std::optional<std::string>(""));
  EXPECT_EQ(Json::parse(read_file(dir_ / "history.json")).dump(), R"([{"n":1}])");
  // Counted by type and not by name: the FIFO itself must have been moved, not replaced by a file
  // with its contents.
  std::size_t fifos = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) fifos += entry.is_fifo() ? 1 : 0;
  EXPECT_EQ(fifos, 1u);
}

// A small disk of its own for the session folder.  Needs the right to
// mount (root in a container or a test machine); skipped otherwise.
TEST_F(SessionFoldersTest, ReportsCopiedOntoAFullDiskAreCompleteOrAbsent) {
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  // The limit of 1 MB is 1024 KB. The reports of 300 KB and 900 KB each fit alone but not
  // together, so the disk fills during the copy, whichever comes first.
  if (::mount("tovrin-test", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "A 1 MB tmpfs cannot be mounted here (" << std::strerror(errno) << "); skipped.";
  }
  // Unmounts however the test body ends, by a failed assertion or an exception too, and before
  // TearDown removes the folder around it. MNT_DETACH lets this succeed even while something on
  // the disk is still in use.
  struct Unmount {
    fs::path disk;
    ~Unmount() { ::umount2(disk.c_str(), MNT_DETACH); }
  } unmount{disk};
  // Staging lies outside the small disk, so that only the copies use up its space.
  const fs::path staging = dir_ / "staging";
  write_file(staging / "summary.json", "{\"final\": true}");
  write_file(staging / "coaching" / "review.json", std::string(300 * 1024, 'r'));
  write_file(staging / "gameplay" / "actions.json", std::string(900 * 1024, 'a'));
  const fs::path session = disk / "Session_Combined" / "2026-03-14_1902";
  fs::create_directories(session);

  try {
    copy_root_reports(staging, session);
    ADD_FAILURE() << "1.2 MB of reports fitted on a 1 MB disk";
  } catch (const SessionFolderError& error) {
    EXPECT_NE(std::string(error.what()).find("the disk is full (No space left on device)"), std::string::npos)
        << error.what();
  }
  // Folders may stay, files may not. The small summary.json would have fitted, but it has to be
  // absent too: the copy is all or nothing. The walk covers the whole disk, to find a temporary
  // file outside the session folder as well.
  std::vector<fs::path> left;
  for (const auto& entry : fs::recursive_directory_iterator(disk)) {
    if (!entry.is_directory()) left.push_back(entry.path());
  }
  EXPECT_EQ(left, std::vector<fs::path>{}) << "no torn, empty or temporary report";

  // With room again, the same copy is whole.
  fs::remove(staging / "gameplay" / "actions.json");
  // Without the 900 KB file about 300 KB remain, which fit. The same session folder is used again,
  // so the failed copy must have left nothing that blocks a second one.
  copy_root_reports(staging, session);
  EXPECT_EQ(read_file(session / "coaching" / "review.json"), std::string(300 * 1024, 'r'));
  EXPECT_EQ(fs::last_write_time(session / "summary.json"), fs::last_write_time(staging / "summary.json"));
}

// Starts each test with a finished session: three files that the copying fallback takes along, and
// matches.json, which it leaves out.
class LatestPointerTest : public SessionFoldersTest {
 protected:
  void SetUp() override {
    // The base has to run first, since the paths below are built on its `dir_`.
    SessionFoldersTest::SetUp();
    root_ = dir_ / "Session_Combined";
    session_ = root_ / "2026-03-14_1902";
    write_file(session_ / "summary.json", "{\"final\": true}");
    write_file(session_ / "session_info.txt", "info\n");
    write_file(session_ / "coaching" / "review.json", "[]");
    write_file(session_ / "matches.json", "[]");
  }
  fs::path root_;
  fs::path session_;
};

TEST_F(LatestPointerTest, LinksLatestToTheSessionFolder) {
  // An old link already stands there, aimed at the folder that holds the whole test. Replacing it
  // must remove the link itself; following it would delete everything under `dir_`.
  fs::create_directory_symlink(dir_, root_ / "latest");
  const LatestPointer latest = update_latest_pointer(root_, session_);
  EXPECT_EQ(latest.mode, "symbolic_link");
  EXPECT_EQ(latest.path, root_ / "latest");
  EXPECT_EQ(fs::read_symlink(root_ / "latest"), fs::absolute(session_));
  EXPECT_TRUE(fs::exists(dir_));
}

TEST_F(LatestPointerTest, CopiesKeyFilesWhenLinksCannotBeMade) {
  LatestPointerHooks hooks;
  // Throwing from the hook stands for a file system without symbolic links, on any machine.
  hooks.make_link = [](const fs::path&, const fs::path&) { throw std::runtime_error("links not supported"); };
  const LatestPointer latest = update_latest_pointer(root_, session_, hooks);
  EXPECT_EQ(latest.mode, "key_file_copy");
  EXPECT_EQ(read_file(root_ / "latest" / "summary.json"), "{\"final\": true}");
  EXPECT_EQ(read_file(root_ / "latest" / "coaching" / "review.json"), "[]");
  // Names the session that the copies came from, which a folder of copies could not show
  // otherwise.
  EXPECT_EQ(read_file(root_ / "latest" / "LATEST_SESSION.txt"), fs::absolute(session_).string() + "\n");
  EXPECT_FALSE(fs::exists(root_ / "latest" / "matches.json"));
  EXPECT_FALSE(fs::exists(root_ / "latest" / "LATEST_WARNING.txt"));

  // The next update replaces the pointer folder it made.
  const LatestPointer again = update_latest_pointer(root_, session_);
  // The fallback does not stick: with the default hooks a link takes the place of the copied
  // folder.
  EXPECT_EQ(again.mode, "symbolic_link");
}

TEST_F(LatestPointerTest, RetriesALockedPointerThreeTimesThenCopiesWithAWarning) {
  LatestPointerHooks hooks;
  hooks.make_link = [](const fs::path&, const fs::path&) { throw std::runtime_error("no links"); };
  // Makes a pointer folder first, so that the second update has something to remove.
  update_latest_pointer(root_, session_, hooks);
  std::vector<long long> waits;
  int removals = 0;
  // Fails every time and counts the attempts, like a folder that another program keeps open.
  hooks.remove = [&removals](const fs::path&) {
    ++removals;
    throw std::runtime_error("folder in use");
  };
  // Records the wait instead of sleeping, which saves the test 1.5 seconds.
  hooks.wait = [&waits](std::chrono::milliseconds d) { waits.push_back(d.count()); };
  const LatestPointer latest = update_latest_pointer(root_, session_, hooks);
  EXPECT_EQ(removals, 3);
  // Three attempts go with three waits, each 250 ms longer than the one before.
  EXPECT_EQ(waits, std::vector<long long>({250, 500, 750}));
  EXPECT_EQ(latest.mode, "key_file_copy");
  // The old folder could not be removed, so the copies go into it, and the warning there quotes
  // the error from the removal.
  EXPECT_EQ(read_file(root_ / "latest" / "LATEST_WARNING.txt"), "Previous latest folder was locked: folder in use\n");
}

TEST_F(LatestPointerTest, NeverRemovesAFolderNamedLatestThatItDidNotMake) {
  // An archive category whose deck is called "latest" keeps its sessions there.
  write_file(root_ / "latest" / "2026-03-01_1200" / "summary.json", "{\"kept\": true}");
  const LatestPointer latest = update_latest_pointer(root_, session_);
  // Neither link nor copy is made, because either would touch a folder that holds someone else's
  // sessions. The warning is written beside `latest`, not in it.
  EXPECT_EQ(latest.mode, "warning_only");
  EXPECT_EQ(latest.path, root_ / "LATEST_UPDATE_WARNING.txt");
  EXPECT_EQ(read_file(root_ / "latest" / "2026-03-01_1200" / "summary.json"), "{\"kept\": true}");
  EXPECT_FALSE(fs::exists(root_ / "latest" / "LATEST_SESSION.txt"));
  // A result of 0 from rfind with position 0 means that the text starts this way; the reason that
  // follows is left open.
  EXPECT_EQ(
      read_file(latest.path)
          .rfind("Session completed at " + fs::absolute(session_).string() + "; latest could not be updated: ", 0),
      0u);
}

TEST_F(LatestPointerTest, KeepsAPointerFolderThatAlsoHoldsForeignEntries) {
  // LATEST_SESSION.txt marks a folder as a pointer, but the mark alone does not permit removal:
  // the session folder beside it would be lost with the rest.
  write_file(root_ / "latest" / "LATEST_SESSION.txt", "/old\n");
  write_file(root_ / "latest" / "2026-01-01_0000" / "summary.json", "{}");
  EXPECT_EQ(update_latest_pointer(root_, session_).mode, "warning_only");
  EXPECT_TRUE(fs::exists(root_ / "latest" / "2026-01-01_0000" / "summary.json"));
}

}  // namespace
}  // namespace tovrin
