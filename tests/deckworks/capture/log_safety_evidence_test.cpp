/*
 * Writes small game logs to a temporary file and checks what evidence the log provider draws from
 * them. Line builders make the text, the fixture writes it, fixes the file's time and builds a new
 * provider, and the tests compare the match state, collection state and profile token that come
 * back, or the sentence of the refusal. The configuration and line-splitting tests at the end need
 * no log file.
 */
#include "deckworks/capture/log_safety_evidence.h"

#include "common/hashing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

const std::string SECRET = "0123456789abcdef-per-attempt";
const std::string ACCOUNT = "ABCDEF123456";
const ProcessDescriptor GAME{4242, "MTGA.exe"};

std::string scene(const std::string& from, const std::string& to, bool prefixed = true) {
  return std::string(prefixed ? "[UnityCrossThreadLogger]Client.SceneChange " : "") + "{\"fromSceneName\":\"" + from +
         "\",\"toSceneName\":\"" + to + "\",\"initiator\":\"User\"}\n";
}
std::string account_line(const std::string& id) {
  return "[UnityCrossThreadLogger]Match to " + id + ": MatchGameRoomStateChangedEvent\n";
}
const std::string PLAYING_LINE = "{\"stateType\":\"MatchGameRoomStateType_Playing\"}\n";
const std::string COMPLETED_LINE = "{\"stateType\":\"MatchGameRoomStateType_MatchCompleted\"}\n";
// Two linked steps, Home to DeckListViewer and then DeckListViewer to DeckBuilder. Changing the
// case of one name in the first step is enough to lose the collection state.
const std::string COLLECTION = scene("Home", "DeckListViewer") + scene("DeckListViewer", "DeckBuilder");

class LogSafetyTest : public ::testing::Test {
 protected:
  // The process id in the name keeps test programs running side by side out of each other's log.
  // Tests within one program share the path, so TearDown removes it; removing a file that is
  // already gone is no error.
  fs::path log = fs::temp_directory_path() / ("tovrin-tail-" + std::to_string(::getpid()) + ".log");
  void TearDown() override { fs::remove(log); }
  ArenaLogSafetyProvider provider(bool allow_pending = true, std::size_t tail = MAX_LOG_TAIL_BYTES) {
    return ArenaLogSafetyProvider(
        {log, "profile-1", ACCOUNT, SECRET, production_collection_paths(), tail, allow_pending});
  }
  // The evidence carries the log's modification time to the second: a fixed
  // time keeps two writes of one text from falling in different seconds.
  ArenaSafetyEvidence observe(const std::string& text, bool allow_pending = true) {
    // The temporary stream closes at the end of this statement. The time must be set after that,
    // since a later flush would move it again.
    std::ofstream(log, std::ios::binary) << text;
    const std::chrono::sys_seconds fixed{std::chrono::seconds(1797318000)};
    fs::last_write_time(log, fs::file_time_type::clock::from_sys(fixed));
    return provider(allow_pending).observe(GAME);
  }
  std::string refusal(const std::string& text, bool allow_pending = true) {
    try {
      observe(text, allow_pending);
      return "accepted";
    } catch (const GuardedResearchError& error) {
      return error.what();
    }
  }
};

TEST_F(LogSafetyTest, MatchAndCollectionStatesOfTheTail) {
  struct Case {
    std::string name, tail, match, collection;
  };
  // Order within the tail decides. Scenes after a Playing line turn active into not_in_match,
  // while the same scenes before the newest completion leave the collection unknown, and a later
  // step back to Home withdraws it. Broken JSON or an empty scene name after the path does not
  // withdraw it.
  const Case cases[] = {
      {"playing, nothing after", "noise\n" + PLAYING_LINE, "active", "unknown"},
      {"playing, then the collection", PLAYING_LINE + COLLECTION, "not_in_match", "available"},
      {"collection, then back home", COMPLETED_LINE + COLLECTION + scene("DeckBuilder", "Home"), "not_in_match",
       "unknown"},
      {"collection before the newest completion", COLLECTION + COMPLETED_LINE, "not_in_match", "unknown"},
      {"nothing at all", "hello\n", "unknown", "unknown"},
      {"without prefix",
       COMPLETED_LINE + scene("Home", "DeckListViewer", false) + scene("DeckListViewer", "DeckBuilder", false),
       "not_in_match", "available"},
      {"names differ in case",
       COMPLETED_LINE + scene("home", "DeckListViewer") + scene("DeckListViewer", "DeckBuilder"), "not_in_match",
       "unknown"},
      {"other line breaks",
       COMPLETED_LINE + "\u2028" + scene("Home", "DeckListViewer") + "\x0b" + scene("DeckListViewer", "DeckBuilder"),
       "not_in_match", "available"},
      {"broken JSON and empty names",
       COMPLETED_LINE + COLLECTION + "{\"fromSceneName\":\"x\",\"toSceneName\":\n" + scene("", "Home"), "not_in_match",
       "available"},
  };
  for (const auto& c : cases) {
    const auto evidence = observe(c.tail);
    EXPECT_EQ(evidence.match_state, c.match) << c.name;
    EXPECT_EQ(evidence.collection_state, c.collection) << c.name;
    // No tail here has an account line, so with pending allowed the token stays empty instead of
    // the log being refused.
    EXPECT_EQ(evidence.profile_binding_token, "") << c.name;
  }
}

TEST_F(LogSafetyTest, AccountLinesBindTheProfile) {
  const auto bound = observe(account_line(ACCOUNT) + COMPLETED_LINE + COLLECTION);
  EXPECT_EQ(bound.profile_binding_token, hmac_sha256_hex(SECRET, "profile-1|" + ACCOUNT));
  EXPECT_EQ(bound.selected_profile_id, "profile-1");
  EXPECT_EQ(observe(account_line(ACCOUNT) + COMPLETED_LINE + COLLECTION), bound) << "same key, same log";
  // Pending covers a log without an account line, not one that names a second account: this is
  // refused although allow_pending is true.
  EXPECT_EQ(refusal(account_line(ACCOUNT) + account_line("SOMEONEELSE") + COMPLETED_LINE),
            "The selected Arena profile was not confirmed by the log.");
  EXPECT_EQ(refusal(COMPLETED_LINE, false), "The selected Arena profile was not confirmed by the log.");
  EXPECT_EQ(refusal(account_line("A:B") + COMPLETED_LINE, false),
            "The selected Arena profile was not confirmed by the log.")
      << "an id with a colon is no account line";
}

TEST_F(LogSafetyTest, ReadsABoundedTailAndRefusesWhatIsNotTheGame) {
  std::ofstream(log, std::ios::binary) << std::string(5000, 'x') + account_line("SOMEONEELSE") + COMPLETED_LINE +
                                              COLLECTION;
  // The tail is exactly as long as the last two pieces, so it starts at the first byte of the
  // completion line. With 4000 bytes the other account's line falls inside and the same file is
  // refused.
  EXPECT_EQ(provider(true, (COMPLETED_LINE + COLLECTION).size()).observe(GAME).collection_state, "available")
      << "the other account lies before the tail";
  EXPECT_THROW(provider(true, 4000).observe(GAME), GuardedResearchError);
  try {
    provider().observe({4242, "notepad.exe"});
    ADD_FAILURE();
  } catch (const GuardedResearchError& error) {
    EXPECT_STREQ(error.what(), "The Arena process identity was not exact.");
  }
  std::ofstream(log, std::ios::binary) << COMPLETED_LINE;
  // The name is compared without regard to case, and a process id other than the usual one is
  // accepted.
  EXPECT_EQ(provider().observe({1, "mtga.EXE"}).match_state, "not_in_match");
  fs::remove(log);
  try {
    provider().observe(GAME);
    ADD_FAILURE();
  } catch (const GuardedResearchError& error) {
    EXPECT_STREQ(error.what(), "The Arena log could not be read safely.");
  }
}

TEST_F(LogSafetyTest, EvidenceIsStampedWithTheLogsTime) {
  std::ofstream(log) << COMPLETED_LINE;
  // The 900 milliseconds show that the stamp is cut to the second, not rounded: 3.9 seconds past
  // the minute gives 03.
  const std::chrono::system_clock::time_point stamp =
      std::chrono::system_clock::time_point(std::chrono::seconds(1797318003) + std::chrono::milliseconds(900));
  fs::last_write_time(log, fs::file_time_type::clock::from_sys(stamp));
  EXPECT_EQ(provider().observe(GAME).observed_at_utc, "2026-12-15T07:00:03Z");
}

TEST(LogSafetyConfig, RefusesInexactConfiguration) {
  const auto refused = [](ArenaLogSafetyConfig config, const std::string& message) {
    try {
      ArenaLogSafetyProvider provider(std::move(config));
      ADD_FAILURE() << message;
    } catch (const LogSafetyConfigError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  };
  refused({"/x", " ", ACCOUNT, SECRET, {}, MAX_LOG_TAIL_BYTES, false},
          "Exact local profile and Arena identity are required.");
  refused({"/x", "p", ACCOUNT, "short", {}, MAX_LOG_TAIL_BYTES, false}, "A per-attempt binding secret is required.");
  refused({"/x", "p", ACCOUNT, SECRET, {}, 0, false}, "The log-tail ceiling must be positive.");
  // The doubled braces make a list holding one empty path, unlike the empty list passed in the
  // calls above.
  refused({"/x", "p", ACCOUNT, SECRET, {{}}, MAX_LOG_TAIL_BYTES, false},
          "Collection paths must contain exact nonempty transitions.");
}

TEST(SplitUnicodeLines, SplitsAtEveryLineBoundary) {
  // The literal is split because a hex escape takes in every hex digit that follows: \x0c followed
  // by e in one literal would be read as a single larger escape, and likewise \x85 followed by f.
  const auto lines = split_unicode_lines(
      "a\r\nb\rc\nd\x0c"
      "e\xc2\x85"
      "f\xe2\x80\xa9g");
  std::vector<std::string> texts;
  for (const auto& [position, line] : lines) texts.emplace_back(line);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
  // Positions are byte offsets into the whole text. The carriage return and line feed count as one
  // break of two bytes, so b starts at 3.
  EXPECT_EQ(lines[1].first, 3u);
}

}  // namespace
}  // namespace tovrin
