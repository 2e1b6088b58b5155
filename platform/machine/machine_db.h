// The machine database: one SQLite file under the machine root that holds the
// registry and the other tables of machine state. Every process opens its own
// connection; SQLite's locking makes concurrent writers safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class MachineRoot;

class MachineDbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One prepared statement; finalised when it goes out of scope.
class DbStatement {
 public:
  DbStatement(sqlite3* db, std::string_view sql);
  DbStatement(DbStatement&&) noexcept;
  DbStatement& operator=(DbStatement&&) = delete;
  DbStatement(const DbStatement&) = delete;
  ~DbStatement();

  // Parameters are numbered from 1, as in SQLite.
  DbStatement& bind(int index, std::int64_t value);
  DbStatement& bind(int index, std::string_view text);
  DbStatement& bind_blob(int index, std::span<const std::uint8_t> bytes);
  DbStatement& bind_null(int index);

  // Advances to the next row; false when there is none.
  bool step();
  void reset();

  bool column_is_null(int column) const;
  std::int64_t column_int(int column) const;
  std::string column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

class MachineDb {
 public:
  // Opens the machine database of `root`, which its set-up made: a root
  // without one is refused (MachineRootError), never given a new one here.
  explicit MachineDb(const MachineRoot& root);
  // Opens a database file directly; for tools and tests.
  explicit MachineDb(const std::string& path);
  // Opens an existing file read-only, changing nothing in it or beside it
  // where it can (a package on read-only media, a package whose bytes are
  // checked): no journal switch, never created.
  enum class ReadOnly { kYes };
  MachineDb(const std::string& path, ReadOnly);
  ~MachineDb();
  MachineDb(const MachineDb&) = delete;
  MachineDb& operator=(const MachineDb&) = delete;

  void exec(std::string_view sql);
  DbStatement prepare(std::string_view sql);
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;

  sqlite3* handle() const { return db_; }

 private:
  void set_wal_mode();

  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on scope exit unless committed.
// IMMEDIATE takes the write lock up front, so two writers queue on the busy
// time-out instead of failing on a lock upgrade.
class DbTransaction {
 public:
  explicit DbTransaction(MachineDb& db);
  ~DbTransaction();
  DbTransaction(const DbTransaction&) = delete;
  DbTransaction& operator=(const DbTransaction&) = delete;
  void commit();

 private:
  MachineDb& db_;
  bool open_ = true;
};

}  // namespace platform
