// The installer's database as the stand-in keeps it: an SQLite file whose
// tables are the installer's (`Binary`: Name TEXT PRIMARY KEY, Data BLOB;
// the tables a runner plays are in installer_tables.h). Custom actions reach it read-only through MsiGetActiveDatabase and
// views; hosts and tests fill it with the functions here.
//
// Views take only the parameterised form of query
//   SELECT * | col[, col...] FROM table [WHERE col = ? [AND col = ?]...]
// (names bare or in `backquotes`), with the values bound from the record
// given to MsiViewExecute. A query with a literal or anything else is
// refused with ERROR_BAD_QUERY_SYNTAX, so no text from outside ever becomes
// part of a statement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/win_error.h"

namespace platform {

inline constexpr Win32Error kErrorInvalidHandleState = 1609;
inline constexpr Win32Error kErrorBadQuerySyntax = 1615;
inline constexpr Win32Error kErrorFunctionFailed = 1627;
inline constexpr Win32Error kErrorInvalidDataType = 1804;

// Creates the database file with its tables (an existing file keeps its rows).
// Throws MachineDbError when the file can't be written.
void create_installer_database(const std::filesystem::path& file);

// Adds or replaces a row of the `Binary` table.
void add_binary_row(const std::filesystem::path& file, std::string_view name, std::span<const std::uint8_t> data);

// The SQLite statement for a view query and its number of '?' markers;
// nullopt for a query outside the form above.
struct ViewQuery {
  std::string sql;
  int parameter_count = 0;
};
std::optional<ViewQuery> translate_view_query(std::string_view query);

}  // namespace platform
