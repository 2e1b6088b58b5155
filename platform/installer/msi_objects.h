// The objects behind installer handles and the process's one handle table.
// Internal to the installer stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/installer/installer_session.h"
#include "platform/installer/msi_handle.h"

struct sqlite3;

namespace platform::msi_detail {

struct RecordField {
  enum class Kind { Null, Integer, String, Stream };
  Kind kind = Kind::Null;
  int integer = 0;
  std::string text;
  std::vector<std::uint8_t> stream;
  std::size_t stream_position = 0;  // where the next MsiRecordReadStream reads
};

struct Record {
  std::vector<RecordField> fields;  // field 0 .. count
};

// One read-only connection to a database file.
class Database {
 public:
  explicit Database(sqlite3* connection) : connection_(connection) {}
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* connection() const { return connection_; }

 private:
  sqlite3* connection_;
};

struct View {
  std::shared_ptr<Database> database;
  std::string sql;               // the SQLite form of the query
  int parameter_count = 0;       // '?' markers
  std::vector<Record> rows;      // fetched by MsiViewExecute
  std::size_t next_row = 0;
  bool executed = false;
};

using Object = std::variant<std::shared_ptr<InstallerSession>, std::shared_ptr<Database>, std::shared_ptr<View>,
                            std::shared_ptr<Record>>;

// Every installer function holds this lock while it works on its objects,
// so handles may be used from any thread.
std::mutex& table_mutex();

// These need table_mutex() held.
MsiHandle add_object(Object object);
Object* find_object(MsiHandle handle);

template <typename T>
std::shared_ptr<T> find(MsiHandle handle) {
  Object* object = find_object(handle);
  if (object == nullptr) return nullptr;
  auto* typed = std::get_if<std::shared_ptr<T>>(object);
  return typed != nullptr ? *typed : nullptr;
}

}  // namespace platform::msi_detail
