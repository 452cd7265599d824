/*
 * Tests how logs are gathered for import, both from a ZIP archive and from a live log folder. The
 * archive tests write an archive into a per-test directory, construct a ZipLogImport with a
 * temporary folder and limits, then check its sources or the error it throws, and mostly also what
 * is left on disk. Malformed or oversized archives come from a small byte-level ZIP writer, since
 * their headers must be able to contradict their contents. The live-log tests put real files in a
 * folder and check which ones discover_live_logs returns and in what order.
 */
#include "reconstruction/log_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "common/archive.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// One entry of a hand-built archive.  Built by hand so that a test can give
// any name, flags and declared size, whatever a ZIP library would allow.
struct RawEntry {
  // The trailing arguments may be left out, so {"a.log", "x"} is an honest entry whose size and
  // checksum are worked out from the data. An explicit value goes into the headers even when it is
  // false.
  RawEntry(std::string name_, std::string data_, std::optional<std::uint64_t> declared_size_ = std::nullopt,
           std::uint16_t flags_ = 0, std::optional<std::uint32_t> crc_ = std::nullopt)
      : name(std::move(name_)), data(std::move(data_)), declared_size(declared_size_), flags(flags_), crc(crc_) {}
  std::string name;
  std::string data;                            // stored as is
  std::optional<std::uint64_t> declared_size;  // the data's size when absent
  // Bit 0 marks an entry as encrypted. Setting it changes the header alone; the data stays plain.
  std::uint16_t flags;
  std::optional<std::uint32_t> crc;  // the data's checksum when absent
};

// ZIP numbers are little-endian, so the low byte goes first. Bits above the sixteenth are dropped.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}
// The low half goes first, so 0x04034b50 becomes the bytes 50 4b 03 04, the "PK" mark that opens a
// local header.
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// Lays the archive out as local headers with their data, then the central directory, then the end
// record. Body and directory grow side by side in one pass because each directory record needs the
// offset of its local header. Sizes and offsets are plain 32-bit fields with no ZIP64 records, so
// a declared size must stay below 4 GiB.
void write_raw_zip(const fs::path& path, const std::vector<RawEntry>& entries) {
  std::string body;
  std::string directory;
  for (const RawEntry& entry : entries) {
    const std::uint32_t crc = entry.crc.value_or(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
    const std::uint32_t size = static_cast<std::uint32_t>(entry.declared_size.value_or(entry.data.size()));
    // Taken before the local header is appended, so it points at the header's signature and not at
    // the data.
    const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    // The local header and the directory record hold these fields in the same order. Writing both
    // from one place keeps them in agreement, so an entry's false size or checksum is the same in
    // both.
    const auto common = [&](std::string& out) {
      put16(out, 20);           // version needed
      put16(out, entry.flags);  // general purpose flags
      put16(out, 0);            // stored
      put16(out, 0);            // time
      // Day 1 in the low five bits, month 1 above them and year 0, which means 1980. Zero would
      // give a day and month that do not exist.
      put16(out, 0x21);         // date
      put32(out, crc);
      // The stored size is always the real byte count, so a reader can still step over the data
      // when the declared size on the next line is false.
      put32(out, static_cast<std::uint32_t>(entry.data.size()));
      put32(out, size);
      put16(out, static_cast<std::uint32_t>(entry.name.size()));
      put16(out, 0);  // extra field
    };
    put32(body, 0x04034b50);
    common(body);
    body += entry.name;
    body += entry.data;

    put32(directory, 0x02014b50);
    put16(directory, 20);  // made by
    common(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    // 0x10 is the DOS directory attribute, set for names ending in a slash. The empty check comes
    // first because back() on an empty string is undefined.
    put32(directory, !entry.name.empty() && entry.name.back() == '/' ? 0x10 : 0);
    put32(directory, offset);
    directory += entry.name;
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put32(end, static_cast<std::uint32_t>(directory.size()));
  // The directory starts right where the body ends, so the body's length is its offset. This holds
  // only while the body is written first in the file.
  put32(end, static_cast<std::uint32_t>(body.size()));
  put16(end, 0);
  // Tests write many archives to the same path in a loop, so truncation keeps the tail of a longer
  // one from surviving. The stream closes on return, before the import opens the file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << body << directory << end;
}

// Binary mode keeps line endings as they are. A file that cannot be opened reads as an empty
// string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LogSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel out of each other's directories.
    // Leftovers from an earlier run under the same name are cleared first.
    dir_ = fs::temp_directory_path() / ("tovrin-sources-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    // Kept beside "tmp" and not in it, so that the emptiness check sees only what an import leaves
    // there.
    archive_ = dir_ / "logs.zip";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Where the imports make their folders; empty again after each import.
  fs::path temporary() const { return dir_ / "tmp"; }
  bool temporary_is_empty() const { return fs::is_empty(temporary()); }

  // Fills the list up to total entries with one-byte text files that do not count as logs.
  // Numbering goes on from the entries already there: one entry padded to 4 with stem "n" gains
  // n1.txt, n2.txt and n3.txt.
  static std::vector<RawEntry> padded(std::vector<RawEntry> entries, std::size_t total, const std::string& stem) {
    for (std::size_t i = entries.size(); i < total; ++i) {
      entries.push_back({stem + std::to_string(i) + ".txt", "x"});
    }
    return entries;
  }

  fs::path dir_;
  fs::path archive_;
};

// The boundary cases below spell these numbers out, so a changed default has to be changed there
// too. The sizes are 500 MiB and 200 MiB.
TEST_F(LogSourcesTest, DefaultLimitsAreTheImportsOwn) {
  const ZipLimits limits;
  EXPECT_EQ(limits.max_entries, 1000u);
  EXPECT_EQ(limits.max_total_size, 524'288'000u);
  EXPECT_EQ(limits.max_log_size, 209'715'200u);
}

// Each archive breaks one rule, and the exact message shows which check refused it. The size cases
// sit just past a limit: the 9 bytes of the good log plus 400,000,000 and 124,288,000 make
// 524,288,009, so files that are not logs count towards the total. A log declared at 209,715,201
// bytes is one over its own limit while the total stays well below.
TEST_F(LogSourcesTest, RefusesUnsafeOrUnsupportedArchivesWholeWithTheirMessage) {
  const RawEntry good{"first/Player.log", "good log\n"};
  struct Case {
    std::string name;
    std::vector<RawEntry> entries;
    std::string message;
    // Cases that give no limits run under the defaults.
    ZipLimits limits = {};
  };
  const std::vector<Case> cases = {
      {"absolute", {good, {"/var/tmp/Player.log", "x"}}, "Unsafe archive path: /var/tmp/Player.log"},
      {"backslash absolute", {good, {"\\Users\\Player.log", "x"}}, "Unsafe archive path: \\Users\\Player.log"},
      {"parent part", {good, {"logs/../Player.log", "x"}}, "Unsafe archive path: logs/../Player.log"},
      {"leading parent", {{"../Player.log", "x"}}, "Unsafe archive path: ../Player.log"},
      {"backslash parent", {{"logs\\..\\..\\Player.log", "x"}}, "Unsafe archive path: logs\\..\\..\\Player.log"},
      {"drive", {{"C:\\Users\\me\\Player.log", "x"}}, "Unsafe archive path: C:\\Users\\me\\Player.log"},
      {"drive relative", {{"C:Player.log", "x"}}, "Unsafe archive path: C:Player.log"},
      {"stream name", {{"logs/Player.log:hidden.log", "x"}}, "Unsafe archive path: logs/Player.log:hidden.log"},
      {"encrypted",
       {good, {"second/Player.log", "x", std::nullopt, 1}},
       "Password-protected archives are not supported."},
      {"too many", padded({good}, 1001, "note"), "The archive contains too many files to import safely."},
      {"too large",
       {good, {"padding.bin", "", 524'288'000 - good.data.size() + 1}},
       "The archive is too large to import safely."},
      {"too large by folders and texts",
       {good, {"a.txt", "", 400'000'000}, {"b.txt", "", 124'288'000}},
       "The archive is too large to import safely."},
      {"log too large", {good, {"big/Player.log", "", 209'715'201}}, "Log file is too large: big/Player.log"},
      {"log above a lowered limit",
       {{"Player.log", std::string(101, 'x')}},
       "Log file is too large: Player.log",
       ZipLimits{1000, 1000, 100}},
      {"total above a lowered limit",
       {{"Player.log", std::string(100, 'x')}, {"notes.txt", std::string(201, 'y')}},
       "The archive is too large to import safely.",
       ZipLimits{1000, 300, 100}},
      {"entries above a lowered limit", padded({good}, 4, "n"), "The archive contains too many files to import safely.",
       ZipLimits{3, 1000, 1000}},
      {"no logs",
       {{"readme.txt", "x"}, {"logs/", ""}, {"logs/Player.log.txt", "x"}, {"x.log/", ""}},
       "No Arena .log files were found in the ZIP archive."},
      {"empty", {}, "No Arena .log files were found in the ZIP archive."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_raw_zip(archive_, c.entries);
    try {
      // When the constructor throws, the object's destructor does not run, so the check after the
      // catch shows that a failed construction removes its own folder.
      ZipLogImport import(archive_, c.limits, temporary());
      ADD_FAILURE() << "accepted";
    } catch (const ZipLogImportError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_TRUE(temporary_is_empty());
  }
}

// These archives pass the name and limit checks but their contents contradict their headers, which
// gives ArchiveError. The sound log comes first, so an import working in archive order has already
// written a file when it meets the bad one, and that file must go too.
TEST_F(LogSourcesTest, RefusesDamagedArchivesAndLeavesNothingBehind) {
  const RawEntry good{"Player.log", "good log\n"};
  struct Case {
    std::string name;
    std::vector<RawEntry> entries;
  };
  const std::vector<Case> cases = {
      {"inflates past its declared size", {good, {"second.log", std::string(50, 'z'), 10}}},
      {"shorter than declared", {good, {"second.log", std::string(10, 'z'), 50}}},
      {"wrong checksum", {good, {"second.log", "abc", std::nullopt, 0, 12345}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_raw_zip(archive_, c.entries);
    EXPECT_THROW(ZipLogImport(archive_, {}, temporary()), ArchiveError);
    EXPECT_TRUE(temporary_is_empty());
  }
  // The unnamed stream is destroyed at the end of the statement, so the text is on disk before the
  // import reads it.
  std::ofstream(archive_, std::ios::binary | std::ios::trunc) << "not an archive at all";
  EXPECT_THROW(ZipLogImport(archive_, {}, temporary()), ArchiveError);
  EXPECT_TRUE(temporary_is_empty());
}

// The counterpart of the refusals: a value equal to its limit passes. The 4-byte log plus
// 524,287,996 declared bytes make exactly 524,288,000. That padding holds no data at all, yet the
// import succeeds, so the contents of entries that are not logs go unchecked.
TEST_F(LogSourcesTest, AcceptsArchivesExactlyAtTheLimits) {
  struct Case {
    std::string name;
    std::vector<RawEntry> entries;
    ZipLimits limits = {};
  };
  const std::string log = "log\n";
  const std::vector<Case> cases = {
      {"1000 entries", padded({{"Player.log", log}}, 1000, "note")},
      {"500 MiB declared", {{"Player.log", log}, {"padding.bin", "", 524'288'000 - log.size()}}},
      {"lowered log limit", {{"Player.log", std::string(100, 'x')}}, ZipLimits{1000, 1000, 100}},
      {"lowered total",
       {{"Player.log", std::string(100, 'x')}, {"notes.txt", std::string(200, 'y')}},
       ZipLimits{1000, 300, 100}},
      {"lowered entries", padded({{"Player.log", log}}, 3, "n"), ZipLimits{3, 1000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_raw_zip(archive_, c.entries);
    {
      const ZipLogImport import(archive_, c.limits, temporary());
      ASSERT_EQ(import.sources().size(), 1u);
      // The log is the first entry in each case, so its data is what the single source must
      // contain.
      EXPECT_EQ(read_all(import.sources()[0].path), c.entries[0].data);
    }
    EXPECT_TRUE(temporary_is_empty());
  }
}

// The four-digit prefix is the entry's zero-based place in the whole archive, with folders and
// skipped files counted. logs/Player.log is the fourth entry and becomes 0003_Player.log, and the
// prefix keeps it apart from old/Player.log. The suffix matches in any case, and an outside path
// on a file that is not a log does not refuse the archive.
TEST_F(LogSourcesTest, ExtractsEveryLogInArchiveOrderNumberedByEntry) {
  write_zip(archive_, {{"readme.txt", "read me"},
                       {"logs/", ""},
                       {"../outside/notes.txt", "skipped, never written"},
                       {"logs/Player.log", "first log\n"},
                       {"logs/summary.log.txt", "not a log"},
                       {"old/", ""},
                       {"old/Player-prev.LOG", "upper-case suffix\n"},
                       {"old/Player.log", "second log\n"},
                       {"windows\\style\\Arena.Log", "backslashes\n"}});
  const ZipLogImport import(archive_, {}, temporary());
  EXPECT_EQ(import.folder().parent_path(), temporary());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(import.folder().filename().string().rfind("tovrin-zip-", 0), 0u);
  struct Expected {
    std::string file;
    std::string member;
    std::string content;
  };
  const std::vector<Expected> expected = {
      {"0003_Player.log", "logs/Player.log", "first log\n"},
      {"0006_Player-prev.LOG", "old/Player-prev.LOG", "upper-case suffix\n"},
      {"0007_Player.log", "old/Player.log", "second log\n"},
      {"0008_Arena.Log", "windows\\style\\Arena.Log", "backslashes\n"},
  };
  ASSERT_EQ(import.sources().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ImportSource& source = import.sources()[i];
    EXPECT_EQ(source.path, import.folder() / expected[i].file);
    EXPECT_EQ(source.original_source, archive_.string());
    EXPECT_EQ(source.archive_member, expected[i].member);
    EXPECT_FALSE(source.recovered_session);
    EXPECT_EQ(read_all(source.path), expected[i].content);
  }
  // Only the logs were written, and nothing beside the folder.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(temporary())) files += entry.is_regular_file();
  EXPECT_EQ(files, expected.size());
  // The "../outside" entry would land here if resolved from the temporary folder. Resolved from
  // the import's own folder it would land inside "tmp", where the file count above would show it.
  EXPECT_FALSE(fs::exists(dir_ / "outside"));
}

TEST_F(LogSourcesTest, ExtractedLogsLiveExactlyAsLongAsTheImport) {
  write_zip(archive_, {{"Player.log", "log\n"}});
  // Copied out of the import, because the paths are checked after it is gone.
  fs::path folder;
  fs::path extracted;
  {
    const ZipLogImport import(archive_, {}, temporary());
    folder = import.folder();
    extracted = import.sources().at(0).path;
    EXPECT_TRUE(fs::is_regular_file(extracted));
  }
  EXPECT_FALSE(fs::exists(extracted));
  EXPECT_FALSE(fs::exists(folder));
}

// Both slash styles separate parts, and ".." is refused only as a whole part, so "a..b" passes. A
// drive prefix is refused even without a slash after it, and so is an empty name.
TEST_F(LogSourcesTest, SafeMemberNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Player.log", true},
      {"logs/Player.log", true},
      {"logs\\Player.log", true},
      {"a..b/Player.log", true},
      {"./Player.log", true},
      {"/Player.log", false},
      {"\\Player.log", false},
      {"//server/Player.log", false},
      {"\\\\server\\share\\Player.log", false},
      {"../Player.log", false},
      {"logs/..", false},
      {"logs\\..\\Player.log", false},
      {"C:/Player.log", false},
      {"c:Player.log", false},
      {"", false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_archive_member(name), safe) << name;
}

// The previous log is added only when the chosen name is Player.log in any letter case, and it
// comes first, marked as recovered. It is returned even when the chosen file is missing, while
// session.log ignores it although it is there throughout the loop.
TEST_F(LogSourcesTest, PlayerLogBringsItsPreviousLogFirst) {
  const fs::path folder = dir_ / "MTGA";
  fs::create_directories(folder);
  std::ofstream(folder / "Player-prev.log") << "previous\n";
  struct Case {
    std::string chosen;
    bool chosen_exists;
    std::vector<std::pair<std::string, bool>> sources;  // file name, recovered
  };
  const std::vector<Case> cases = {
      {"Player.log", true, {{"Player-prev.log", true}, {"Player.log", false}}},
      {"PLAYER.LOG", true, {{"Player-prev.log", true}, {"PLAYER.LOG", false}}},
      {"Player.log", false, {{"Player-prev.log", true}}},
      {"session.log", true, {{"session.log", false}}},
      {"session.log", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen + (c.chosen_exists ? " present" : " missing"));
    const fs::path chosen = folder / c.chosen;
    if (c.chosen_exists) std::ofstream(chosen) << "current\n";
    const std::vector<ImportSource> sources = discover_live_logs(chosen);
    // Stops the test on a mismatch, since the loop below indexes the expected list by the actual
    // count.
    ASSERT_EQ(sources.size(), c.sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
      EXPECT_EQ(sources[i].path, folder / c.sources[i].first);
      EXPECT_EQ(sources[i].original_source, sources[i].path.string());
      EXPECT_EQ(sources[i].archive_member, std::nullopt);
      EXPECT_EQ(sources[i].recovered_session, c.sources[i].second);
    }
    // The "missing" cases reuse names that earlier cases created, so each file must go before the
    // next round. Removing a file that is not there is no error.
    fs::remove(chosen);
  }
  fs::remove(folder / "Player-prev.log");
  EXPECT_TRUE(discover_live_logs(folder / "Player.log").empty());
}

}  // namespace
}  // namespace tovrin
