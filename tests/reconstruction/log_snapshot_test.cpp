#include "reconstruction/log_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "common/hashing.h"
#include "common/text_lines.h"
#include "reconstruction/log_lines.h"

namespace tovrin {
namespace {

std::vector<std::string> texts(const LogSnapshot& log) {
  std::vector<std::string> out;
  for (std::size_t n = 1; n <= log.line_count(); ++n) out.push_back(log.text(n).str());
  return out;
}

TEST(LogSnapshot, EndsLinesAtLfCrlfAndLoneCr) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\n\n", {"", ""}},
      {"a\n\rb", {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    const LogSnapshot log = LogSnapshot::from_bytes(c.bytes);
    EXPECT_EQ(texts(log), c.lines) << ::testing::PrintToString(c.bytes);
  }
}

// Empty lines take no index entry; every accessor must still count them.
TEST(LogSnapshot, EmptyLinesKeepLineNumbersOffsetsAndTimes) {
  const std::string bytes = "\n\r\n[UnityCrossThreadLogger]1/1/2026 1:00:00 PM: a\n\n\r{\"x\": 1}\r\n\n\n  \nlast\n\n";
  const LogSnapshot log = LogSnapshot::from_bytes(bytes);
  const std::vector<std::string> expected = {
      "", "", "[UnityCrossThreadLogger]1/1/2026 1:00:00 PM: a", "", "", "{\"x\": 1}", "", "", "  ", "last", ""};
  EXPECT_EQ(texts(log), expected);
  // Each line's offset, found by walking the terminators the slow way.
  std::size_t pos = 0;
  for (std::size_t n = 1; n <= expected.size(); ++n) {
    EXPECT_EQ(log.offset(n), pos) << n;
    pos += expected[n - 1].size();
    pos += bytes.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
  }
  EXPECT_EQ(log.json_lines(), std::vector<std::size_t>({6}));
  EXPECT_TRUE(log.is_json_line(6));
  EXPECT_FALSE(log.is_json_line(5));
  EXPECT_EQ(log.time_text_at(2), "");
  EXPECT_EQ(log.own_time_text(3), "1/1/2026 1:00:00 PM");
  EXPECT_EQ(log.own_time_text(4), "");
  EXPECT_EQ(log.time_text_at(11), "1/1/2026 1:00:00 PM");
  EXPECT_THROW(log.text(12), std::out_of_range);
}

// A log of a few megabytes is indexed in blocks, each read from the file on
// its own, with a line start kept every few kilobytes or thousand lines.
// Every line's text, offset, kind and time must be what a plain
// byte-by-byte split finds, wherever a block or a kept start falls: in a
// CRLF, in a run of empty lines, after a line of many kilobytes, within a
// line longer than a block, or at a line without its final terminator;
// from the file as from bytes held in memory.
TEST(LogSnapshot, IndexOverManyBlocksAgreesWithAPlainSplit) {
  struct Shape {
    std::string text;
    bool json;
  };
  const std::vector<Shape> shapes = {
      {"", false},
      {"a", false},
      {"{\"n\": 1}", true},
      {"  {\"list\": [1, 2]}\t", true},
      {"{not json}", false},
      {"[UnityCrossThreadLogger]1/15/2024 9:58:05 PM: Match to U1: MatchGameRoomStateChangedEvent", false},
      {"bad \xFF byte", false},
      {"{\"bad\": \"\xE2\x82\"}", true},
      {std::string(10 * 1024, 'x'), false},
      {"{\"long\": \"" + std::string(9000, 'y') + "\"}", true},
      {"{\"long\": \"" + std::string(200 * 1024, 'y') + "\"}", true},
      {"{\"inventory\": \"" + std::string(300 * 1024, 'z') + "\"}", true},
  };
  const std::vector<std::string> terminators = {"\n", "\r\n", "\r"};
  std::mt19937 random(20260322);
  std::string bytes;
  struct Line {
    std::size_t offset;
    std::string text;
    bool json;
  };
  std::vector<Line> expected;
  auto add = [&](const Shape& shape, std::string terminator) {
    // After a lone CR, an empty line's LF would make one CRLF of the two.
    if (shape.text.empty() && !bytes.empty() && bytes.back() == '\r' && terminator[0] == '\n') terminator = "\r";
    expected.push_back({bytes.size(), decode_utf8_lossy(shape.text), shape.json});
    bytes += shape.text + terminator;
  };
  while (bytes.size() < 3 * (1u << 20)) {
    const std::size_t pick = random() % (shapes.size() + 1);
    if (pick == shapes.size()) {
      // A run of empty lines longer than the lines between kept starts.
      const std::string& terminator = terminators[random() % 2];
      for (int i = 0; i < 2500; ++i) add(shapes[0], terminator);
      continue;
    }
    add(shapes[pick], terminators[random() % terminators.size()]);
  }
  add(shapes[2], "");  // no final terminator
  std::vector<std::size_t> json_lines;
  for (std::size_t n = 0; n < expected.size(); ++n) {
    if (expected[n].json) json_lines.push_back(n + 1);
  }
  const auto path =
      std::filesystem::temp_directory_path() / ("tovrin-blocks-" + std::to_string(std::random_device{}()) + ".log");
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  for (const char* workers : {"1", "8"}) {
    setenv("TOVRIN_WORKERS", workers, 1);
    for (const bool mapped : {false, true}) {
      const LogSnapshot log = mapped ? LogSnapshot::open(path) : LogSnapshot::from_bytes(bytes);
      const std::string where = std::string(workers) + " workers" + (mapped ? ", from the file" : "");
      ASSERT_EQ(log.line_count(), expected.size()) << where;
      EXPECT_EQ(log.json_lines(), json_lines) << where;
      std::size_t wrong = 0;
      for (std::size_t n = 1; n <= expected.size(); ++n) {
        const Line& line = expected[n - 1];
        const bool header = line.text.find("Match to") != std::string::npos;
        const bool right = log.text(n).str() == line.text && log.offset(n) == line.offset &&
                           log.json_text(n).str() == (line.json ? std::string(trim_log_whitespace(line.text)) : "") &&
                           log.own_time_text(n) == (header ? "1/15/2024 9:58:05 PM" : "") &&
                           (log.match_header(n) != nullptr) == header;
        if (!right && ++wrong <= 5) ADD_FAILURE() << "line " << n << " at " << line.offset << ", " << where;
      }
      EXPECT_EQ(wrong, 0u) << where;
    }
  }
  unsetenv("TOVRIN_WORKERS");
  std::filesystem::remove(path);
}

// A line that is not valid UTF-8 is decoded when asked for; the time text
// and match header found on it stay readable after it is gone.
TEST(LogSnapshot, TimesAndHeadersOfUndecodableLinesOutliveTheirDecoding) {
  LogSnapshot first = LogSnapshot::from_bytes(
      "[L]1/1/2026 1:00:00 PM: Match to U\xFF"
      "1: MatchGameRoomStateChangedEvent\r\n"
      "\xC0 [L]2026-01-01 13:05:00: x\n"
      "{\"a\": \"\xFF\"}\n");
  const LogSnapshot log = std::move(first);
  ASSERT_EQ(log.match_headers().size(), 1u);
  EXPECT_EQ(log.match_headers()[0].user_id,
            "U\xEF\xBF\xBD"
            "1");
  EXPECT_EQ(log.match_headers()[0].time_text, "1/1/2026 1:00:00 PM");
  EXPECT_EQ(log.own_time_text(2), "2026-01-01 13:05:00");
  EXPECT_EQ(log.time_text_at(3), "2026-01-01 13:05:00");
  EXPECT_EQ(log.json_text(3).str(), "{\"a\": \"\xEF\xBF\xBD\"}");
  EXPECT_EQ(log.text(2).str(), "\xEF\xBF\xBD [L]2026-01-01 13:05:00: x");
}

TEST(LogSnapshot, ReplacesInvalidUtf8WithReplacementCharacter) {
  const LogSnapshot log = LogSnapshot::from_bytes("ok \xC3\xA9\nbad \xFF end\n{\"k\": \"\xE2\x82\"}\n");
  EXPECT_EQ(log.text(1).str(), "ok \xC3\xA9");
  EXPECT_EQ(log.text(2).str(), "bad \xEF\xBF\xBD end");
  // A JSON line stays one after its broken bytes are replaced.
  EXPECT_TRUE(log.is_json_line(3));
  EXPECT_EQ(log.json(3)["k"], "\xEF\xBF\xBD");
}

// A block is read a few hundred kilobytes at a time; broken bytes deep in
// a block are replaced on their own lines only, wherever they fall.
TEST(LogSnapshot, ReplacesInvalidUtf8FoundFarIntoTheLog) {
  const std::string filler = "plain \xC3\xA9 " + std::string(1000, 'x');
  std::string bytes;
  std::vector<std::string> expected;
  for (int part = 0; part < 3; ++part) {
    for (int i = 0; i < 400; ++i) {
      bytes += filler + "\n";
      expected.push_back(filler);
    }
    bytes += "{\"bad\": \"\xFF\"}\n";
    expected.push_back("{\"bad\": \"\xEF\xBF\xBD\"}");
  }
  const LogSnapshot log = LogSnapshot::from_bytes(bytes);
  ASSERT_EQ(log.line_count(), expected.size());
  for (std::size_t line = 1; line <= expected.size(); ++line)
    EXPECT_EQ(log.text(line).str(), expected[line - 1]) << line;
  EXPECT_EQ(log.json_lines(), (std::vector<std::size_t>{401, 802, 1203}));
  EXPECT_EQ(log.json(1203)["bad"], "\xEF\xBF\xBD");
}

// The same rule decides an ordinary line and one of the inventory's length,
// which is read by another parser: each case is tried as written and with a
// member of 300 KiB put before its own.
TEST(LogSnapshot, RecognisesJsonLinesByShapeAndParse) {
  struct Case {
    std::string line;
    bool json;
  };
  const std::string deep = "{\"a\": " + std::string(2000, '[') + std::string(2000, ']') + "}";
  // Long in both forms: nested far past any stack a walk could recurse on.
  const std::string hostile = "{\"a\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  const std::vector<Case> cases = {
      {"{\"a\": 1}", true},
      {"  {\"a\": [1, 2]}  ", true},
      {"\t{}\t", true},
      {"{not json}", false},
      {"{\"a\": 1", false},
      {"\"a\": 1}", false},
      {"[1, 2]", false},
      {"[UnityCrossThreadLogger]STATE CHANGED {\"old\":\"a\"}", false},
      {"{\"big\": 123456789012345678901234567890}", true},
      {"{\"huge\": 1e999}", false},
      {"{\"a\": 1} trailing", false},
      {"{\"a\": 1} {\"b\": 2}", false},
      {"{\"a\": 1}}", false},
      {"{\"a\": [1, 2,]}", false},
      {"{\"a\": 1,, \"b\": 2}", false},
      {"{\"a\" 1}", false},
      {"{\"a\": 01}", false},
      {"{\"a\": -}", false},
      {"{\"a\": tru}", false},
      {"{\"a\": nul}", false},
      {"{\"a\": \"\x01\"}", false},
      {"{\"a\": \"\\q\"}", false},
      {"{\"a\": \"\\ud800\"}", false},
      {"{\"a\": \"\\ud83d\\ude00 \\u00e9 \\n\"}", true},
      {"{\"k\\u0041\": {\"x\": [true, false, null, -1.5e3, \"\"]}}", true},
      {deep, true},
      {hostile, true},
  };
  const std::string pad = "{\"pad\": \"" + std::string(300 * 1024, 'x') + "\"";
  for (const Case& c : cases) {
    std::string long_line = c.line;
    if (const std::size_t brace = long_line.find('{'); brace != std::string::npos) {
      const std::size_t next = long_line.find_first_not_of(" \t", brace + 1);
      const bool empty = next != std::string::npos && long_line[next] == '}';
      long_line.replace(brace, 1, pad + (empty ? "" : ", "));
    } else {
      long_line += std::string(300 * 1024, ' ');
    }
    for (const std::string& line : {c.line, long_line}) {
      const LogSnapshot log = LogSnapshot::from_bytes(line + "\n");
      EXPECT_EQ(log.is_json_line(1), c.json) << c.line << (line.size() > c.line.size() ? " (long)" : "");
    }
  }
}

// A line longer than the stretch of bytes a block reads belongs to the block
// it starts in, whatever its terminator, and the blocks it spans hold no
// line of their own.
TEST(LogSnapshot, LinesLongerThanABlockKeepTheirNumbersAndOffsets) {
  const std::string long_json = "{\"inventory\": \"" + std::string((5u << 20) / 2, 'x') + "\"}";
  const std::string long_text = std::string(3u << 19, 'y');
  for (const std::string terminator : {"\n", "\r\n", "\r"}) {
    const std::vector<std::string> lines = {"a", long_json, "b", long_text, "", long_json, "{\"n\": 1}"};
    std::string bytes;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      offsets.push_back(bytes.size());
      bytes += lines[i] + (i + 1 < lines.size() ? terminator : "");
    }
    for (const char* workers : {"1", "8"}) {
      setenv("TOVRIN_WORKERS", workers, 1);
      const LogSnapshot log = LogSnapshot::from_bytes(bytes);
      ASSERT_EQ(log.line_count(), lines.size()) << workers << " workers";
      EXPECT_EQ(log.json_lines(), (std::vector<std::size_t>{2, 6, 7})) << workers << " workers";
      for (std::size_t n = 1; n <= lines.size(); ++n) {
        EXPECT_EQ(log.offset(n), offsets[n - 1]) << "line " << n << ", " << workers << " workers";
        EXPECT_EQ(log.text(n).str(), lines[n - 1]) << "line " << n << ", " << workers << " workers";
      }
    }
  }
  unsetenv("TOVRIN_WORKERS");
}

// Lines of megabytes (Arena's inventory) are decided apart from the
// ordinary ones; the index must not tell them apart, nor their order, with
// one worker or several.  The parsers are reused from line to line and
// block to block, with room to spare: a line shorter than one read before
// is decided by its own bytes alone, and the long lines grow from round to
// round by a few bytes and past the room made for them.
TEST(LogSnapshot, LongLinesAmongShortOnesAreJsonLinesInLineOrder) {
  std::string bytes;
  std::vector<std::size_t> expected;
  std::size_t line = 0;
  auto add = [&](const std::string& text, bool json) {
    bytes += text + "\n";
    ++line;
    if (json) expected.push_back(line);
  };
  const std::string ordinary = "{\"state\": \"" + std::string(100 * 1024, 'o') + "\"}";
  for (const std::size_t filler_bytes : {300 * 1024, 300 * 1024 + 7, 600 * 1024}) {
    const std::string filler(filler_bytes, 'x');
    const std::string long_json = "{\"inventory\": \"" + filler + "\"}";
    const std::string long_broken = "{\"inventory\": \"" + filler + "}";
    // Not UTF-8: the line is read with U+FFFD in place of the bad byte, and
    // is still a JSON line.
    const std::string long_invalid = "  {\"inventory\": \"" + filler + "\xff\"}";
    for (int i = 0; i < 2500; ++i) add(i % 7 == 0 ? "{\"n\": " + std::to_string(i) + "}" : "[Log] line", i % 7 == 0);
    add(ordinary, true);
    add(ordinary.substr(0, ordinary.size() / 2), false);
    add(long_json, true);
    add(long_broken, false);
    add("", false);
    add(long_invalid, true);
    add(long_json.substr(0, long_json.size() - 300 * 1024), false);
  }
  for (const char* workers : {"1", "8"}) {
    setenv("TOVRIN_WORKERS", workers, 1);
    const LogSnapshot log = LogSnapshot::from_bytes(bytes);
    EXPECT_EQ(log.json_lines(), expected) << workers << " workers";
    EXPECT_TRUE(log.json(expected.back()).contains("inventory")) << workers << " workers";
    EXPECT_NE(log.text(expected.back()).str().find("\xEF\xBF\xBD"), std::string_view::npos) << workers << " workers";
  }
  unsetenv("TOVRIN_WORKERS");
}

// The readers ask the index which words a JSON line holds instead of
// searching its text: the answers are the text's own, for short lines,
// lines longer than a block with a word at either end, lines decoded from
// invalid UTF-8, and none for lines that are no JSON line.
TEST(LogSnapshot, RecordsTheWordsEachJsonLineHolds) {
  const std::string filler(1536 * 1024, 'x');
  struct Case {
    std::string text;
    std::vector<LogWord> words;  // empty: none
  };
  const std::vector<Case> cases = {
      {"{\"greToClientEvent\": {\"gameInfo\": 1}}", {LogWord::GRE_TO_CLIENT_EVENT, LogWord::GAME_INFO}},
      {"{\"grpId\": 5, \"matchID\": \"m\"}", {LogWord::GRP_ID_KEY, LogWord::MATCH_ID_CAPITALS}},
      {"{\"CourseDeckSummary\": \"" + filler + "\"}",
       {LogWord::COURSE_DECK, LogWord::COURSE_DECK_SUMMARY, LogWord::OURSE_DECK}},
      {"{\"inventory\": \"" + filler + "GameStateUpdate_Undo\"}", {LogWord::STATE_UPDATE_UNDO}},
      {"{\"inventory\": \"" + filler + "\"}", {}},
      {"  {\"name\": \"\\u00e9\xff matchId\"}  ", {LogWord::UNICODE_ESCAPE, LogWord::MATCH_ID}},
      {"[Log] greToClientEvent gameInfo", {}},
      {"{\"broken\": greToClientEvent}", {}},
  };
  std::string bytes;
  for (const Case& one : cases) bytes += one.text + "\n";
  for (const char* workers : {"1", "8"}) {
    setenv("TOVRIN_WORKERS", workers, 1);
    const LogSnapshot log = LogSnapshot::from_bytes(bytes);
    ASSERT_EQ(log.line_count(), cases.size());
    for (std::size_t line = 1; line <= cases.size(); ++line) {
      std::uint16_t expected = 0;
      for (const LogWord word : cases[line - 1].words) expected |= 1u << static_cast<unsigned>(word);
      EXPECT_EQ(log.json_words(line).bits(), expected) << "line " << line << ", " << workers << " workers";
      if (log.is_json_line(line)) {
        const LineText text = log.json_text(line);
        EXPECT_EQ(log.json_words(line).bits(), log_words_of(text).bits()) << "line " << line;
      }
    }
  }
  unsetenv("TOVRIN_WORKERS");
  for (std::size_t word = 0; word < LOG_WORD_COUNT; ++word) {
    const std::string_view text = log_word_text(static_cast<LogWord>(word));
    EXPECT_EQ(log_words_of(text).bits() & (1u << word), 1u << word) << text;
  }
}

TEST(LogSnapshot, ObjectSplitOverTwoLinesIsNoJsonLine) {
  const LogSnapshot log = LogSnapshot::from_bytes("{\"a\":\n1}\n{\"b\": 2}\n");
  EXPECT_FALSE(log.is_json_line(1));
  EXPECT_FALSE(log.is_json_line(2));
  EXPECT_TRUE(log.is_json_line(3));
  EXPECT_EQ(log.json_lines(), std::vector<std::size_t>({3}));
  EXPECT_TRUE(log.json(1).is_null());
}

TEST(LogSnapshot, ParsedJsonKeepsKeyOrder) {
  const LogSnapshot log = LogSnapshot::from_bytes("{\"z\": 1, \"a\": 2, \"m\": {\"y\": 3, \"b\": 4}}");
  EXPECT_EQ(write_json(log.json(1), {}), "{\"z\": 1, \"a\": 2, \"m\": {\"y\": 3, \"b\": 4}}");
}

TEST(LogSnapshot, TimeTextInForceIsTheLastSeenOnOrBeforeTheLine) {
  const LogSnapshot log = LogSnapshot::from_bytes(
      "no time yet\n"
      "[UnityCrossThreadLogger]1/15/2024 9:58:05 PM: Match to X: GreToClientEvent\n"
      "{\"a\": 1}\n"
      "[UnityCrossThreadLogger]2024-01-15 22:01:00: something\n"
      "plain\n");
  EXPECT_EQ(log.time_text_at(1), "");
  EXPECT_EQ(log.own_time_text(2), "1/15/2024 9:58:05 PM");
  EXPECT_EQ(log.time_text_at(3), "1/15/2024 9:58:05 PM");
  EXPECT_EQ(log.own_time_text(3), "");
  EXPECT_EQ(log.time_text_at(4), "2024-01-15 22:01:00");
  EXPECT_EQ(log.time_text_at(5), "2024-01-15 22:01:00");
}

TEST(LogLines, FindsTheFirstBracketFollowedByATimeText) {
  struct Case {
    std::string line;
    std::string time;
  };
  const std::vector<Case> cases = {
      {"[UnityCrossThreadLogger]1/15/2024 9:58:05 PM: Match to X", "1/15/2024 9:58:05 PM"},
      {"[UnityCrossThreadLogger]12/31/2025 11:59:59 AM: x", "12/31/2025 11:59:59 AM"},
      {"[UnityCrossThreadLogger]2026-07-22 21:38:14: Match to X", "2026-07-22 21:38:14"},
      {"[UnityCrossThreadLogger]22.07.2026 21:38:14: x", "22.07.2026 21:38:14"},
      {"[a]b [c]1/2/2024 1:02:03 AM: x", "1/2/2024 1:02:03 AM"},
      {"[UnityCrossThreadLogger]6/17/2026 5:12:42 PM", ""},
      {"[UnityCrossThreadLogger]==> EventJoin {\"id\":1}", ""},
      {"[1, 2]: not a time", ""},
      {"no bracket 1/2/2024 1:02:03 AM: x", ""},
      {"]12:30:45: clock without date", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(find_time_prefix(c.line), c.time) << c.line;
}

TEST(LogLines, RecognisesMatchHeadersByStructureWhateverTheTimeForm) {
  struct Case {
    std::string line;
    bool header;
    std::string time;
    std::string user;
  };
  const std::vector<Case> cases = {
      {"[UnityCrossThreadLogger]2/23/2026 7:29:29 PM: Match to LocalPlayerId: MatchGameRoomStateChangedEvent", true,
       "2/23/2026 7:29:29 PM", "LocalPlayerId"},
      {"[UnityCrossThreadLogger]2026-07-22 21:38:14: Match to ABC123: MatchGameRoomStateChangedEvent", true,
       "2026-07-22 21:38:14", "ABC123"},
      {"[UnityCrossThreadLogger]22.07.2026 21:38:14: Match to ABC123: MatchGameRoomStateChangedEvent", true,
       "22.07.2026 21:38:14", "ABC123"},
      {"[UnityCrossThreadLogger]2/23/2026 7:29:29 PM: Match to LocalPlayerId: GreToClientEvent", false, "", ""},
      {"[UnityCrossThreadLogger]2/23/2026 7:29:29 PM: Match to : MatchGameRoomStateChangedEvent", false, "", ""},
      {"2/23/2026 7:29:29 PM: Match to X: MatchGameRoomStateChangedEvent", false, "", ""},
      {"[UnityCrossThreadLogger]STATE CHANGED: Match to X: MatchGameRoomStateChangedEvent", false, "", ""},
  };
  for (const Case& c : cases) {
    const auto header = parse_match_header(c.line);
    ASSERT_EQ(header.has_value(), c.header) << c.line;
    if (!header) continue;
    EXPECT_EQ(header->time_text, c.time);
    EXPECT_EQ(header->user_id, c.user);
  }
}

TEST(LogLines, ReadsUsAndIsoTimesAndNeverGuessesDayAndMonth) {
  struct Case {
    std::string start;
    std::string end;
    std::optional<long long> seconds;
  };
  const std::vector<Case> cases = {
      {"1/15/2024 9:58:05 PM", "1/15/2024 10:03:00 PM", 295},
      {"1/15/2024 11:59:59 PM", "1/16/2024 12:00:01 AM", 2},
      {"1/15/2024 12:00:00 PM", "1/15/2024 12:00:00 AM", -43200},
      {"2026-07-22 21:38:14", "2026-07-22 21:40:00", 106},
      {"2/28/2024 11:00:00 PM", "2/29/2024 1:00:00 AM", 7200},
      {"13/1/2024 9:00:00 PM", "13/1/2024 9:05:00 PM", std::nullopt},
      {"22.07.2026 21:38:14", "22.07.2026 21:40:00", std::nullopt},
      {"2/30/2024 1:00:00 AM", "3/1/2024 1:00:00 AM", std::nullopt},
      {"1/15/2024 13:00:00 PM", "1/15/2024 1:00:00 PM", std::nullopt},
      {"1/15/2024 9:58 PM", "1/15/2024 10:03:00 PM", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(duration_seconds_between(c.start, c.end), c.seconds) << c.start << " -> " << c.end;
  }
}

TEST(LogSnapshot, MatchHeadersAreIndexedInLineOrder) {
  const LogSnapshot log = LogSnapshot::from_bytes(
      "[L]1/1/2026 1:00:00 PM: Match to U1: MatchGameRoomStateChangedEvent\n"
      "{\"a\": 1}\n"
      "[L]2026-01-01 13:05:00: Match to U2: MatchGameRoomStateChangedEvent\r\n");
  ASSERT_EQ(log.match_headers().size(), 2u);
  EXPECT_EQ(log.match_headers()[1].line, 3u);
  EXPECT_EQ(log.match_headers()[1].user_id, "U2");
  ASSERT_NE(log.match_header(1), nullptr);
  EXPECT_EQ(log.match_header(1)->time_text, "1/1/2026 1:00:00 PM");
  EXPECT_EQ(log.match_header(2), nullptr);
}

TEST(LogSnapshot, RefusesLineNumbersOutsideTheLog) {
  const LogSnapshot log = LogSnapshot::from_bytes("a\nb\n");
  EXPECT_THROW(log.text(0), std::out_of_range);
  EXPECT_THROW(log.text(3), std::out_of_range);
  EXPECT_THROW(log.is_json_line(3), std::out_of_range);
}

TEST(LogSnapshot, SeesTheFileAtItsLengthWhenOpened) {
  const auto path =
      std::filesystem::temp_directory_path() / ("tovrin-snapshot-" + std::to_string(std::random_device{}()) + ".log");
  {
    std::ofstream out(path, std::ios::binary);
    out << "first\r\n{\"a\": 1}\r\nhalf a li";
  }
  const LogSnapshot log = LogSnapshot::open(path);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "ne\nmore\n";
  }
  EXPECT_EQ(log.line_count(), 3u);
  EXPECT_EQ(log.text(3).str(), "half a li");
  EXPECT_EQ(log.offset(2), 7u);
  EXPECT_EQ(log.path(), path);
  std::filesystem::remove(path);
}

// A parse hands the mapped pages back between its passes over the log; the
// snapshot reads the same bytes after it, mapped or held in memory.
TEST(LogSnapshot, ReadsTheSameBytesAfterReleasingItsPages) {
  const auto path =
      std::filesystem::temp_directory_path() / ("tovrin-release-" + std::to_string(std::random_device{}()) + ".log");
  std::string content;
  for (int n = 0; n < 5000; ++n) {
    content +=
        "[UnityCrossThreadLogger]1/2/2026 10:00:0" + std::to_string(n % 10) + " AM line " + std::to_string(n) + "\n";
    content +=
        "{\"n\": " + std::to_string(n) + ", \"pad\": \"" + std::string(static_cast<std::size_t>(n % 97), 'x') + "\"}\n";
  }
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  const auto check = [&content](const LogSnapshot& log) {
    const std::vector<std::string> before = texts(log);
    log.release_resident_pages();
    EXPECT_EQ(log.bytes(), content);
    EXPECT_EQ(texts(log), before);
    log.release_resident_pages();
    ASSERT_EQ(log.json_lines().size(), 5000u);
    EXPECT_EQ(log.json(log.json_lines().back())["n"], 4999);
  };
  check(LogSnapshot::open(path));
  check(LogSnapshot::from_bytes(content, path));
  std::filesystem::remove(path);
}

// The walks read their lines' texts from the file, in pieces of
// neighbouring lines, while another thread hands the mapping's pages back
// all the while: every reader must still see the file's bytes, a mapped
// snapshot the same as one held in memory.  The log ends within a page.
TEST(LogSnapshot, ReadsTheSameBytesWhileItsPagesAreHandedBack) {
  const auto path =
      std::filesystem::temp_directory_path() / ("tovrin-behind-" + std::to_string(std::random_device{}()) + ".log");
  std::string content;
  for (int n = 0; content.size() < (14u << 20); ++n) {
    content += "[UnityCrossThreadLogger]1/2/2026 10:00:00 AM line " + std::to_string(n) + "\n";
    const bool marked = n % 997 == 0;
    content += "{\"n\": " + std::to_string(n) + (marked ? ", \"gameInfo\": true" : "") + ", \"pad\": \"" +
               std::string(static_cast<std::size_t>(n % 1500), 'x') + "\"}\n";
    // Now and then a line whose neighbour lies farther than a piece joins.
    if (n % 400 == 0) content += std::string(9000, '.') + "\n";
  }
  content += "{\"last\": 1}";
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  const LogSnapshot mapped = LogSnapshot::open(path);
  const LogSnapshot held = LogSnapshot::from_bytes(content, path);
  const auto marked = [](LogWords words) { return words.holds(LogWord::GAME_INFO); };
  const auto every = [](LogWords) { return true; };
  const auto walk = [](const LogSnapshot& log, const std::function<bool(LogWords)>& filter, std::size_t from,
                       std::optional<std::size_t> to) {
    std::vector<std::string> seen;
    for_each_decoded_json_line(log, from, to, filter, [&](std::size_t line, Json& value) {
      seen.push_back(std::to_string(line) + " " + value.dump());
      return true;
    });
    return seen;
  };
  const std::vector<std::string> marked_lines = walk(held, marked, 1, std::nullopt);
  const std::vector<std::string> all_lines = walk(held, every, 1, std::nullopt);
  ASSERT_GT(marked_lines.size(), 5u);
  ASSERT_EQ(all_lines.size(), held.json_lines().size());

  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done) {
      mapped.release_resident_pages();
      mapped.release_resident_pages(0, mapped.bytes().size() / 2);
    }
  });
  EXPECT_EQ(walk(mapped, marked, 1, std::nullopt), marked_lines);
  EXPECT_EQ(walk(mapped, every, 1, std::nullopt), all_lines);
  // A walk over a part of the log, as a game's, from a line past its start.
  const std::size_t from = mapped.line_count() / 3;
  const std::size_t to = 2 * mapped.line_count() / 3;
  std::vector<std::string> expected_part;
  for (const std::string& seen : all_lines) {
    const std::size_t line = std::stoul(seen);
    if (line >= from && line <= to) expected_part.push_back(seen);
  }
  ASSERT_FALSE(expected_part.empty());
  EXPECT_EQ(walk(mapped, every, from, to), expected_part);
  EXPECT_EQ(mapped.sha256(), sha256_hex(content));
  EXPECT_EQ(held.sha256(), sha256_hex(content));
  for (const std::size_t line : mapped.json_lines()) {
    EXPECT_EQ(mapped.json_text(line).str(), held.json_text(line).str());
  }
  done = true;
  other.join();

  // Ranges of any shape, inside the log or not, leave every byte readable.
  const std::uint64_t size = content.size();
  const std::pair<std::uint64_t, std::uint64_t> byte_ranges[] = {
      {0, 1}, {1, 4095}, {4097, 3 * 4096 + 5}, {size - 10, size}, {size - 1, size + 100}, {size + 5, size + 9}, {9, 3}};
  for (const auto& [begin, end] : byte_ranges) {
    mapped.release_resident_pages(begin, end);
    EXPECT_EQ(mapped.bytes(), content) << begin << ".." << end;
  }
  EXPECT_EQ(mapped.text(mapped.line_count()).str(), "{\"last\": 1}");
  std::filesystem::remove(path);
}

// A reader is handed any lines in any order: neighbours, far apart,
// backwards, one twice, lines that are not UTF-8 (read decoded) and an
// empty batch.  Each batch's texts are the lines' own, from a mapped
// snapshot as from one held in memory; a file cut short since it was
// indexed is an error, never text from past its end.
TEST(LogSnapshot, AJsonTextReaderReadsTheLinesItIsGivenFromTheFile) {
  const auto path =
      std::filesystem::temp_directory_path() / ("tovrin-reader-" + std::to_string(std::random_device{}()) + ".log");
  std::string content;
  for (int n = 0; n < 3000; ++n) {
    content += "[Log] " + std::string(static_cast<std::size_t>(n % 9) * 1000, '-') + "\n";
    content +=
        n % 500 == 7 ? "{\"bad\": \"\xff\xfe " + std::to_string(n) + "\"}\n" : "{\"n\": " + std::to_string(n) + "}\n";
  }
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  const LogSnapshot mapped = LogSnapshot::open(path);
  const LogSnapshot held = LogSnapshot::from_bytes(content, path);
  const std::size_t count = held.json_lines().size();
  ASSERT_EQ(count, 3000u);
  const std::vector<std::vector<std::size_t>> batches = {
      {0, 1, 2, 3}, {5, 7, 2999}, {2999, 1500, 3, 2}, {7, 507, 1007}, {42, 42}, {}, {0}};
  for (const LogSnapshot* log : {&mapped, &held}) {
    JsonTextReader reader(*log);
    for (const std::vector<std::size_t>& batch : batches) {
      const std::vector<LineText>& texts = reader.read(batch);
      ASSERT_EQ(texts.size(), batch.size());
      for (std::size_t i = 0; i < batch.size(); ++i) {
        const std::size_t line = log->json_lines()[batch[i]];
        EXPECT_EQ(texts[i].str(), held.json_text(line).str()) << "position " << batch[i];
        EXPECT_EQ(reader.text_bytes(batch[i]), texts[i].view().size() - (batch[i] % 500 == 7 ? 4 : 0));
      }
    }
  }
  EXPECT_NE(JsonTextReader(mapped).read({7})[0].str().find("\xEF\xBF\xBD"), std::string::npos);

  std::filesystem::resize_file(path, content.size() / 2);
  JsonTextReader reader(mapped);
  EXPECT_EQ(reader.read({0, 1})[1].str(), "{\"n\": 1}");
  EXPECT_THROW(reader.read({2990}), LogSnapshotError);
  std::filesystem::remove(path);
}

TEST(LogSnapshot, OpensAnEmptyFileAsNoLines) {
  const auto path =
      std::filesystem::temp_directory_path() / ("tovrin-empty-" + std::to_string(std::random_device{}()) + ".log");
  { std::ofstream out(path, std::ios::binary); }
  const LogSnapshot log = LogSnapshot::open(path);
  EXPECT_EQ(log.line_count(), 0u);
  EXPECT_EQ(log.bytes(), "");
  EXPECT_TRUE(log.json_lines().empty());
  std::filesystem::remove(path);
}

TEST(LogSnapshot, OpeningAMissingFileNamesIt) {
  try {
    LogSnapshot::open("/nonexistent/folder/Player.log");
    FAIL() << "expected LogSnapshotError";
  } catch (const LogSnapshotError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/folder/Player.log"), std::string::npos);
  }
}

TEST(LogSnapshot, ForEachJsonLineVisitsInOrderAndStops) {
  const LogSnapshot log = LogSnapshot::from_bytes("{\"n\": 1}\nx\n{\"n\": 2}\n{\"n\": 3}\n");
  std::vector<std::size_t> seen;
  log.for_each_json_line([&](std::size_t line, const Json& object) {
    seen.push_back(line);
    return object["n"] != 2;
  });
  EXPECT_EQ(seen, std::vector<std::size_t>({1, 3}));
}

}  // namespace
}  // namespace tovrin
