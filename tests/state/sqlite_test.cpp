/*
 * Pins down the SQLite wrapper: opening a database for writing, read-only or in memory, binding
 * and reading values, transactions, and backup into a file. The tests on files start from
 * make_database, whose single row 'first' is the base of the names and counts they expect later. A
 * Transaction that leaves its scope without commit() rolls back, also when an exception ends the
 * scope. Failures arrive as SqliteError, which carries the SQLite result code.
 */
#include "state/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support/without_waiting.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make the folder unique among running tests. Ids are reused,
    // so an old folder of the same name is removed before the new one is made.
    dir_ = fs::temp_directory_path() / ("tovrin_sqlite_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The connection ends with this function, so callers open their own on the returned path. The
  // row 'first' gets id 1, which the duplicate-key test depends on.
  fs::path make_database(const fs::path& path) {
    Database db = Database::open(path);
    db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t (name) VALUES ('first')");
    return path;
  }

  fs::path dir_;
};

TEST_F(SqliteTest, ReadOnlyUriPercentEncodesThePath) {
  struct Case {
    std::string path;
    ReadOnlyKind kind;
    std::string uri;
  };
  // In a URI "?" starts the query, "#" the fragment and "%" an escape, so each has to be encoded
  // or the path would end early or change. The slashes stay. The letter é is encoded byte by byte,
  // C3 A9 giving %C3%A9.
  const Case cases[] = {
      {"/data/games.sqlite3", ReadOnlyKind::read_only, "file:///data/games.sqlite3?mode=ro"},
      {"/data/a b/g.db", ReadOnlyKind::read_only, "file:///data/a%20b/g.db?mode=ro"},
      {"/data/why?#100%/g.db", ReadOnlyKind::read_only, "file:///data/why%3F%23100%25/g.db?mode=ro"},
      {"/data/caf\xC3\xA9/g.db", ReadOnlyKind::read_only, "file:///data/caf%C3%A9/g.db?mode=ro"},
      {"/data/a&b=c/g.db", ReadOnlyKind::immutable, "file:///data/a%26b%3Dc/g.db?mode=ro&immutable=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlite_read_only_uri(c.path, c.kind), c.uri) << c.path;
}

TEST_F(SqliteTest, ReadOnlyOpenWorksInFoldersWithUriCharacters) {
  // "a%20b" is the literal folder name here. Passed on unencoded, SQLite would decode it to "a b"
  // and look in the wrong folder.
  for (std::string folder : {"plain", "what?", "hash#tag", "100%", "a%20b", "two words"}) {
    fs::create_directories(dir_ / folder);
    make_database(dir_ / folder / "x.db");
    // The immutable kind tells SQLite that the file cannot change, so it skips locking and change
    // checks. That suits a file nobody writes to, as here.
    for (ReadOnlyKind kind : {ReadOnlyKind::read_only, ReadOnlyKind::immutable}) {
      Database db = Database::open_read_only(dir_ / folder / "x.db", kind);
      Statement query = db.prepare("SELECT name FROM t");
      ASSERT_TRUE(query.step()) << folder;
      EXPECT_EQ(query.column_text(0), "first") << folder;
    }
  }
}

TEST_F(SqliteTest, ReadOnlyConnectionRefusesWrites) {
  make_database(dir_ / "x.db");
  Database db = Database::open_read_only(dir_ / "x.db");
  try {
    db.execute("INSERT INTO t (name) VALUES ('second')");
    FAIL() << "write succeeded";
  } catch (const SqliteError& error) {
    // The low byte of a SQLite result code is the primary code; the mask makes the check hold for
    // the more detailed extended codes too.
    EXPECT_EQ(error.code() & 0xff, SQLITE_READONLY);
  }
}

TEST_F(SqliteTest, ReadOnlyOpenOfMissingFileFailsWithoutCreatingIt) {
  EXPECT_THROW(Database::open_read_only(dir_ / "missing.db"), SqliteError);
  // A normal SQLite open may create the file, so this makes sure that a failed read-only open
  // leaves no empty database behind.
  EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
}

TEST_F(SqliteTest, ReadOnlyConnectionSeesCommitsOfAWriter) {
  fs::path path = make_database(dir_ / "x.db");
  // The reader is opened before the insert. It holds no open statement, so its next query starts a
  // new read and sees the committed row: 'first' plus 'second' gives 2.
  Database reader = Database::open_read_only(path);
  Database writer = Database::open(path);
  writer.execute("INSERT INTO t (name) VALUES ('second')");
  Statement query = reader.prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_int64(0), 2);
}

TEST_F(SqliteTest, BoundValuesRoundTripAndAreNeverSql) {
  Database db = Database::open_in_memory();
  db.execute("CREATE TABLE v (i INTEGER, r REAL, s TEXT, n TEXT)");
  // Pasted into the SQL text, the quote would close the literal and the DROP would run. Bound as a
  // parameter it is plain data, and the line break and the UTF-8 check mark have to come back
  // unchanged too.
  const std::string hostile = "x'); DROP TABLE v; --\n\xE2\x9C\x93";
  // The integer is -(2^53 + 1), which a double cannot hold; a detour through floating point would
  // return -9007199254740992. The nullptr is stored as NULL.
  db.prepare("INSERT INTO v VALUES (?, ?, ?, ?)")
      .bind_all(std::int64_t{-9007199254740993}, 2.5, hostile, nullptr)
      .run();
  Statement query = db.prepare("SELECT i, r, s, n FROM v");
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_int64("i"), -9007199254740993);
  EXPECT_EQ(query.column_double("r"), 2.5);
  EXPECT_EQ(query.column_text("s"), hostile);
  EXPECT_TRUE(query.is_null("n"));
  EXPECT_EQ(query.column_optional_text("n"), std::nullopt);
  EXPECT_EQ(query.column_type(0), SqliteType::integer);
  EXPECT_EQ(query.column_type(1), SqliteType::real);
  EXPECT_FALSE(query.step());
  // An unknown column name throws instead of giving some index that a caller might go on to use.
  EXPECT_THROW((void)query.column_index("missing"), SqliteError);
}

TEST_F(SqliteTest, NamedParametersAndOptionalValues) {
  Database db = Database::open_in_memory();
  db.execute("CREATE TABLE v (a TEXT, b INTEGER)");
  Statement insert = db.prepare("INSERT INTO v VALUES (:a, :b)");
  // An empty optional binds NULL. The same statement is bound and run again on the next line, so
  // run() has to leave it ready for reuse, and the new NULL has to replace the 7 bound to :b
  // before.
  insert.bind(":a", std::optional<std::string>{}).bind(":b", std::optional<std::int64_t>{7}).run();
  insert.bind(":a", std::string("z")).bind(":b", std::optional<std::int64_t>{}).run();
  // SQL promises no row order by itself; sorting by rowid gives the order of insertion.
  Statement query = db.prepare("SELECT a, b FROM v ORDER BY rowid");
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_optional_text(0), std::nullopt);
  EXPECT_EQ(query.column_optional_int64(1), 7);
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_optional_text(0), "z");
  EXPECT_EQ(query.column_optional_int64(1), std::nullopt);
  EXPECT_THROW(insert.bind(":missing", 1), SqliteError);
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  fs::path path = make_database(dir_ / "x.db");
  Database db = Database::open(path);
  {
    // No commit here, so the end of the block undoes the insert.
    Transaction tx(db);
    db.execute("INSERT INTO t (name) VALUES ('dropped')");
  }
  {
    // SQLite refuses BEGIN inside an open transaction, so this one can start only because the
    // first really ended.
    Transaction tx(db);
    db.execute("INSERT INTO t (name) VALUES ('kept')");
    tx.commit();
  }
  EXPECT_FALSE(db.in_transaction());
  Statement query = db.prepare("SELECT group_concat(name, ',') FROM t");
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_text(0), "first,kept");
}

TEST_F(SqliteTest, FailedStatementInsideTransactionLeavesNothing) {
  fs::path path = make_database(dir_ / "x.db");
  Database db = Database::open(path);
  try {
    Transaction tx(db);
    db.execute("INSERT INTO t (name) VALUES ('partial')");
    // Id 1 belongs to 'first', so this insert fails. By default SQLite undoes just the failing
    // statement, which leaves 'partial' pending until the exception destroys the Transaction and
    // rolls it back. That is why the count at the end is 1 and not 2.
    db.execute("INSERT INTO t (id, name) VALUES (1, 'duplicate key')");
    tx.commit();
  } catch (const SqliteError& error) {
    // For example, a primary key conflict has the extended code 1555, which is 0x613; its low byte
    // 0x13 is 19, SQLITE_CONSTRAINT.
    EXPECT_EQ(error.code() & 0xff, SQLITE_CONSTRAINT);
  }
  Statement query = db.prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_int64(0), 1);
}

TEST_F(SqliteTest, SecondWriterFailsAtBeginWhileFirstHoldsTheLock) {
  fs::path path = make_database(dir_ / "x.db");
  Database first = Database::open(path);
  Database second = Database::open(path);
  // The short timeout keeps the test quick, as the lock is held until the test ends and waiting
  // longer would not help.
  second.set_busy_timeout(std::chrono::milliseconds(50));
  Transaction holding(first);
  try {
    // The failure must come from the constructor, so a transaction takes the write lock when it
    // begins. With a deferred BEGIN both would start, and the conflict would surface later at some
    // write.
    Transaction waiting(second);
    FAIL() << "second write transaction started";
  } catch (const SqliteError& error) {
    EXPECT_EQ(error.code() & 0xff, SQLITE_BUSY);
  }
}

TEST_F(SqliteTest, BackupCopiesAConsistentDatabase) {
  fs::path path = make_database(dir_ / "x.db");
  Database db = Database::open(path);
  db.execute("INSERT INTO t (name) VALUES ('second')");
  fs::path copy = dir_ / "backup" / "copy.db";
  fs::create_directories(copy.parent_path());
  db.backup_to_file(copy);
  // The copy is opened on a connection of its own, so both rows must have reached the backup file
  // itself.
  Database restored = Database::open_read_only(copy);
  Statement query = restored.prepare("SELECT group_concat(name, ',') FROM t");
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_text(0), "first,second");
}

TEST_F(SqliteTest, RefusesAFifoOrADeviceAtTheDatabaseNameWithoutWaiting) {
  const fs::path fifo = dir_ / "mtga_games.sqlite3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir_ / "zero.sqlite3";
  fs::create_symlink("/dev/zero", zero);
  for (const fs::path& path : {fifo, zero}) {
    // Opening for writing and opening read-only share this message, and it is the same for the
    // FIFO and for the link to the device.
    const std::string refusal = "threw: The database " + path.string() + " could not be opened: Not a regular file.";
    // SQLite may put off reading the file until the first statement runs, so the lambda also
    // prepares and steps a query. Any waiting at that later point would be caught as well.
    EXPECT_EQ(testing::outcome_without_waiting(
                  [&] { Database::open(path).prepare("SELECT count(*) FROM sqlite_master").step(); }),
              std::optional<std::string>(refusal));
    EXPECT_EQ(testing::outcome_without_waiting(
                  [&] { Database::open_read_only(path).prepare("SELECT count(*) FROM sqlite_master").step(); }),
              std::optional<std::string>(refusal));
  }
  // The refused FIFO is still in its place and was not replaced by a new database file.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

}  // namespace
}  // namespace tovrin
