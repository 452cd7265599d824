// A thin RAII layer over SQLite's C API: connections, prepared statements,
// write transactions and the online backup.
//
// Every value reaches SQL through a bound parameter; only constant SQL text
// is ever prepared.  Every connection waits up to five seconds for a lock
// another connection holds, and every write transaction starts with
// BEGIN IMMEDIATE so that two writers fail fast at the start instead of
// deadlocking on a lock upgrade half-way through.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tovrin {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  // SQLite's (extended) result code.
  int code() const { return code_; }

 private:
  int code_;
};

inline constexpr std::chrono::milliseconds DATABASE_BUSY_TIMEOUT{5000};

// How a read-only connection treats the file.  `read_only` is for files a
// writer may change meanwhile (the program's own game database);
// `immutable` promises SQLite that nobody writes the file, which is true
// only for a copy owned by another program that is not running (Arena's
// card database), and skips all locking.
enum class ReadOnlyKind { read_only, immutable };

// "file:" URI of a path for a read-only open: the absolute path with
// forward slashes, every byte outside the unreserved set, "/" and ":"
// percent-encoded, so that "?", "#" or "%" in a folder name stay part of
// the path.
std::string sqlite_read_only_uri(const std::filesystem::path& path, ReadOnlyKind kind);

class Statement;

class Database {
 public:
  // Opens (and creates when missing) a database file for reading and
  // writing.  The parent folder must exist.  Both opens refuse anything but
  // a regular file at the name (a FIFO, a device) with SqliteError before
  // SQLite reads it.
  static Database open(const std::filesystem::path& path);
  // Opens an existing file read-only through its URI.
  static Database open_read_only(const std::filesystem::path& path, ReadOnlyKind kind = ReadOnlyKind::read_only);
  // A private in-memory database.
  static Database open_in_memory();

  Database() = default;
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool is_open() const { return db_ != nullptr; }
  // Closes the connection; an open transaction is rolled back.
  void close();

  // Runs constant SQL text (one or more statements, no parameters).
  void execute(std::string_view sql);
  Statement prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // Rows changed by the latest INSERT, UPDATE or DELETE.
  int changes() const;
  bool in_transaction() const;

  void set_busy_timeout(std::chrono::milliseconds timeout);

  // Copies the whole database into `target` with the online backup API,
  // which sees one consistent state even while other connections write.
  void backup_to(Database& target);
  // The same into a new file (replaced when it exists).
  void backup_to_file(const std::filesystem::path& target);

  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  static Database open_with(const std::string& name, int flags, const std::string& shown);

  sqlite3* db_ = nullptr;
};

// The column types SQLite reports for a value.
enum class SqliteType { integer, real, text, blob, null };

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in SQLite.  Named parameters
  // (":name", "@name", "$name") are looked up with their prefix.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullptr_t);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, nullptr);
  }
  template <typename T>
  Statement& bind(std::string_view name, const T& value) {
    return bind(parameter_index(name), value);
  }
  int parameter_index(std::string_view name) const;

  // Binds the values to parameters 1, 2, ... in order.
  template <typename... Values>
  Statement& bind_all(const Values&... values) {
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // Advances; true while a row is available.
  bool step();
  // Steps to completion and resets, for statements that return no rows.
  void run();
  // Makes the statement ready to run again; bindings are kept.
  void reset();
  void clear_bindings();

  int column_count() const;
  std::string column_name(int index) const;
  // Index of a result column by name; throws SqliteError when absent.
  int column_index(std::string_view name) const;
  SqliteType column_type(int index) const;
  bool is_null(int index) const { return column_type(index) == SqliteType::null; }
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  std::optional<std::int64_t> column_optional_int64(int index) const;
  std::optional<std::string> column_optional_text(int index) const;

  std::int64_t column_int64(std::string_view name) const { return column_int64(column_index(name)); }
  double column_double(std::string_view name) const { return column_double(column_index(name)); }
  std::string column_text(std::string_view name) const { return column_text(column_index(name)); }
  std::optional<std::int64_t> column_optional_int64(std::string_view name) const {
    return column_optional_int64(column_index(name));
  }
  std::optional<std::string> column_optional_text(std::string_view name) const {
    return column_optional_text(column_index(name));
  }
  bool is_null(std::string_view name) const { return is_null(column_index(name)); }

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void check_bind(int rc, int index);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A write transaction: BEGIN IMMEDIATE on construction, rolled back by the
// destructor unless commit() ran.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace tovrin
