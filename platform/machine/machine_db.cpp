// SQLite connection, statement and transaction scope objects.
#include "platform/machine/machine_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/machine/machine_creation.h"
#include "platform/machine/machine_root.h"

namespace platform {

namespace {

// How long a statement waits for a lock another connection holds; tests
// shorten it (DUNE9X_MACHINE_DB_BUSY_MS) to see a locked database fail fast.
int BusyTimeoutMs() {
  static const int timeout = [] {
    const char* text = std::getenv("DUNE9X_MACHINE_DB_BUSY_MS");
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && value <= 30000 ? static_cast<int>(value) : 30000;
  }();
  return timeout;
}

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw MachineDbError(std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// The machine database of a prepared root, made whole when it is missing.
// A new database is made under another name and linked into place, so a
// machine database is never seen empty by a process of the machine: an
// empty one is what a fault left (a disk that filled, a copy cut short),
// and it is reported as a damaged machine, never taken for a new machine.
// The machine's registry and tables are the root owner's alone: the
// database and its -wal and -shm files (which SQLite makes with the
// database's mode) lose what a machine made before granted its group. One
// of them that is not this user's regular file was put there by someone
// else, and SQLite would read the machine's state from it: refused.
void keep_to_the_owner(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      throw MachineDbError("the machine database's file " + file + " is not this user's own file: refused");
    }
    if ((st.st_mode & 0077) != 0) ::chmod(file.c_str(), st.st_mode & 0700);
  }
}

// The database of a machine its set-up made: a root without one is refused
// (prepare), never taken for a new machine.
std::string machine_db_ready(const MachineRoot& root) {
  root.prepare();
  const std::string path = root.machine_db().string();
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    throw MachineDbError("the machine database " + path +
                         " is damaged: it is empty, and this machine's registry and tables are lost; it is not "
                         "made again as a new machine (restore it, or remove the machine root for a new machine)");
  }
  keep_to_the_owner(path);
  return path;
}

}  // namespace

namespace machine_detail {

void make_machine_db(const MachineRoot& root) {
  const std::string path = root.machine_db().string();
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return;
  // One name a thread: threads of one process may make it at once too.
  const std::string fresh = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(::gettid());
  ::unlink(fresh.c_str());  // a leftover of a killed thread of the same ids
  {
    sqlite3* db = nullptr;
    // Made with the owner's mode alone; SQLite gives it to the -wal and -shm files.
    const int owners = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (owners >= 0) ::close(owners);
    const int rc = sqlite3_open_v2(fresh.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char* message = nullptr;
    // The header written now (the journal mode is kept in it).
    const bool made = rc == SQLITE_OK && sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &message) ==
                                             SQLITE_OK;
    const std::string reason = message != nullptr ? message : db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_free(message);
    sqlite3_close(db);
    if (!made || ::lstat(fresh.c_str(), &st) != 0 || st.st_size == 0) {
      ::unlink(fresh.c_str());
      throw MachineDbError("make machine database '" + path + "': " + reason);
    }
  }
  // Another process that made one first wins: both open that one.
  const bool linked = ::link(fresh.c_str(), path.c_str()) == 0 || errno == EEXIST;
  const int error = errno;
  ::unlink(fresh.c_str());
  if (!linked) throw MachineDbError("make machine database '" + path + "': " + std::strerror(error));
  keep_to_the_owner(path);
}

}  // namespace machine_detail

DbStatement::DbStatement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
    fail(db_, "prepare '" + std::string(sql) + "'");
  }
}

DbStatement::DbStatement(DbStatement&& other) noexcept : db_(other.db_), statement_(other.statement_) {
  other.statement_ = nullptr;
}

DbStatement::~DbStatement() { sqlite3_finalize(statement_); }

DbStatement& DbStatement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

DbStatement& DbStatement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

DbStatement& DbStatement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob must stay a blob, not NULL.
  static const std::uint8_t empty = 0;
  const void* data = bytes.empty() ? &empty : bytes.data();
  if (sqlite3_bind_blob(statement_, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

DbStatement& DbStatement::bind_null(int index) {
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

bool DbStatement::step() {
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

void DbStatement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

bool DbStatement::column_is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::int64_t DbStatement::column_int(int column) const { return sqlite3_column_int64(statement_, column); }

std::string DbStatement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)) : std::string();
}

std::vector<std::uint8_t> DbStatement::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  int size = sqlite3_column_bytes(statement_, column);
  return data != nullptr ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

MachineDb::MachineDb(const MachineRoot& root) : MachineDb(machine_db_ready(root)) {}

MachineDb::MachineDb(const std::string& path) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string message = std::string("open machine database '") + path + "': " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_close(db_);
    throw MachineDbError(message);
  }
  sqlite3_busy_timeout(db_, BusyTimeoutMs());
  try {
    set_wal_mode();
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

MachineDb::MachineDb(const std::string& path, ReadOnly) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    std::string message = std::string("open database '") + path + "' read-only: " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_close(db_);
    throw MachineDbError(message);
  }
  sqlite3_busy_timeout(db_, BusyTimeoutMs());
}

MachineDb::~MachineDb() { sqlite3_close(db_); }

// Switching a new file to WAL, or opening one while another connection
// recovers or checkpoints it, can answer "locked" without waiting on the busy
// handler; connections opened at once retry until the busy time-out.
void MachineDb::set_wal_mode() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs());
  for (;;) {
    try {
      exec("PRAGMA journal_mode=WAL");
      return;
    } catch (const MachineDbError&) {
      const int code = sqlite3_errcode(db_) & 0xFF;
      if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void MachineDb::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw MachineDbError("exec '" + text + "': " + reason);
  }
}

DbStatement MachineDb::prepare(std::string_view sql) { return DbStatement(db_, sql); }

std::int64_t MachineDb::changes() const { return sqlite3_changes64(db_); }

std::int64_t MachineDb::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

DbTransaction::DbTransaction(MachineDb& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

DbTransaction::~DbTransaction() {
  if (!open_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
    // The connection rolls back by itself when a statement already ended it.
  }
}

void DbTransaction::commit() {
  db_.exec("COMMIT");
  open_ = false;
}

}  // namespace platform
