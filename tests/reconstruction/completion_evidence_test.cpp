#include "reconstruction/completion_evidence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "common/archive.h"
#include "common/hashing.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

const std::string MARKER(COMPLETION_MARKERS[0]);
const std::string JSON_MARKER(COMPLETION_MARKERS[1]);

class CompletionEvidenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised case's name holds a slash ("Name/0"), which would
    // make a folder below the one TearDown removes.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::temp_directory_path() / ("tovrin-completion-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string& name) const { return dir_ / name; }

  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static void append(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
  }
  // A new file renamed over the old one: same name, another identity.
  void replace(const fs::path& path, const std::string& bytes) const {
    const fs::path fresh = dir_ / "replacement.tmp";
    write(fresh, bytes);
    fs::rename(fresh, path);
  }

  // Filler that never contains a marker and differs per seed, so that two
  // contexts are never equal by accident.
  static std::string filler(std::size_t size, char seed) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; text.size() < size; ++i) {
      text += static_cast<char>('a' + (seed + i * 7) % 26);
      if (i % 60 == 59) text += '\n';
    }
    text.resize(size);
    return text;
  }

  // The token a full scan gives for the marker ending at `end` of `data`.
  static CompletionToken token_at(const std::string& data, std::size_t end, std::size_t marker_size) {
    const std::size_t position = end - marker_size;
    const std::size_t start = position > COMPLETION_CONTEXT_BYTES ? position - COMPLETION_CONTEXT_BYTES : 0;
    return sha256_hex(std::string_view(data).substr(start, end - start));
  }

  static std::size_t total_tokens(const std::map<fs::path, CompletionTokens>& polled) {
    std::size_t count = 0;
    for (const auto& [path, tokens] : polled) count += tokens.size();
    return count;
  }

  fs::path dir_;
};

TEST_F(CompletionEvidenceTest, CountsOneTokenPerMarkerOccurrence) {
  struct Case {
    std::string name;
    std::string content;
    std::size_t tokens;
  };
  const std::vector<Case> cases = {
      {"json pair", "{ \"matchGameRoomStateChangedEvent\": {" + JSON_MARKER + "} }\n", 2},
      {"bare marker", "state " + MARKER + " seen\n", 1},
      {"blanks around the colon", "\"stateType\": \"" + MARKER + "\"\n", 1},
      {"two completions", "first " + MARKER + "\nsecond " + MARKER + "\n", 2},
      {"nothing", "MatchGameRoomStateType_Playing\n", 0},
      {"cut marker", MARKER.substr(0, 20), 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    write(file("Player.log"), c.content);
    EXPECT_EQ(completion_evidence({file("Player.log")}).size(), c.tokens) << c.name;
  }
}

TEST_F(CompletionEvidenceTest, TokenIsTheHashOfUpTo384BytesBeforeTheMarkerAndTheMarker) {
  const std::string near_start = "abc" + MARKER;
  const std::string far = filler(1000, 1) + MARKER + "\n";
  write(file("near.log"), near_start);
  write(file("far.log"), far);
  EXPECT_EQ(completion_evidence({file("near.log")}), CompletionTokens{sha256_hex(near_start)});
  EXPECT_EQ(completion_evidence({file("far.log")}),
            CompletionTokens{sha256_hex(far.substr(1000 - 384, 384 + MARKER.size()))});
}

TEST_F(CompletionEvidenceTest, JsonMarkerYieldsTokensOverDifferentBytes) {
  const std::string content = filler(500, 2) + JSON_MARKER;
  write(file("Player.log"), content);
  const CompletionTokens expected = {token_at(content, content.size() - 1, MARKER.size()),
                                     token_at(content, content.size(), JSON_MARKER.size())};
  EXPECT_EQ(completion_evidence({file("Player.log")}), expected);
}

TEST_F(CompletionEvidenceTest, ScansOnlyTheLastTwoMebibytes) {
  // The marker lies 100 bytes into the tail of the grown file, so its
  // context is shorter there than when the file was small.
  const std::string small = filler(1000, 3) + MARKER;
  const std::size_t marker_position = 1000;
  const std::string grown = small + filler(COMPLETION_TAIL_BYTES - 100 - MARKER.size(), 4);
  ASSERT_EQ(grown.size() - COMPLETION_TAIL_BYTES, marker_position - 100);
  write(file("small.log"), small);
  write(file("grown.log"), grown);
  EXPECT_EQ(completion_evidence({file("small.log")}), CompletionTokens{sha256_hex(small.substr(1000 - 384))});
  EXPECT_EQ(completion_evidence({file("grown.log")}), CompletionTokens{sha256_hex(small.substr(1000 - 100))});

  // A marker before the tail is not seen at all.
  write(file("old.log"), MARKER + filler(COMPLETION_TAIL_BYTES, 5));
  EXPECT_TRUE(completion_evidence({file("old.log")}).empty());
}

TEST_F(CompletionEvidenceTest, SkipsMissingAndUnreadableFiles) {
  write(file("Player.log"), "x " + MARKER);
  fs::create_directories(file("folder.log"));
  const CompletionTokens tokens = completion_evidence({file("missing.log"), file("folder.log"), file("Player.log")});
  EXPECT_EQ(tokens, CompletionTokens{sha256_hex("x " + MARKER)});
}

TEST_F(CompletionEvidenceTest, TrackerNeverReportsCompletionsPresentAtConstruction) {
  write(file("Player.log"), filler(300, 6) + JSON_MARKER + "\n");
  write(file("Player-prev.log"), filler(300, 7) + MARKER + "\n");
  IncrementalCompletionTracker tracker({file("Player.log"), file("Player-prev.log")});
  EXPECT_EQ(tracker.known_tokens().size(), 3u);
  EXPECT_TRUE(tracker.poll_by_path().empty());
  append(file("Player.log"), filler(100, 8));
  EXPECT_TRUE(tracker.poll_by_path().empty());
}

TEST_F(CompletionEvidenceTest, TrackerReportsAppendedMarkerOnceForItsPath) {
  write(file("Player.log"), filler(300, 9));
  write(file("Player-prev.log"), filler(300, 10));
  IncrementalCompletionTracker tracker({file("Player.log"), file("Player-prev.log")});
  append(file("Player-prev.log"), "\nnew " + MARKER + "\n");
  const auto polled = tracker.poll_by_path();
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_EQ(polled.begin()->first, file("Player-prev.log"));
  EXPECT_EQ(polled.begin()->second, completion_evidence({file("Player-prev.log")}));
  EXPECT_TRUE(tracker.poll_by_path().empty());
}

TEST_F(CompletionEvidenceTest, MarkerSplitAcrossPollsIsReportedWhenItsLastByteArrives) {
  // Split inside the JSON marker at every place that matters: before,
  // inside and after the bare marker it holds.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{13}, std::size_t{30}, JSON_MARKER.size() - 1}) {
    SCOPED_TRACE(cut);
    const std::string before = filler(700, static_cast<char>(cut));
    write(file("Player.log"), before);
    IncrementalCompletionTracker tracker({file("Player.log")});
    append(file("Player.log"), JSON_MARKER.substr(0, cut));
    const auto first = tracker.poll_by_path();
    append(file("Player.log"), JSON_MARKER.substr(cut) + "\n");
    const auto second = tracker.poll_by_path();
    const std::string whole = before + JSON_MARKER;
    const CompletionToken bare = token_at(whole, whole.size() - 1, MARKER.size());
    const CompletionToken pair = token_at(whole, whole.size(), JSON_MARKER.size());
    // The bare marker ends one byte before the JSON marker does.
    const bool bare_first = cut >= JSON_MARKER.size() - 1;
    EXPECT_EQ(total_tokens(first), bare_first ? 1u : 0u);
    if (bare_first) {
      EXPECT_EQ(first.at(file("Player.log")), CompletionTokens{bare});
    }
    const CompletionTokens expected_second = bare_first ? CompletionTokens{pair} : CompletionTokens{bare, pair};
    EXPECT_EQ(second.at(file("Player.log")), expected_second);
    EXPECT_TRUE(tracker.poll_by_path().empty());
  }
}

TEST_F(CompletionEvidenceTest, MarkerSplitAcrossReadsIsReportedOnceWithItsFullContext) {
  write(file("Player.log"), "");
  IncrementalCompletionTracker tracker({file("Player.log")});
  // One poll reads more than one chunk; markers straddle the chunk border
  // and lie at its very end and very start.
  std::string appended = filler(COMPLETION_CHUNK_BYTES - 20, 11) + JSON_MARKER;
  appended += filler(COMPLETION_CHUNK_BYTES + 20 - JSON_MARKER.size() - MARKER.size(), 12) + MARKER;
  ASSERT_EQ(appended.size(), 2 * COMPLETION_CHUNK_BYTES);
  appended += MARKER + filler(COMPLETION_CHUNK_BYTES, 13);
  append(file("Player.log"), appended);
  const auto polled = tracker.poll_by_path();
  const CompletionTokens full = completion_evidence({file("Player.log")});
  ASSERT_EQ(full.size(), 4u);
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_EQ(polled.at(file("Player.log")), full);
}

TEST_F(CompletionEvidenceTest, TruncatedLogIsRescannedAndReportsOnlyUnknownTokens) {
  const std::string known = filler(400, 14) + MARKER + "\n";
  write(file("Player.log"), known + filler(5000, 15));
  IncrementalCompletionTracker tracker({file("Player.log")});
  // Arena starts the log anew: the same completion (same context) comes
  // back, and one that was never seen.
  const std::string fresh = filler(400, 16) + MARKER + "\n";
  write(file("Player.log"), known + fresh);
  const auto polled = tracker.poll_by_path();
  EXPECT_EQ(polled.at(file("Player.log")),
            CompletionTokens{token_at(known + fresh, known.size() + fresh.size() - 1, MARKER.size())});
  EXPECT_TRUE(tracker.poll_by_path().empty());
}

TEST_F(CompletionEvidenceTest, ReplacedLogIsRescannedEvenWhenItLooksLikeAnAppend) {
  const std::string start = filler(COMPLETION_PREFIX_BYTES, 17);
  write(file("Player.log"), start + filler(1000, 18));
  IncrementalCompletionTracker tracker({file("Player.log")});
  // Same first bytes, larger, but the completion lies before the old
  // offset, where only a rescan looks.
  const std::string replacement = start + filler(200, 19) + MARKER + filler(2000, 20);
  replace(file("Player.log"), replacement);
  const auto polled = tracker.poll_by_path();
  ASSERT_EQ(polled.count(file("Player.log")), 1u);
  EXPECT_EQ(polled.at(file("Player.log")),
            CompletionTokens{token_at(replacement, COMPLETION_PREFIX_BYTES + 200 + MARKER.size(), MARKER.size())});
}

TEST_F(CompletionEvidenceTest, LogRewrittenFromItsStartIsRescanned) {
  write(file("Player.log"), filler(1000, 21));
  IncrementalCompletionTracker tracker({file("Player.log")});
  // Rewritten in place (same file), longer than before, with other first
  // bytes and a completion before the old offset.
  const std::string rewritten = filler(300, 22) + MARKER + filler(2000, 23);
  write(file("Player.log"), rewritten);
  const auto polled = tracker.poll_by_path();
  ASSERT_EQ(polled.count(file("Player.log")), 1u);
  EXPECT_EQ(polled.at(file("Player.log")), completion_evidence({file("Player.log")}));
}

TEST_F(CompletionEvidenceTest, DeletedLogIsRescannedWhenItReappears) {
  const std::string known = filler(400, 24) + MARKER + "\n";
  write(file("Player.log"), known);
  IncrementalCompletionTracker tracker({file("Player.log"), file("Player-prev.log")});
  fs::remove(file("Player.log"));
  EXPECT_TRUE(tracker.poll_by_path().empty());
  const std::string fresh = filler(400, 25) + MARKER + "\n";
  write(file("Player.log"), known + fresh);
  const auto polled = tracker.poll_by_path();
  EXPECT_EQ(polled.at(file("Player.log")),
            CompletionTokens{token_at(known + fresh, known.size() + fresh.size() - 1, MARKER.size())});
  // A log missing at construction is read from its start when it appears.
  write(file("Player-prev.log"), "prev " + MARKER);
  EXPECT_EQ(tracker.poll_by_path().at(file("Player-prev.log")), CompletionTokens{sha256_hex("prev " + MARKER)});
}

TEST_F(CompletionEvidenceTest, SameCompletionInBothLogsIsReportedOnce) {
  write(file("Player.log"), "");
  write(file("Player-prev.log"), "");
  IncrementalCompletionTracker tracker({file("Player.log"), file("Player-prev.log")});
  const std::string same = filler(500, 26) + MARKER;
  append(file("Player.log"), same);
  append(file("Player-prev.log"), same);
  const auto polled = tracker.poll_by_path();
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_EQ(polled.begin()->first, file("Player.log"));
}

// A real session written as Arena writes it: in bursts of a few lines, the
// last one often cut short.  Each completion must be reported exactly once,
// in the poll that brings its marker's last byte.
class RealLogTrackingTest : public CompletionEvidenceTest,
                            public ::testing::WithParamInterface<std::pair<const char*, std::size_t>> {};

TEST_P(RealLogTrackingTest, SeesEachCompletedMatchOnceWhileTheLogIsWritten) {
  const auto [name, expected_matches] = GetParam();
  const fs::path source = tovrin::testing::real_logs_folder() / name;
  if (!fs::exists(source)) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "real log not available: " << source;
  const std::string log = read_gzip_file(source);

  // Where each completion ends in the whole log (the markers of the real
  // logs are written with blanks, so only the bare marker occurs).
  std::vector<std::size_t> marker_ends;
  for (std::size_t at = log.find(MARKER); at != std::string::npos; at = log.find(MARKER, at + MARKER.size())) {
    marker_ends.push_back(at + MARKER.size());
  }
  ASSERT_EQ(marker_ends.size(), expected_matches);

  const fs::path live = file("Player.log");
  write(live, "");
  IncrementalCompletionTracker tracker({live});
  std::ofstream out(live, std::ios::binary | std::ios::app);
  std::mt19937 random(20260311);
  std::size_t written = 0;
  std::map<CompletionToken, std::size_t> reported_at;  // token -> bytes written when reported
  std::size_t reports = 0;
  std::vector<std::size_t> polls;
  while (written < log.size()) {
    // A few whole lines, then part of the next.
    std::size_t end = written;
    for (int lines = 1 + static_cast<int>(random() % 4); lines > 0 && end < log.size(); --lines) {
      const std::size_t newline = log.find('\n', end);
      end = newline == std::string::npos ? log.size() : newline + 1;
    }
    const std::size_t next_newline = log.find('\n', end);
    const std::size_t next_line = (next_newline == std::string::npos ? log.size() : next_newline + 1) - end;
    if (next_line > 1) end += random() % next_line;
    out.write(log.data() + written, static_cast<std::streamsize>(end - written));
    out.flush();
    written = end;
    polls.push_back(written);
    for (const auto& [path, tokens] : tracker.poll_by_path()) {
      EXPECT_EQ(path, live);
      for (const CompletionToken& token : tokens) {
        reported_at.emplace(token, written);
        ++reports;
      }
    }
  }
  ASSERT_EQ(reports, expected_matches);
  ASSERT_EQ(reported_at.size(), expected_matches);
  for (const std::size_t marker_end : marker_ends) {
    const CompletionToken token = token_at(log, marker_end, MARKER.size());
    ASSERT_EQ(reported_at.count(token), 1u) << "completion ending at byte " << marker_end;
    EXPECT_EQ(reported_at[token], *std::lower_bound(polls.begin(), polls.end(), marker_end));
  }
}

// The players' own records: the Bo1 session holds two games (two matches),
// the Bo3 session one match of two games.
INSTANTIATE_TEST_SUITE_P(
    RealLogs, RealLogTrackingTest,
    ::testing::Values(std::make_pair("session_2026-02-23_0000_standard-bo1.log.gz", std::size_t{2}),
                      std::make_pair("session_2026-03-11_2124_trad-standard-bo3.log.gz", std::size_t{1})));

}  // namespace
}  // namespace tovrin
