// The installer functions over this process's installer objects.
#include "platform/installer/msi_api.h"

#include <sqlite3.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/installer/msi_objects.h"
#include "platform/text/utf.h"

namespace platform {

namespace {

using msi_detail::Database;
using msi_detail::find;
using msi_detail::Record;
using msi_detail::RecordField;
using msi_detail::View;

// The highest field number a created record can have. Field 0 comes on top, so a record holds up
// to 65536 slots.
constexpr std::uint32_t kMaxRecordFields = 65535;
// How long a statement waits for another connection's lock on the database file before it fails.
constexpr int kDatabaseBusyMs = 30000;

// The installer's rule for text answered into a caller's buffer.
std::uint32_t answer_text(std::string_view text, char* buffer, std::uint32_t* size) {
  // Without a size there is nowhere to report a length and no known room, so only a call that
  // passes no buffer either is accepted.
  if (size == nullptr) return buffer != nullptr ? kErrorInvalidParameter : kErrorSuccess;
  const auto length = static_cast<std::uint32_t>(text.size());
  if (buffer == nullptr) {
    *size = length;
    return kErrorSuccess;
  }
  // The size is input and output at once, so the room must be read before the length overwrites
  // it. The length leaves out the terminator: for "DUNE9X" the caller reads 6 and needs room for
  // 7.
  const std::uint32_t room = *size;
  *size = length;
  if (room > length) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[length] = '\0';
    return kErrorSuccess;
  }
  // The text doesn't fit, so the buffer gets a terminated beginning of it. With room 6, "DUNE9X"
  // becomes at most "DUNE9", and the size still says 6 so that the caller can try again with 7.
  // With room 0 nothing is written, not even the terminator.
  if (room > 0) {
    const std::size_t n = utf8_prefix(text, room - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return kErrorMoreData;
}

// Field 0 counts as a field here. The pointer leads into the record's vector, so callers use it
// only while they hold table_mutex.
RecordField* field_of(Record& record, std::uint32_t field) {
  return field < record.fields.size() ? &record.fields[field] : nullptr;
}

std::string field_text(const RecordField& field) {
  switch (field.kind) {
    case RecordField::Kind::Integer:
      return std::to_string(field.integer);
    case RecordField::Kind::String:
      return field.text;
    // A stream has no text form and gives "" like a null field, so a recorded message doesn't show
    // the difference.
    case RecordField::Kind::Stream:
    case RecordField::Kind::Null:
      break;
  }
  return {};
}

// One row of a statement as a record: integers, text and blobs (streams).
Record row_record(sqlite3_stmt* statement) {
  const int columns = sqlite3_column_count(statement);
  Record record;
  // Columns count from 0 and record fields from 1, so column 0 lands in field 1 and field 0 stays
  // null.
  record.fields.resize(static_cast<std::size_t>(columns) + 1);
  for (int column = 0; column < columns; ++column) {
    RecordField& field = record.fields[static_cast<std::size_t>(column) + 1];
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER: {
        field.kind = RecordField::Kind::Integer;
        field.integer = static_cast<int>(sqlite3_column_int64(statement, column));
        break;
      }
      case SQLITE_BLOB: {
        field.kind = RecordField::Kind::Stream;
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
        const int count = sqlite3_column_bytes(statement, column);
        // SQLite answers a null pointer for a blob of no bytes. The field is still a stream then,
        // only an empty one, and not a null field.
        if (bytes != nullptr) field.stream.assign(bytes, bytes + count);
        break;
      }
      case SQLITE_NULL:
        break;
      // Takes text and also floating-point values, which sqlite3_column_text converts. The byte
      // count is asked for after that call, so it is the length of the converted text.
      default: {
        field.kind = RecordField::Kind::String;
        const auto* text = sqlite3_column_text(statement, column);
        if (text != nullptr) {
          field.text.assign(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
        }
        break;
      }
    }
  }
  return record;
}

// Finalizes the statement on every way out, early returns and exceptions included.
// sqlite3_finalize ignores a null pointer, so a failed prepare needs no special case.
struct StatementScope {
  sqlite3_stmt* statement = nullptr;
  ~StatementScope() { sqlite3_finalize(statement); }
};

}  // namespace

std::uint32_t MsiGetProperty(MsiHandle session, const char* name, char* value, std::uint32_t* size) noexcept {
  try {
    // The table lock covers only the lookup. After it the shared_ptr keeps the session alive, and
    // the session guards its own state with its own mutex.
    std::shared_ptr<InstallerSession> target;
    {
      std::lock_guard lock(msi_detail::table_mutex());
      target = find<InstallerSession>(session);
    }
    if (!target) return kErrorInvalidHandle;
    if (name == nullptr) return kErrorInvalidParameter;
    // A property the phase hides reads as "" with success, just like one that was never set, so an
    // action can't tell the two apart.
    std::string text = target->property_visible(name) ? target->property(name) : std::string();
    return answer_text(text, value, size);
  } catch (...) {
    return kErrorFunctionFailed;
  }
}

std::uint32_t MsiSetProperty(MsiHandle session, const char* name, const char* value) noexcept {
  try {
    std::shared_ptr<InstallerSession> target;
    {
      std::lock_guard lock(msi_detail::table_mutex());
      target = find<InstallerSession>(session);
    }
    if (!target) return kErrorInvalidHandle;
    if (name == nullptr || *name == '\0') return kErrorInvalidParameter;
    // Outside the immediate phase the call fails and changes nothing. The host can still set
    // properties, as it calls the session directly.
    if (target->phase() != InstallPhase::Immediate) return kErrorFunctionFailed;
    // A null value becomes "", which removes the property.
    target->set_property(name, value != nullptr ? value : "");
    return kErrorSuccess;
  } catch (...) {
    return kErrorFunctionFailed;
  }
}

std::uint32_t MsiSetMode(MsiHandle session, MsiRunMode mode, bool state) noexcept {
  std::shared_ptr<InstallerSession> target;
  {
    std::lock_guard lock(msi_detail::table_mutex());
    target = find<InstallerSession>(session);
  }
  if (!target) return kErrorInvalidHandle;
  // A custom action may change only the two reboot requests. The other modes belong to the host,
  // which sets them through InstallerSession::set_mode.
  if (mode != MsiRunMode::RebootAtEnd && mode != MsiRunMode::RebootNow) return kErrorAccessDenied;
  target->set_mode(mode, state);
  return kErrorSuccess;
}

bool MsiGetMode(MsiHandle session, MsiRunMode mode) noexcept {
  std::shared_ptr<InstallerSession> target;
  {
    std::lock_guard lock(msi_detail::table_mutex());
    target = find<InstallerSession>(session);
  }
  // An invalid handle answers false, the same as a mode that is off.
  return target && target->mode(mode);
}

int MsiProcessMessage(MsiHandle session, std::uint32_t message_type, MsiHandle record) noexcept {
  try {
    InstallerSession::Message message;
    message.type = message_type;
    std::shared_ptr<InstallerSession> target;
    {
      std::lock_guard lock(msi_detail::table_mutex());
      target = find<InstallerSession>(session);
      std::shared_ptr<Record> fields = find<Record>(record);
      if (!target || !fields) return -1;
      // The fields are copied as text under the table lock, because that lock also guards the
      // record against changes by another thread. Field 0 is included, so positions in the message
      // equal the record's field numbers.
      for (const RecordField& field : fields->fields) message.fields.push_back(field_text(field));
    }
    // From here only the session's own lock is taken. The answer doesn't depend on the message: it
    // is whatever the host set last.
    target->record_message(std::move(message));
    return target->message_answer();
  } catch (...) {
    return -1;
  }
}

MsiHandle MsiCreateRecord(std::uint32_t field_count) noexcept {
  // Checked before 1 is added below, so even the largest 32-bit count can't wrap round to an empty
  // record.
  if (field_count > kMaxRecordFields) return kMsiNullHandle;
  try {
    auto record = std::make_shared<Record>();
    record->fields.resize(field_count + 1);
    std::lock_guard lock(msi_detail::table_mutex());
    return msi_detail::add_object(std::move(record));
  } catch (...) {
    return kMsiNullHandle;
  }
}

std::uint32_t MsiRecordGetFieldCount(MsiHandle record) noexcept {
  std::lock_guard lock(msi_detail::table_mutex());
  std::shared_ptr<Record> target = find<Record>(record);
  // Zero is a valid count for a record that has only field 0, so an invalid handle needs a value
  // no record can reach.
  if (!target) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(target->fields.size() - 1);
}

std::uint32_t MsiRecordSetInteger(MsiHandle record, std::uint32_t field, int value) noexcept {
  std::lock_guard lock(msi_detail::table_mutex());
  std::shared_ptr<Record> target = find<Record>(record);
  if (!target) return kErrorInvalidHandle;
  RecordField* slot = field_of(*target, field);
  if (slot == nullptr) return kErrorInvalidParameter;
  *slot = RecordField{};
  // The slot was reset first, so no text, stream or read position of its former value remains.
  // kMsiNullInteger isn't stored as a number: it leaves the field null.
  if (value != kMsiNullInteger) {
    slot->kind = RecordField::Kind::Integer;
    slot->integer = value;
  }
  return kErrorSuccess;
}

std::uint32_t MsiRecordSetString(MsiHandle record, std::uint32_t field, const char* value) noexcept {
  try {
    std::lock_guard lock(msi_detail::table_mutex());
    std::shared_ptr<Record> target = find<Record>(record);
    if (!target) return kErrorInvalidHandle;
    RecordField* slot = field_of(*target, field);
    if (slot == nullptr) return kErrorInvalidParameter;
    *slot = RecordField{};
    // An empty string leaves the field null, so MsiRecordIsNull answers true for it and
    // MsiRecordGetString still gives "".
    if (value != nullptr && *value != '\0') {
      slot->kind = RecordField::Kind::String;
      slot->text = value;
    }
    return kErrorSuccess;
  } catch (...) {
    return kErrorFunctionFailed;
  }
}

int MsiRecordGetInteger(MsiHandle record, std::uint32_t field) noexcept {
  std::lock_guard lock(msi_detail::table_mutex());
  std::shared_ptr<Record> target = find<Record>(record);
  RecordField* slot = target ? field_of(*target, field) : nullptr;
  if (slot == nullptr) return kMsiNullInteger;
  if (slot->kind == RecordField::Kind::Integer) return slot->integer;
  // Text counts as a number only when all of it parses: "42" gives 42, while "42a", " 42", "+42"
  // and a value too large for int all give kMsiNullInteger.
  if (slot->kind == RecordField::Kind::String) {
    int value = 0;
    const char* end = slot->text.data() + slot->text.size();
    auto [ptr, ec] = std::from_chars(slot->text.data(), end, value);
    if (ec == std::errc() && ptr == end) return value;
  }
  return kMsiNullInteger;
}

std::uint32_t MsiRecordGetString(MsiHandle record, std::uint32_t field, char* value, std::uint32_t* size) noexcept {
  try {
    std::lock_guard lock(msi_detail::table_mutex());
    std::shared_ptr<Record> target = find<Record>(record);
    if (!target) return kErrorInvalidHandle;
    RecordField* slot = field_of(*target, field);
    if (slot == nullptr) return kErrorInvalidParameter;
    // Stream content is available only through MsiRecordReadStream. Integers are answered as
    // decimal text and null fields as "".
    if (slot->kind == RecordField::Kind::Stream) return kErrorInvalidDataType;
    return answer_text(field_text(*slot), value, size);
  } catch (...) {
    return kErrorFunctionFailed;
  }
}

bool MsiRecordIsNull(MsiHandle record, std::uint32_t field) noexcept {
  std::lock_guard lock(msi_detail::table_mutex());
  std::shared_ptr<Record> target = find<Record>(record);
  RecordField* slot = target ? field_of(*target, field) : nullptr;
  // An invalid handle or a field beyond the record also counts as null, so true doesn't prove that
  // the field exists.
  return slot == nullptr || slot->kind == RecordField::Kind::Null;
}

// Sizes are in bytes: text without its terminator, and a stream at its full length however much of
// it has been read. Null fields, missing fields and invalid handles all give 0.
std::uint32_t MsiRecordDataSize(MsiHandle record, std::uint32_t field) noexcept {
  std::lock_guard lock(msi_detail::table_mutex());
  std::shared_ptr<Record> target = find<Record>(record);
  RecordField* slot = target ? field_of(*target, field) : nullptr;
  if (slot == nullptr) return 0;
  switch (slot->kind) {
    case RecordField::Kind::Integer:
      return sizeof(int);
    case RecordField::Kind::String:
      return static_cast<std::uint32_t>(slot->text.size());
    case RecordField::Kind::Stream:
      return static_cast<std::uint32_t>(slot->stream.size());
    case RecordField::Kind::Null:
      break;
  }
  return 0;
}

// Reads a stream piece by piece, going on where the last call stopped. With room for 4 bytes, a
// stream of 10 comes as 4, 4 and 2, and then as size 0. The end is a success with size 0, not an
// error, so callers loop until they see that.
std::uint32_t MsiRecordReadStream(MsiHandle record, std::uint32_t field, char* buffer, std::uint32_t* size) noexcept {
  std::lock_guard lock(msi_detail::table_mutex());
  std::shared_ptr<Record> target = find<Record>(record);
  if (!target) return kErrorInvalidHandle;
  RecordField* slot = field_of(*target, field);
  if (slot == nullptr || size == nullptr) return kErrorInvalidParameter;
  if (slot->kind == RecordField::Kind::Null) {
    *size = 0;
    return kErrorSuccess;
  }
  if (slot->kind != RecordField::Kind::Stream) return kErrorInvalidDataType;
  const std::size_t remaining = slot->stream.size() - slot->stream_position;
  // Without a buffer the call reports what is left to read and doesn't move the position.
  if (buffer == nullptr) {
    *size = static_cast<std::uint32_t>(remaining);
    return kErrorSuccess;
  }
  const std::size_t n = std::min<std::size_t>(remaining, *size);
  // An empty stream's data() may be null, which memcpy must not be given even for no bytes.
  if (n > 0) std::memcpy(buffer, slot->stream.data() + slot->stream_position, n);
  // The position is kept in the field itself, so everyone who reads through this handle shares it.
  // Setting the field anew resets it.
  slot->stream_position += n;
  *size = static_cast<std::uint32_t>(n);
  return kErrorSuccess;
}

MsiHandle MsiGetActiveDatabase(MsiHandle session) noexcept {
  try {
    std::shared_ptr<InstallerSession> target;
    {
      std::lock_guard lock(msi_detail::table_mutex());
      target = find<InstallerSession>(session);
    }
    // Scheduled, rollback and commit actions get no database. A session without one gives the same
    // null handle, so the caller can't see which of these it was.
    if (!target || target->phase() != InstallPhase::Immediate || target->database().empty()) return kMsiNullHandle;
    // Each call opens a connection of its own. SQLITE_OPEN_NOMUTEX turns off SQLite's own locking
    // of it, so the view functions use it only while holding table_mutex.
    sqlite3* connection = nullptr;
    // Read-only and never created: a missing file is no database.
    if (sqlite3_open_v2(target->database().c_str(), &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      // SQLite usually hands back a connection even when opening fails, and it must be closed all
      // the same. Closing a null one does nothing.
      sqlite3_close_v2(connection);
      return kMsiNullHandle;
    }
    auto database = std::make_shared<Database>(connection);
    sqlite3_busy_timeout(connection, kDatabaseBusyMs);
    std::lock_guard lock(msi_detail::table_mutex());
    return msi_detail::add_object(std::move(database));
  } catch (...) {
    return kMsiNullHandle;
  }
}

std::uint32_t MsiDatabaseOpenView(MsiHandle database, const char* query, MsiHandle* view) noexcept {
  try {
    std::lock_guard lock(msi_detail::table_mutex());
    std::shared_ptr<Database> target = find<Database>(database);
    if (!target) return kErrorInvalidHandle;
    if (query == nullptr || view == nullptr) return kErrorInvalidParameter;
    std::optional<ViewQuery> translated = translate_view_query(query);
    if (!translated) return kErrorBadQuerySyntax;
    // Preparing checks the table and columns now, as opening a view does.
    StatementScope check;
    // This statement serves only as the check and is finalized on return. The view keeps the SQL
    // text, and MsiViewExecute prepares it afresh.
    if (sqlite3_prepare_v2(target->connection(), translated->sql.c_str(), -1, &check.statement, nullptr) !=
        SQLITE_OK) {
      return kErrorBadQuerySyntax;
    }
    auto opened = std::make_shared<View>();
    // The view shares ownership of the database object, so it can still run after the caller has
    // closed the database handle.
    opened->database = target;
    opened->sql = std::move(translated->sql);
    opened->parameter_count = translated->parameter_count;
    *view = msi_detail::add_object(std::move(opened));
    return kErrorSuccess;
  } catch (...) {
    return kErrorFunctionFailed;
  }
}

std::uint32_t MsiViewExecute(MsiHandle view, MsiHandle parameters) noexcept {
  try {
    std::lock_guard lock(msi_detail::table_mutex());
    std::shared_ptr<View> target = find<View>(view);
    if (!target) return kErrorInvalidHandle;
    std::shared_ptr<Record> values;
    if (parameters != kMsiNullHandle) {
      values = find<Record>(parameters);
      if (!values) return kErrorInvalidHandle;
    }
    // Field 0 is never a parameter, so it isn't counted. A query with two markers needs a record
    // of at least two fields, and any beyond those are ignored. Without a record only a query with
    // no markers passes, which is why the binding loop may use values unchecked.
    const std::size_t supplied = values ? values->fields.size() - 1 : 0;
    if (supplied < static_cast<std::size_t>(target->parameter_count)) return kErrorInvalidParameter;

    StatementScope scope;
    sqlite3* connection = target->database->connection();
    if (sqlite3_prepare_v2(connection, target->sql.c_str(), -1, &scope.statement, nullptr) != SQLITE_OK) {
      return kErrorFunctionFailed;
    }
    // SQLite numbers its parameters from 1, as records do their fields after field 0, so one index
    // serves both.
    for (int index = 1; index <= target->parameter_count; ++index) {
      const RecordField& field = values->fields[static_cast<std::size_t>(index)];
      int rc = SQLITE_OK;
      switch (field.kind) {
        case RecordField::Kind::Integer:
          rc = sqlite3_bind_int64(scope.statement, index, field.integer);
          break;
        case RecordField::Kind::String:
          // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement doesn't depend on
          // the record's memory.
          rc = sqlite3_bind_text(scope.statement, index, field.text.data(), static_cast<int>(field.text.size()),
                                 SQLITE_TRANSIENT);
          break;
        case RecordField::Kind::Stream:
          rc = sqlite3_bind_blob(scope.statement, index, field.stream.data(), static_cast<int>(field.stream.size()),
                                 SQLITE_TRANSIENT);
          break;
        case RecordField::Kind::Null:
          // In SQL a comparison such as `= NULL` is never true, so a null or empty string field in
          // an equality condition matches no row.
          rc = sqlite3_bind_null(scope.statement, index);
          break;
      }
      if (rc != SQLITE_OK) return kErrorFunctionFailed;
    }
    // All rows are read now and gathered aside, so the statement ends with this call and
    // MsiViewFetch needs no database access. If a step fails, the view keeps the rows it had
    // before.
    std::vector<Record> rows;
    for (;;) {
      int rc = sqlite3_step(scope.statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return kErrorFunctionFailed;
      rows.push_back(row_record(scope.statement));
    }
    target->rows = std::move(rows);
    // Executing again starts from the first row of the new result, whatever was fetched before.
    target->next_row = 0;
    target->executed = true;
    return kErrorSuccess;
  } catch (...) {
    return kErrorFunctionFailed;
  }
}

std::uint32_t MsiViewFetch(MsiHandle view, MsiHandle* record) noexcept {
  try {
    std::lock_guard lock(msi_detail::table_mutex());
    std::shared_ptr<View> target = find<View>(view);
    if (!target) return kErrorInvalidHandle;
    if (record == nullptr) return kErrorInvalidParameter;
    // A view that was never executed, or was closed since, is an error. This is kept apart from
    // kErrorNoMoreItems, which ends a normal fetch loop and is also the first answer when the
    // query matched nothing.
    if (!target->executed) return kErrorFunctionFailed;
    if (target->next_row >= target->rows.size()) return kErrorNoMoreItems;
    // The row is moved out of the view, so each one is handed over once. The new record stands by
    // itself and outlives closing or executing the view again.
    auto row = std::make_shared<Record>(std::move(target->rows[target->next_row++]));
    *record = msi_detail::add_object(std::move(row));
    return kErrorSuccess;
  } catch (...) {
    return kErrorFunctionFailed;
  }
}

// Drops the result but keeps the handle and the SQL, so the view can be executed again, for
// instance with other parameters. Until then MsiViewFetch fails.
std::uint32_t MsiViewClose(MsiHandle view) noexcept {
  std::lock_guard lock(msi_detail::table_mutex());
  std::shared_ptr<View> target = find<View>(view);
  if (!target) return kErrorInvalidHandle;
  target->rows.clear();
  target->next_row = 0;
  target->executed = false;
  return kErrorSuccess;
}

}  // namespace platform
