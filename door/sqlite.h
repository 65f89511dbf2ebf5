#pragma once
// A small owner of SQLite's C objects: a connection and its prepared statements,
// each closed by its destructor. Every failure is thrown as a SqliteError with
// SQLite's extended code and its message, so the records module can tell a
// locked, read-only, full or corrupt database apart in one place. Text only ever
// reaches a statement through its bound parameters.
//
// State owned here: none beyond the objects a caller holds.
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::sql {

struct SqliteError : std::runtime_error {
  SqliteError(int rc, const std::string& what) : std::runtime_error(what), code(rc) {}
  int code;                                   // SQLite's extended result code
  int primary() const { return code & 0xFF; }  // SQLITE_BUSY, SQLITE_CORRUPT ...
};

class Statement;

class Database {
 public:
  Database() = default;
  // Opens `path` with SQLite's `flags` (SQLITE_OPEN_...); throws on failure.
  Database(const std::string& path, int flags);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool IsOpen() const { return db_ != nullptr; }
  void Close();
  void BusyTimeout(int ms);
  void Exec(const char* sql);                 // statements without parameters or rows
  Statement Prepare(std::string_view sql);
  // The single value of a pragma or a one-value query ("" for NULL).
  std::string Value(const char* sql);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  Statement& Bind(int i, int64_t v);
  Statement& Bind(int i, const std::string& v);
  Statement& BindNull(int i);
  bool Step();                                // true with a row, false when done
  void Reset();                               // for the next bindings
  bool IsNull(int col) const;
  int64_t Int(int col) const;
  std::string Text(int col) const;

 private:
  void Check(int rc) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// A transaction rolled back unless Commit was reached: an error thrown out of
// its scope leaves the database as it was.
class Transaction {
 public:
  explicit Transaction(Database& db, const char* begin = "BEGIN IMMEDIATE");
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace tarnwick::sql
