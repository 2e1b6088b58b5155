// A package's named rows against the rows it holds.
#include "tools/sequence_runner/package_rows.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "platform/installer/installer_tables.h"
#include "platform/machine/machine_db.h"

namespace sequence_runner {

// Splits the BinaryRows property at each ';' and returns the first name absent from the Binary
// table's Name column, whose values are read into a set beforehand.
std::optional<std::string> missing_package_row(const std::filesystem::path& database) {
  const auto properties = platform::read_database_properties(database);
  const auto listed = properties.find("BinaryRows");
  if (listed == properties.end()) return std::nullopt;
  std::set<std::string> held;
  platform::MachineDb db(database.string(), platform::MachineDb::ReadOnly::kYes);
  platform::DbStatement rows = db.prepare("SELECT \"Name\" FROM \"Binary\"");
  while (rows.step()) held.insert(rows.column_text(0));
  std::string_view rest = listed->second;
  while (!rest.empty()) {
    const std::string name(rest.substr(0, rest.find(';')));
    // For "a;b" this drops "a" and its separator, leaving "b". The last name has no separator, so
    // min() keeps the cut within the text.
    rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    if (!name.empty() && !held.count(name)) return name;
  }
  return std::nullopt;
}

}  // namespace sequence_runner
