// Logs as a damaged disk, a cut download or a hostile hand would leave them:
// every parse ends with a valid summary or a clear error, never with a
// crash, a hang or a memory error (the sanitized build runs this too), and
// one malformed field never costs the games of its log.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "analysis/parse_command.h"
#include "common/build_config.h"
#include "common/files.h"
#include "state/sqlite.h"
#include "support/database_rows.h"
#include "support/parse_arguments.h"
#include "support/real_logs.h"
#include "support/resource_paths.h"
#include "support/sanitized_tree.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

using tovrin::testing::SAMPLE_LOG;

struct ParseRun {
  int status;
  std::string out;
  std::string err;
};

class HostileLogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrin-hostile-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    write_file(dir_ / "settings.json", Json{{"analysis_root", (dir_ / "analysis").string()}}.dump());
  }
  void TearDown() override { fs::remove_all(dir_); }

  ParseRun parse(const fs::path& log) {
    std::ostringstream out, err;
    const int status =
        run_parse_command(tovrin::testing::parse_arguments(log, dir_ / "settings.json", dir_ / "archive"), out, err);
    return {status, out.str(), err.str()};
  }

  std::vector<std::string> strings(const std::string& sql) {
    return tovrin::testing::first_column_texts(dir_ / "analysis" / "mtga_games.sqlite3", sql);
  }

  fs::path dir_;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A number, text or literal of a JSON line swapped for a hostile value.
std::string hostile_value(std::mt19937& random) {
  static const std::vector<std::string> VALUES = {"9223372036854775807",
                                                  "-9223372036854775808",
                                                  "18446744073709551615",
                                                  "1e19",
                                                  "1e300",
                                                  "-1e300",
                                                  "-0.5",
                                                  "[]",
                                                  "[1, [2]]",
                                                  "{}",
                                                  "{\"a\": {\"b\": null}}",
                                                  "null",
                                                  "true",
                                                  "\"\"",
                                                  "\"\\u0000\"",
                                                  "\"\xff\xfe\"",
                                                  std::string(2000, '[') + std::string(2000, ']')};
  return VALUES[random() % VALUES.size()];
}

// Replaces the value after one "key": in the line.
std::string mutate_value(const std::string& line, std::mt19937& random) {
  std::vector<std::size_t> colons;
  for (std::size_t at = line.find("\": "); at != std::string::npos; at = line.find("\": ", at + 1))
    colons.push_back(at);
  if (colons.empty()) return line;
  const std::size_t start = colons[random() % colons.size()] + 3;
  std::size_t end = start;
  if (end < line.size() && line[end] == '"') {
    end = line.find('"', end + 1);
    end = end == std::string::npos ? line.size() : end + 1;
  } else {
    while (end < line.size() && line[end] != ',' && line[end] != '}' && line[end] != ']') ++end;
  }
  return line.substr(0, start) + hostile_value(random) + line.substr(end);
}

// One mutant: a few damaging edits of the kinds a log meets.
std::string mutant(const std::string& text, std::mt19937& random) {
  std::vector<std::string> lines = split_lines(text);
  if (lines.empty()) return text;
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int e = 0; e < edits && !lines.empty(); ++e) {
    const std::size_t i = random() % lines.size();
    switch (random() % 7) {
      case 0:  // cut short, as a crash leaves it
        lines.resize(i + 1);
        lines.back() = lines.back().substr(0, random() % (lines.back().size() + 1));
        break;
      case 1:  // two lines swapped
        std::swap(lines[i], lines[random() % lines.size()]);
        break;
      case 2:  // a line repeated, as a queued message may be
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), lines[i]);
        break;
      case 3:  // bytes that are not UTF-8
        lines[i].insert(random() % (lines[i].size() + 1), "\xc3\x28\xff\xe2\x82");
        break;
      case 4:  // deep nesting
        lines[i] = "{\"x\": " + std::string(3000, '[') + std::string(3000, ']') + "}";
        break;
      default:  // extreme numbers and wrong JSON types for known fields
        for (int k = 0; k < 4; ++k) {
          const std::size_t j = random() % lines.size();
          lines[j] = mutate_value(lines[j], random);
        }
        break;
    }
  }
  return join_lines(lines);
}

// Every parse either succeeds with its summary or names its failure.
void expect_clean_end(const ParseRun& run, const std::string& what) {
  if (run.status == 0) {
    const Json summary = Json::parse(run.out);
    EXPECT_TRUE(summary.is_object()) << what;
    EXPECT_GE(summary.value("games_detected", 0), 0) << what;
    EXPECT_GE(summary.value("latest_main_deck_cards", 0), 0) << what;
    EXPECT_TRUE(summary.contains("database_import")) << what;
  } else {
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_FALSE(run.err.empty()) << what;
  }
}

TEST_F(HostileLogsTest, SeededMutantsEndWithASummaryOrAClearError) {
  struct Source {
    fs::path log;
    int mutants;
  };
  // Each mutant draws its edits and their kinds afresh; the sanitized
  // tree, where a parse costs seconds, parses a third as many of each
  // source's mutants.
  std::vector<Source> sources = {{SAMPLE_LOG, tovrin::testing::repeats_in_this_tree(24, 8)}};
  for (const char* name : {"session_2026-06-17_1708_brawl", "session_2026-03-15_1157_detailed_logs_disabled"}) {
    const fs::path real = tovrin::testing::real_log(name);
    if (real.empty()) {
      std::cout << "The real log " << name << " is absent; its mutants are skipped.\n";
      continue;
    }
    sources.push_back({real, tovrin::testing::repeats_in_this_tree(6, 2)});
  }
  std::mt19937 random(19);
  for (const Source& source : sources) {
    const std::string text = read_file(source.log);
    for (int n = 0; n < source.mutants; ++n) {
      const fs::path log = dir_ / ("mutant-" + std::to_string(n) + ".log");
      write_file(log, mutant(text, random));
      expect_clean_end(parse(log), source.log.filename().string() + " mutant " + std::to_string(n));
      fs::remove(log);
    }
  }
}

// A step or an object type that is a list, and an amount that is a map,
// were copied into the action records and the import then refused the
// whole log; a deck quantity of 1e19 or 2^63-1 overflowed the card count.
TEST_F(HostileLogsTest, MalformedFieldsKeepEveryGameWithNullsAndSoundNumbers) {
  const std::string text = read_file(SAMPLE_LOG);
  const ParseRun plain = parse(SAMPLE_LOG);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::vector<std::string> games = strings("SELECT natural_key FROM games ORDER BY natural_key");
  ASSERT_FALSE(games.empty());
  fs::remove_all(dir_ / "analysis");

  std::string damaged = replace_all(text, "\"step\": \"Step_Draw\"", "\"step\": [\"Step_Draw\"]");
  damaged = replace_all(damaged, "\"type\": \"GameObjectType_Card\"", "\"type\": [\"GameObjectType_Card\"]");
  damaged = replace_all(damaged, "\"damage\": ", "\"damage\": {\"n\": 1}, \"was\": ");
  damaged = replace_all(damaged, "\"quantity\": 22", "\"quantity\": 1e19");
  damaged = replace_all(damaged, "\"quantity\": 4", "\"quantity\": 9223372036854775807");
  ASSERT_NE(damaged, text);
  write_file(dir_ / "damaged.log", damaged);
  const ParseRun run = parse(dir_ / "damaged.log");
  ASSERT_EQ(run.status, 0) << run.err;
  const Json summary = Json::parse(run.out);
  EXPECT_EQ(summary["database_import"]["status"], "imported");
  EXPECT_GE(summary["latest_main_deck_cards"].get<long long>(), 0);
  EXPECT_LE(summary["latest_main_deck_cards"].get<long long>(), 1000);
  EXPECT_EQ(strings("SELECT natural_key FROM games ORDER BY natural_key"), games);
  EXPECT_EQ(strings("SELECT count(*) FROM card_actions WHERE step = 'Step_Draw'"), std::vector<std::string>{"0"});
  EXPECT_EQ(strings("SELECT count(*) FROM card_actions WHERE object_type LIKE '[%' OR typeof(amount) NOT IN "
                    "('integer', 'null')"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(strings("SELECT count(*) FROM deck_cards WHERE quantity < 0 OR quantity > 1000"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(strings("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace tovrin
