// SQLite tables of the registry and the transactions around each operation.
#include "platform/registry/registry_store.h"

#include <unistd.h>

#include <chrono>
#include <new>

#include "platform/machine/machine_root.h"
#include "platform/registry/registry_path.h"
#include "platform/text/case_fold.h"

namespace platform {

namespace {

// Bump when the tables change; a newer database is refused, never rewritten.
constexpr std::int64_t kSchemaVersion = 1;

// folded holds the case-folded name, and its UNIQUE constraints make names case-insensitive within
// a key while name keeps the spelling. AUTOINCREMENT stops ids from being reused, which handles
// rely on to notice a deleted key. SQLite treats NULL parents as distinct, so the two hive rows
// are kept single by their fixed ids and not by the UNIQUE constraint.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS registry_schema (version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS registry_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  name_units INTEGER NOT NULL,
  protected INTEGER NOT NULL DEFAULT 0,
  last_write INTEGER NOT NULL,
  UNIQUE (parent, folded));
CREATE TABLE IF NOT EXISTS registry_values (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  name_units INTEGER NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE (key, folded));
)sql";

// Every key in the subtree of ?1, ?1 included.
constexpr std::string_view kSubtree =
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM registry_keys k JOIN sub ON k.parent = sub.id) ";

// FILETIME counts 100-nanosecond steps, hence the division by 100: one second after the Unix epoch
// is 10000000 steps, giving 116444736010000000.
std::int64_t filetime_now() {
  using namespace std::chrono;
  constexpr std::int64_t kUnixEpochAsFiletime = 116444736000000000;
  auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return kUnixEpochAsFiletime + since_epoch / 100;
}

// A deferred transaction: readers see one consistent snapshot.
class ReadScope {
 public:
  // The scope must be opened with the store's mutex held, as run() does, because the transaction
  // belongs to the one shared connection.
  explicit ReadScope(MachineDb& db) : db_(db) { db_.exec("BEGIN"); }
  ~ReadScope() {
    try {
      db_.exec("COMMIT");
    } catch (...) {
      // Nothing was written; the snapshot simply ends.
    }
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  MachineDb& db_;
};

}  // namespace

RegistryStore::RegistryStore(const MachineRoot& root) : db_(root) { create_schema(); }

// One store is shared per process and machine root. A changed root gets a new store, while handles
// on the old one keep it alive through their shared pointers.
std::shared_ptr<RegistryStore> RegistryStore::current() {
  static std::mutex guard;
  static std::shared_ptr<RegistryStore> store;
  static pid_t owner_pid = 0;
  static std::string owner_root;
  MachineRoot root = MachineRoot::current();
  std::lock_guard lock(guard);
  // The process id is compared because a forked child inherits these statics, with a connection
  // that belongs to its parent.
  if (store && owner_pid == ::getpid() && owner_root == root.directory().string()) return store;
  if (store && owner_pid != ::getpid()) {
    // A connection must never be used, or closed, in a forked child: keep the
    // parent's one untouched for the life of this process (never destroyed).
    static auto& inherited = *new std::vector<std::shared_ptr<RegistryStore>>();
    inherited.push_back(std::move(store));
  }
  store = std::make_shared<RegistryStore>(root);
  // Recorded only after the store was built. If construction throws, these still describe the
  // previous state and the next call tries again.
  owner_pid = ::getpid();
  owner_root = root.directory().string();
  return store;
}

// Runs at every opening and must be repeatable: tables, hive rows and standard keys are added only
// where missing. One transaction covers it all, so another process doesn't see half a schema.
void RegistryStore::create_schema() {
  DbTransaction tx(db_);
  db_.exec(kSchema);
  auto version = db_.prepare("SELECT max(version) FROM registry_schema");
  version.step();
  // max() over an empty table still yields one row, holding NULL; that marks a new database.
  if (version.column_is_null(0)) {
    db_.prepare("INSERT INTO registry_schema (version) VALUES (?)").bind(1, kSchemaVersion).step();
  } else if (version.column_int(0) > kSchemaVersion) {
    throw MachineDbError("the registry tables are of schema version " + std::to_string(version.column_int(0)) +
                         ", newer than this build knows (" + std::to_string(kSchemaVersion) + ")");
  }
  // The hives need fixed ids because the code addresses them by constant. On later openings the id
  // already exists and OR IGNORE keeps the row with its last write time.
  auto root = db_.prepare(
      "INSERT OR IGNORE INTO registry_keys (id, parent, name, folded, name_units, protected, last_write) "
      "VALUES (?, NULL, ?, ?, 0, 1, ?)");
  root.bind(1, kMachineHiveId).bind(2, "HKEY_LOCAL_MACHINE").bind(3, "HKEY_LOCAL_MACHINE").bind(4, filetime_now()).step();
  // The statement must be reset before it can be bound and run again.
  root.reset();
  root.bind(1, kUsersHiveId).bind(2, "HKEY_USERS").bind(3, "HKEY_USERS").bind(4, filetime_now()).step();
  // Marked as protected, so that RegistryKey's delete methods refuse to remove the keys that view
  // redirection and HKCR are built on.
  KeyId software = ensure_child(kMachineHiveId, "SOFTWARE", true);
  ensure_child(software, "WOW6432Node", true);
  KeyId classes = ensure_child(software, "Classes", true);
  ensure_child(classes, "Wow6432Node", true);
  ensure_child(kMachineHiveId, "SYSTEM", true);
  tx.commit();
}

// Holds the mutex for the whole transaction, since the threads share one connection. A body must
// therefore not call read(), write() or user_hive() again; it uses the lookup and change methods
// below, which take no lock themselves. Exceptions end here as error numbers.
Win32Error RegistryStore::run(bool for_write, const std::function<Win32Error()>& body) {
  try {
    // Declared before the transaction objects, so they are destroyed first and the transaction
    // ends while the mutex is still held.
    std::lock_guard lock(mutex_);
    if (for_write) {
      DbTransaction tx(db_);
      Win32Error result = body();
      // Any other result skips the commit, so a body may give up after some changes by returning
      // an error.
      if (result == kErrorSuccess) tx.commit();
      return result;
    }
    ReadScope scope(db_);
    return body();
  } catch (const MachineDbError&) {
    return kErrorRegistryIoFailed;
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  } catch (const std::exception&) {
    return kErrorRegistryIoFailed;
  }
}

Win32Error RegistryStore::write(const std::function<Win32Error()>& body) { return run(true, body); }

Win32Error RegistryStore::read(const std::function<Win32Error()>& body) { return run(false, body); }

// The id is cached after the first call, which saves a write transaction on each later operation.
// The cache stays right because the hive key is protected from deletion.
Win32Error RegistryStore::user_hive(const std::string& sid, KeyId& hive) {
  {
    // This inner block releases the mutex before write() takes it again below.
    std::lock_guard lock(mutex_);
    if (auto it = user_hives_.find(sid); it != user_hives_.end()) {
      hive = it->second;
      return kErrorSuccess;
    }
  }
  KeyId found = 0;
  Win32Error result = write([&] {
    // Two threads may both miss the cache and arrive here; ensure_child() makes the second one
    // find the first one's key.
    found = ensure_child(kUsersHiveId, sid, true);
    KeyId software = ensure_child(found, "Software", true);
    ensure_child(software, "Classes", true);
    return kErrorSuccess;
  });
  if (result != kErrorSuccess) return result;
  std::lock_guard lock(mutex_);
  // Cached only after the commit succeeded, so an id that was never stored can't be handed out.
  user_hives_[sid] = found;
  hive = found;
  return kErrorSuccess;
}

bool RegistryStore::exists(KeyId key) {
  auto q = db_.prepare("SELECT 1 FROM registry_keys WHERE id = ?");
  return q.bind(1, key).step();
}

std::optional<KeyId> RegistryStore::child(KeyId parent, std::string_view name) {
  auto q = db_.prepare("SELECT id FROM registry_keys WHERE parent = ? AND folded = ?");
  // Lookup goes by folded name, so "software" finds "SOFTWARE".
  if (!q.bind(1, parent).bind(2, fold_case(name)).step()) return std::nullopt;
  return q.column_int(0);
}

// An empty path returns from itself without checking that it exists.
std::optional<KeyId> RegistryStore::walk(KeyId from, std::span<const std::string> path) {
  KeyId at = from;
  for (const std::string& name : path) {
    std::optional<KeyId> next = child(at, name);
    if (!next) return std::nullopt;
    at = *next;
  }
  return at;
}

// Runs in the caller's write transaction, so a failure half way leaves no partial path behind. New
// keys keep the caller's spelling; components that exist keep their own.
KeyId RegistryStore::walk_create(KeyId from, std::span<const std::string> path, bool& created) {
  created = false;
  KeyId at = from;
  for (const std::string& name : path) {
    if (std::optional<KeyId> next = child(at, name)) {
      at = *next;
    } else {
      // Keys made on request are never protected and can be deleted again.
      at = add_child(at, name, false);
      created = true;
    }
  }
  return at;
}

KeyId RegistryStore::add_child(KeyId parent, std::string_view name, bool is_protected) {
  db_.prepare(
         "INSERT INTO registry_keys (parent, name, folded, name_units, protected, last_write) VALUES (?, ?, ?, ?, ?, ?)")
      .bind(1, parent)
      .bind(2, name)
      .bind(3, fold_case(name))
      .bind(4, static_cast<std::int64_t>(utf16_units(name)))
      .bind(5, std::int64_t{is_protected ? 1 : 0})
      .bind(6, filetime_now())
      .step();
  // Read right after the insert, before another insert on this connection could change it.
  KeyId id = db_.last_insert_rowid();
  // Gaining a subkey counts as a write to the parent.
  touch(parent);
  return id;
}

// An existing key is returned as it is; its protected mark isn't changed.
KeyId RegistryStore::ensure_child(KeyId parent, std::string_view name, bool is_protected) {
  if (std::optional<KeyId> id = child(parent, name)) return *id;
  return add_child(parent, name, is_protected);
}

void RegistryStore::touch(KeyId key) {
  db_.prepare("UPDATE registry_keys SET last_write = ? WHERE id = ?").bind(1, filetime_now()).bind(2, key).step();
}

std::vector<StoredChild> RegistryStore::children(KeyId parent) {
  std::vector<StoredChild> out;
  // Ordered by folded name, as in child_at(), so both give the same sequence.
  auto q = db_.prepare("SELECT name, folded FROM registry_keys WHERE parent = ? ORDER BY folded");
  q.bind(1, parent);
  while (q.step()) out.push_back({q.column_text(0), q.column_text(1)});
  return out;
}

std::optional<std::string> RegistryStore::child_at(KeyId parent, std::uint32_t index) {
  auto q = db_.prepare("SELECT name FROM registry_keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
  // The row at the index may not exist; the missing step then tells the caller that the
  // enumeration has ended.
  if (!q.bind(1, parent).bind(2, std::int64_t{index}).step()) return std::nullopt;
  return q.column_text(0);
}

bool RegistryStore::has_children(KeyId key) {
  return db_.prepare("SELECT 1 FROM registry_keys WHERE parent = ? LIMIT 1").bind(1, key).step();
}

// Searches the key and all its descendants for a protected one. With including_key false, ?2 is 0
// and the key's own row is skipped, which suits a caller that empties the key but keeps it.
bool RegistryStore::subtree_is_protected(KeyId key, bool including_key) {
  auto q = db_.prepare(std::string(kSubtree) +
                       "SELECT 1 FROM registry_keys WHERE id IN (SELECT id FROM sub) AND protected != 0 "
                       "AND (?2 OR id != ?1) LIMIT 1");
  return q.bind(1, key).bind(2, std::int64_t{including_key ? 1 : 0}).step();
}

// Does not check protection; callers ask subtree_is_protected() first, in the same transaction.
void RegistryStore::remove_tree(KeyId key) {
  std::optional<KeyId> parent;
  {
    auto q = db_.prepare("SELECT parent FROM registry_keys WHERE id = ?");
    // The parent must be read before the rows go. It is NULL for a hive, which then has nothing
    // above it to touch.
    if (q.bind(1, key).step() && !q.column_is_null(0)) parent = q.column_int(0);
  }
  // Values go first: the subtree is found through the key rows, so deleting those first would
  // leave values that no query could reach.
  db_.prepare(std::string(kSubtree) + "DELETE FROM registry_values WHERE key IN (SELECT id FROM sub)").bind(1, key).step();
  db_.prepare(std::string(kSubtree) + "DELETE FROM registry_keys WHERE id IN (SELECT id FROM sub)").bind(1, key).step();
  if (parent) touch(*parent);
}

void RegistryStore::clear(KeyId key) {
  // The ids are collected before anything is deleted, so the query isn't stepping over the table
  // while remove_tree() changes it.
  std::vector<KeyId> subkeys;
  auto q = db_.prepare("SELECT id FROM registry_keys WHERE parent = ?");
  q.bind(1, key);
  while (q.step()) subkeys.push_back(q.column_int(0));
  for (KeyId sub : subkeys) remove_tree(sub);
  db_.prepare("DELETE FROM registry_values WHERE key = ?").bind(1, key).step();
  // Needed for a key that had only values; remove_tree() touches the parent only when there were
  // subkeys.
  touch(key);
}

namespace {
// Expects name, type and data in this column order; value() and value_at() must select them so.
StoredValue value_from(const DbStatement& q) {
  return StoredValue{q.column_text(0), static_cast<RegType>(q.column_int(1)), q.column_blob(2)};
}
}  // namespace

std::optional<StoredValue> RegistryStore::value(KeyId key, std::string_view name) {
  auto q = db_.prepare("SELECT name, type, data FROM registry_values WHERE key = ? AND folded = ?");
  if (!q.bind(1, key).bind(2, fold_case(name)).step()) return std::nullopt;
  return value_from(q);
}

std::optional<StoredValue> RegistryStore::value_at(KeyId key, std::uint32_t index) {
  // Ids grow with each insert, so ordering by id gives creation order. A value deleted and set
  // again gets a new id and moves to the end.
  auto q = db_.prepare("SELECT name, type, data FROM registry_values WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
  if (!q.bind(1, key).bind(2, std::int64_t{index}).step()) return std::nullopt;
  return value_from(q);
}

// The upsert leaves the row's id and name alone: setting "debug" over an existing "Debug" changes
// type and data, and the value still shows as "Debug".
void RegistryStore::put_value(KeyId key, std::string_view name, RegType type, std::span<const std::uint8_t> data) {
  // An existing value keeps its name's case and its place in the enumeration.
  db_.prepare(
         "INSERT INTO registry_values (key, name, folded, name_units, type, data) VALUES (?, ?, ?, ?, ?, ?) "
         "ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data")
      .bind(1, key)
      .bind(2, name)
      .bind(3, fold_case(name))
      .bind(4, static_cast<std::int64_t>(utf16_units(name)))
      .bind(5, std::int64_t{type})
      .bind_blob(6, data)
      .step();
  touch(key);
}

bool RegistryStore::remove_value(KeyId key, std::string_view name) {
  db_.prepare("DELETE FROM registry_values WHERE key = ? AND folded = ?").bind(1, key).bind(2, fold_case(name)).step();
  // Read straight after the delete, before touch() runs an update that would replace the count. A
  // miss leaves the key's write time alone.
  if (db_.changes() == 0) return false;
  touch(key);
  return true;
}

StoredKeyStats RegistryStore::stats(KeyId key) {
  StoredKeyStats s;
  auto q = db_.prepare(
      "SELECT count(*), coalesce(max(name_units), 0), coalesce(max(length(data)), 0) FROM registry_values WHERE key = ?");
  q.bind(1, key).step();
  s.values = static_cast<std::uint32_t>(q.column_int(0));
  s.max_value_name_chars = static_cast<std::uint32_t>(q.column_int(1));
  s.max_value_bytes = static_cast<std::uint32_t>(q.column_int(2));
  auto w = db_.prepare("SELECT last_write FROM registry_keys WHERE id = ?");
  if (w.bind(1, key).step()) s.last_write_time = static_cast<std::uint64_t>(w.column_int(0));
  return s;
}

}  // namespace platform
