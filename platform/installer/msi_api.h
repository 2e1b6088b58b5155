// The installer functions a custom action calls (msi.dll's), over the
// session, database, view and record objects of this process.
//
// Text is UTF-8; buffer sizes and lengths count bytes and exclude the
// terminating NUL, as the character counts of the wide functions do. A value
// that does not fit is cut (never inside a UTF-8 sequence), NUL-terminated,
// and answered with ERROR_MORE_DATA (234) and the value's full length in
// *size; a zero-sized buffer thus measures a value: an empty property gives
// ERROR_MORE_DATA with a length of 0. Every function answers
// ERROR_INVALID_HANDLE (6) for a handle that is not open or not of its kind.
//
// Custom-action entry points have the form
//   extern "C" std::uint32_t Name(platform::MsiHandle session);
// exported undecorated from the custom-action library.
#pragma once

#include <cstdint>

#include "platform/installer/installer_database.h"
#include "platform/installer/installer_session.h"
#include "platform/installer/msi_handle.h"

namespace platform {

inline constexpr int kMsiNullInteger = static_cast<int>(0x80000000u);

// Properties. Unset and empty are the same. Outside the immediate phase a
// property other than CustomActionData, ProductCode and UserSID reads as
// empty, and setting any fails with ERROR_FUNCTION_FAILED.
std::uint32_t MsiGetProperty(MsiHandle session, const char* name, char* value, std::uint32_t* size) noexcept;
// A null or empty value removes the property.
std::uint32_t MsiSetProperty(MsiHandle session, const char* name, const char* value) noexcept;

// Only RebootAtEnd and RebootNow can be set (others: ERROR_ACCESS_DENIED).
std::uint32_t MsiSetMode(MsiHandle session, MsiRunMode mode, bool state) noexcept;
bool MsiGetMode(MsiHandle session, MsiRunMode mode) noexcept;

// Records the message with its record's fields on the session; returns the
// session's answer (IDOK, 1, unless its host set another), -1 for a bad handle.
int MsiProcessMessage(MsiHandle session, std::uint32_t message_type, MsiHandle record) noexcept;

// Records: fields 1..count, plus field 0; 0 for more than 65535 fields.
MsiHandle MsiCreateRecord(std::uint32_t field_count) noexcept;
std::uint32_t MsiRecordGetFieldCount(MsiHandle record) noexcept;  // 0xFFFFFFFF for a bad handle
std::uint32_t MsiRecordSetInteger(MsiHandle record, std::uint32_t field, int value) noexcept;
std::uint32_t MsiRecordSetString(MsiHandle record, std::uint32_t field, const char* value) noexcept;
// kMsiNullInteger for a null field, a stream or text that is not a number.
int MsiRecordGetInteger(MsiHandle record, std::uint32_t field) noexcept;
// A number reads as its decimal text; a stream gives ERROR_INVALID_DATATYPE.
std::uint32_t MsiRecordGetString(MsiHandle record, std::uint32_t field, char* value, std::uint32_t* size) noexcept;
bool MsiRecordIsNull(MsiHandle record, std::uint32_t field) noexcept;
// Bytes of a stream, characters of a string, 4 for an integer, 0 for null.
std::uint32_t MsiRecordDataSize(MsiHandle record, std::uint32_t field) noexcept;
// Reads the next bytes of a stream field: *size in = room, out = bytes read
// (0 at the end). With a null buffer *size gets the bytes still unread.
// A null field reads as an empty stream; another kind of field gives
// ERROR_INVALID_DATATYPE.
std::uint32_t MsiRecordReadStream(MsiHandle record, std::uint32_t field, char* buffer, std::uint32_t* size) noexcept;

// The session's database, opened read-only; 0 when the session has none,
// its file is missing, or the action runs outside the immediate phase.
MsiHandle MsiGetActiveDatabase(MsiHandle session) noexcept;
// ERROR_BAD_QUERY_SYNTAX for a query outside the parameterised form (see
// installer_database.h) or naming an unknown table or column.
std::uint32_t MsiDatabaseOpenView(MsiHandle database, const char* query, MsiHandle* view) noexcept;
// Binds the record's fields 1..n to the query's markers in order and runs it.
// ERROR_INVALID_PARAMETER when the query has markers the record does not fill.
std::uint32_t MsiViewExecute(MsiHandle view, MsiHandle parameters) noexcept;
// The next row as a new record; ERROR_NO_MORE_ITEMS (259) after the last,
// ERROR_FUNCTION_FAILED before an execute.
std::uint32_t MsiViewFetch(MsiHandle view, MsiHandle* record) noexcept;
std::uint32_t MsiViewClose(MsiHandle view) noexcept;

}  // namespace platform
