// The exit code table: README shows the same rows, --help prints each, and
// no code is listed twice.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/exit_codes.h"

namespace {

using mainjob::ExitCodeRow;

// README's rows of the table under "## How a run ends": its cells, trimmed.
std::vector<std::vector<std::string>> ReadmeRows() {
  std::ifstream readme(DUNE9X_README);
  std::vector<std::vector<std::string>> rows;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    // Each "## " heading switches the flag on or off, so tables in other sections are left out; a
    // "### " heading does not match and changes nothing.
    if (line.rfind("## ", 0) == 0) in_section = line == "## How a run ends";
    // Only rows whose first cell starts with a digit count, which passes over the table's header
    // and separator rows.
    if (!in_section || line.rfind("| ", 0) != 0 || line.size() < 3 || line[2] < '0' || line[2] > '9') continue;
    std::vector<std::string> cells;
    // The leading bar is dropped, or the first cell would be empty; the closing bar adds no cell,
    // since getline finds nothing after it.
    std::istringstream split(line.substr(1));
    for (std::string cell; std::getline(split, cell, '|');) {
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
  return rows;
}

// Joins the names in the fixed order of the list below, which README's last column must follow:
// the first and third bits give "front end, calibration tool".
std::string Programs(unsigned users) {
  std::string said;
  for (const auto& [bit, name] : {std::pair{mainjob::kFrontEnd, "front end"},
                                  std::pair{mainjob::kButtonApplication, "button application"},
                                  std::pair{mainjob::kCalibrationTool, "calibration tool"}}) {
    if ((users & bit) != 0) said += (said.empty() ? "" : ", ") + std::string(name);
  }
  return said;
}

TEST(ExitCodes, ReadmeShowsTheSameTable) {
  const std::vector<std::vector<std::string>> readme = ReadmeRows();
  const auto table = mainjob::ExitCodeTable();
  // Stops the test here on a mismatch, because the loop indexes `readme` by the table's rows.
  ASSERT_EQ(readme.size(), table.size()) << "README's table under \"How a run ends\" has other rows";
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ExitCodeRow& row = table[i];
    const std::vector<std::string> expected{std::to_string(row.code), row.name, row.meaning, row.remedy,
                                            Programs(row.users)};
    EXPECT_EQ(readme[i], expected) << "row " << i;
  }
}

TEST(ExitCodes, EveryCodeIsListedOnceAndHelpSaysIt) {
  std::set<int> seen;
  const std::string help = mainjob::ExitCodeHelp();
  for (const ExitCodeRow& row : mainjob::ExitCodeTable()) {
    EXPECT_TRUE(seen.insert(row.code).second) << row.code;
    EXPECT_GE(row.code, 0);
    EXPECT_LE(row.code, 255) << "an exit status is a byte";
    EXPECT_NE(row.users, 0u) << row.code;
    // Compares addresses, so the lookup must return the table's own row and not a copy.
    EXPECT_EQ(mainjob::FindExitCode(row.code), &row);
    // The line start and the space after the number keep code 1 from being found in the line of
    // code 12.
    EXPECT_NE(help.find("\n  " + std::to_string(row.code) + " "), std::string::npos) << help;
    EXPECT_NE(help.find(row.name), std::string::npos) << help;
  }
  EXPECT_EQ(mainjob::FindExitCode(130), nullptr) << "no program ends by the signal itself";
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
