// A season of play in one root: the eight real logs parsed one after
// another with the whole pipeline, every parse at one fixed start, write
// exactly the files recorded in tests/fixtures/packages/history_digests.txt
// (one SHA-256 per file).  The way a parse makes the dashboard data, the
// pages and the reports may change; their bytes may not.
//
// What is hashed: a plain file's bytes; a ZIP's member names and contents
// (the archive stamps each member with the moment it was written); a game
// database's dump (its schema and every row, table by table, in key
// order), so that free pages and page order do not count.  The test's own
// folder, the source tree's resource folder and the build's source commit
// and state are written as "<root>", "<resources>", "<commit>" and
// "<state>" in every text first, so the digests hold on any machine and at
// any commit.
//
// A change that is meant to change what a parse writes records the new
// digests with TOVRIN_RECORD_HISTORY_DIGESTS=<file> (the test then writes
// that file and skips).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/parse_command.h"
#include "common/archive.h"
#include "common/build_config.h"
#include "common/files.h"
#include "common/hashing.h"
#include "packages/parse_pipeline.h"
#include "state/build_provenance.h"
#include "state/sqlite.h"
#include "support/parse_workers.h"
#include "support/real_logs.h"
#include "support/shared_data.h"
#include "support/zip_members.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Every table's rows in key order, each value as SQL quotes it, after the
// schema: what `.dump` shows, without the file's page layout.
std::string database_dump(const fs::path& path) {
  Database db = Database::open_read_only(path);
  std::ostringstream dump;
  std::vector<std::string> tables;
  Statement schema =
      db.prepare("SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
  while (schema.step()) {
    dump << schema.column_text(0) << " " << schema.column_text(1) << " " << schema.column_text(2) << " "
         << schema.column_text(3) << "\n";
    if (schema.column_text(0) == "table" && !schema.column_text(1).starts_with("sqlite_"))
      tables.push_back(schema.column_text(1));
  }
  for (const std::string& table : tables) {
    Statement columns = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    columns.bind(1, table);
    std::string quoted;
    while (columns.step())
      quoted += (quoted.empty() ? "quote(\"" : " || ',' || quote(\"") + columns.column_text(0) + "\")";
    Statement rows = db.prepare("SELECT " + quoted + " FROM \"" + table + "\" ORDER BY rowid");
    while (rows.step()) dump << table << ": " << rows.column_text(0) << "\n";
  }
  return dump.str();
}

constexpr std::chrono::seconds START(1781870400);

bool is_database(const fs::path& path) { return path.extension() == ".sqlite3"; }

// The texts of this run that are not the parse's: the test's folder, the
// source tree's resources and the source commit and state that the
// coaching exports record of the build, each with its stand-in.  The
// exports read the state at each parse, and a developer's edit while the
// test runs turns it from clean to dirty, so either state stands in.
using Neutral = std::vector<std::pair<std::string, std::string>>;

Neutral neutral_texts(const fs::path& root) {
  Neutral texts = {{root.string(), "<root>"}, {fs::path(TOVRIN_SOURCE_RESOURCE_ROOT).string(), "<resources>"}};
  const Json provenance = package_provenance();
  texts.emplace_back(provenance["source_commit"].get<std::string>(), "<commit>");
  for (const std::string& state :
       {provenance["source_state"].get<std::string>(), std::string("clean"), std::string("dirty")}) {
    texts.emplace_back("\"source_state\": \"" + state + "\"", "\"source_state\": \"<state>\"");
    texts.emplace_back("\"source_state\":\"" + state + "\"", "\"source_state\":\"<state>\"");
  }
  return texts;
}

std::string neutral(std::string text, const Neutral& texts) {
  for (const auto& [from, to] : texts) text = replaced_all(std::move(text), from, to);
  return text;
}

// The digest of one written file, its run's own texts made neutral.
std::string file_digest(const fs::path& path, const Neutral& texts) {
  std::string text;
  if (is_database(path)) {
    text = database_dump(path);
  } else if (path.extension() == ".zip") {
    for (const auto& [name, bytes] : testing::zip_members(path)) text += name + "\n" + bytes + "\n";
  } else {
    text = read_file(path);
  }
  return sha256_hex(neutral(std::move(text), texts));
}

// Every file and link below `root` by its relative path, with its digest
// (a link: its target's text).
std::map<std::string, std::string> written_digests(const fs::path& root) {
  const Neutral texts = neutral_texts(root);
  std::map<std::string, std::string> digests;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      digests[relative] = sha256_hex(neutral(fs::read_symlink(it->path()).string(), texts));
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      // The database's journal and lock files are the engine's, not output.
      const std::string name = it->path().filename().string();
      if (name.ends_with("-journal") || name.ends_with("-wal") || name.ends_with("-shm")) continue;
      digests[relative] = file_digest(it->path(), texts);
    }
  }
  return digests;
}

std::map<std::string, std::string> recorded_digests(const fs::path& file) {
  std::map<std::string, std::string> digests;
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    if (line.empty() || space == std::string::npos) continue;
    digests[line.substr(space + 1)] = line.substr(0, space);
  }
  return digests;
}

TEST(HistoryBytes, EightRealLogsParsedOneAfterAnotherWriteTheRecordedFiles) {
  const std::vector<fs::path> archives = testing::real_log_archives();
  if (archives.size() < 8) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The eight real logs are not in ../shared/real-logs.";
  // A folder name of one length everywhere, so that no size or offset that
  // a file records of a path differs from machine to machine.  The logs
  // are read from inside it, since the session information names them.
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(std::random_device{}()));
  const fs::path work = fs::path("/tmp") / (std::string("tovrin-history-") + suffix);
  fs::remove_all(work);
  fs::create_directories(work / "logs");
  std::vector<fs::path> logs;
  for (const fs::path& archive : archives) {
    logs.push_back(work / "logs" / archive.stem());
    write_file(logs.back(), read_gzip_file(archive));
    // The session information dates the log by its modification.
    fs::last_write_time(logs.back(), std::chrono::file_clock::from_sys(std::chrono::sys_seconds(START)));
  }
  ParseOptions options = testing::folder_parse_options(work, SystemTime(START));
  const ParseStages stages = parse_pipeline_stages();
  for (const fs::path& log : logs) {
    options.log = log;
    std::ostringstream warnings;
    run_parse(options, stages, warnings);
  }
  fs::remove_all(work / "logs");
  const std::map<std::string, std::string> written = written_digests(work);
  fs::remove_all(work);

  if (const char* record = std::getenv("TOVRIN_RECORD_HISTORY_DIGESTS")) {
    std::string text;
    for (const auto& [name, digest] : written) text += digest + " " + name + "\n";
    write_file(record, text);
    GTEST_SKIP() << "Recorded " << written.size() << " digests in " << record << ".";
  }
  const std::map<std::string, std::string> recorded =
      recorded_digests(fs::path(TOVRIN_TEST_FIXTURES) / "packages" / "history_digests.txt");
  ASSERT_FALSE(recorded.empty());
  for (const auto& [name, digest] : recorded) {
    const auto found = written.find(name);
    if (found == written.end()) {
      ADD_FAILURE() << name << " was not written";
      continue;
    }
    EXPECT_EQ(found->second, digest) << name << " holds other bytes than recorded";
  }
  for (const auto& [name, digest] : written)
    EXPECT_TRUE(recorded.contains(name)) << name << " was written but is not recorded";
}

}  // namespace
}  // namespace tovrin
