/*
 * Wraps SQLite connections, prepared statements and write transactions in owning objects that turn
 * failed calls into SqliteError. The file and in-memory opens meet in one function, which enables
 * extended result codes and the busy timeout before it hands out the connection. A connection
 * prepares statements, which are bound from index 1, stepped row by row, read by column and reset
 * for another run. Statements and transactions use the connection's raw handle without owning it,
 * so the connection must stay open while they work. A transaction left without a commit is rolled
 * back when its scope ends.
 */
#include "state/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/host_system.h"

namespace tovrin {
namespace {

// Prefers the connection's own message, which names the table or the syntax at fault; the general
// text for the code stands in when there is no connection or its message is empty.
std::string error_text(sqlite3* db, int rc) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (message.empty()) message = sqlite3_errstr(rc);
  return message;
}

// Must run before another call on the same connection, because SQLite keeps just the latest error
// there. The text ends in one period, as in "The database could not run a statement: no such
// table: x."
[[noreturn]] void fail(sqlite3* db, int rc, std::string_view doing) {
  int code = db ? sqlite3_extended_errcode(db) : rc;
  std::string message = "The database could not " + std::string(doing) + ": " + error_text(db, rc);
  if (!message.empty() && message.back() != '.') message += '.';
  throw SqliteError(message, code);
}

// The slash and the colon stay as they are so that folder separators and a drive letter keep their
// meaning in the URI.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/' || c == ':';
}

}  // namespace

std::string sqlite_read_only_uri(const std::filesystem::path& path, ReadOnlyKind kind) {
  std::string text = std::filesystem::absolute(path).generic_string();
  if (platform::WINDOWS_HOST) std::replace(text.begin(), text.end(), '\\', '/');
  static const char* HEX = "0123456789ABCDEF";
  std::string uri = "file:";
  // "file:///C:/x" on Windows, "file:///home/x" elsewhere: an empty
  // authority, then the path.
  uri += text.starts_with('/') ? "//" : "///";
  // The unsigned type keeps both halves of a byte in 0 to 15 as indexes into HEX. "#" is 0x23 and
  // becomes "%23"; a two-byte UTF-8 letter becomes two escapes.
  for (unsigned char c : text) {
    if (unreserved(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 15];
    }
  }
  uri += kind == ReadOnlyKind::immutable ? "?mode=ro&immutable=1" : "?mode=ro";
  return uri;
}

// ---- Database -------------------------------------------------------------

Database Database::open_with(const std::string& name, int flags, const std::string& shown) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = error_text(db, rc);
    // SQLite usually hands back a handle even when the open fails, and it must still be closed.
    // The message is taken first because its text belongs to that handle; closing a null handle
    // does nothing.
    sqlite3_close(db);
    throw SqliteError("The database " + shown + " could not be opened: " + message + ".", rc);
  }
  sqlite3_extended_result_codes(db, 1);
  // From here the object owns the handle, so an exception further down would still close it.
  Database result(db);
  result.set_busy_timeout(DATABASE_BUSY_TIMEOUT);
  return result;
}

namespace {

// SQLite opens whatever lies at the name and then reads it: a FIFO would
// hold that read (and the request or parse waiting on it) for good, and a
// device would feed it bytes without end.  A missing file is created.
void refuse_what_is_no_database_file(const std::filesystem::path& path) {
  std::error_code error;
  // Follows links, so a link to a regular file passes. The error_code form does not throw; the
  // outcome is read from the type instead.
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A name that cannot even be examined is left to SQLite to report.
  if (status.type() == std::filesystem::file_type::not_found || status.type() == std::filesystem::file_type::none ||
      std::filesystem::is_regular_file(status)) {
    return;
  }
  throw SqliteError("The database " + path.string() + " could not be opened: Not a regular file.", SQLITE_CANTOPEN);
}

}  // namespace

Database Database::open(const std::filesystem::path& path) {
  refuse_what_is_no_database_file(path);
  return open_with(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, path.string());
}

Database Database::open_read_only(const std::filesystem::path& path, ReadOnlyKind kind) {
  refuse_what_is_no_database_file(path);
  // Without SQLITE_OPEN_URI the name could be taken as a plain file name and its query part would
  // have no effect. Errors show the ordinary path, not the encoded one.
  return open_with(sqlite_read_only_uri(path, kind), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, path.string());
}

Database Database::open_in_memory() {
  return open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "in memory");
}

Database::~Database() { close(); }

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Database::close() {
  // Makes a second close harmless, such as an explicit one followed by the destructor.
  if (!db_) return;
  // Statements still alive would keep the connection open as a zombie;
  // every Statement is owned by a caller's scope, so none outlives this.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Database::execute(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  // The text allocated by SQLite is ours to free; fail() reads the same error from the connection.
  if (message) sqlite3_free(message);
  if (rc != SQLITE_OK) fail(db_, rc, "run a statement");
}

Statement Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the text needs no terminating zero. SQLite compiles the first
  // statement in it and the rest is ignored.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc, "prepare a statement");
  return Statement(db_, stmt);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, including a
// rollback it performs by itself.
bool Database::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

void Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

void Database::backup_to(Database& target) {
  sqlite3_backup* backup = sqlite3_backup_init(target.db_, "main", db_, "main");
  // SQLite records backup errors on the destination connection, so the code and message come from
  // the target, not from the source.
  if (!backup) fail(target.db_, sqlite3_errcode(target.db_), "start a backup");
  int rc;
  do {
    // A page count of -1 asks for all remaining pages in one step, so an undisturbed copy ends
    // with SQLITE_DONE on the first pass.
    rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  // Needed after success and failure alike, since it frees the backup and releases its hold on
  // both databases.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) fail(target.db_, rc, "copy the database");
}

void Database::backup_to_file(const std::filesystem::path& target) {
  std::error_code ignored;
  std::filesystem::remove(target, ignored);
  Database copy = Database::open(target);
  backup_to(copy);
  copy.close();
}

// ---- Statement ------------------------------------------------------------

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

void Statement::check_bind(int rc, int index) {
  if (rc != SQLITE_OK) fail(db_, rc, "bind parameter " + std::to_string(index));
}

Statement& Statement::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value), index);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value), index);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string may end before
  // the statement is stepped.
  check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), index);
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check_bind(sqlite3_bind_null(stmt_, index), index);
  return *this;
}

int Statement::parameter_index(std::string_view name) const {
  std::string text(name);
  int index = sqlite3_bind_parameter_index(stmt_, text.c_str());
  // Index 0 is SQLite's answer for an unknown name, as real parameters start at 1.
  if (index == 0) throw SqliteError("The statement has no parameter " + text + ".", SQLITE_RANGE);
  return index;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Reset so that the statement can be reused; the error stays in rc.
  sqlite3_reset(stmt_);
  fail(db_, rc, "complete a statement");
}

void Statement::run() {
  // Rows that turn up are discarded. The reset afterwards lets the statement be bound and run
  // again.
  while (step()) {
  }
  sqlite3_reset(stmt_);
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

// Compares names exactly, including case, and returns the first match when two columns share a
// name.
int Statement::column_index(std::string_view name) const {
  int count = column_count();
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column && name == column) return i;
  }
  throw SqliteError("The query has no column " + std::string(name) + ".", SQLITE_RANGE);
}

SqliteType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return SqliteType::integer;
    case SQLITE_FLOAT: return SqliteType::real;
    case SQLITE_TEXT: return SqliteType::text;
    case SQLITE_BLOB: return SqliteType::blob;
    default: return SqliteType::null;
  }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  // The text is fetched before its length because the fetch may convert the value and change its
  // size. Using the length keeps embedded zero bytes. NULL comes back as an empty string;
  // column_optional_text tells the two apart.
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::int64_t> Statement::column_optional_int64(int index) const {
  // The type is asked before the value is read, since SQLite leaves the type undefined after a
  // conversion.
  if (is_null(index)) return std::nullopt;
  return column_int64(index);
}

std::optional<std::string> Statement::column_optional_text(int index) const {
  if (is_null(index)) return std::nullopt;
  return column_text(index);
}

// ---- Transaction ----------------------------------------------------------

Transaction::Transaction(Database& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (done_ || !db_.is_open()) return;
  // A failed statement may already have ended the transaction.
  if (db_.in_transaction()) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.execute("COMMIT");
  // Set after COMMIT succeeded: if it throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace tovrin
