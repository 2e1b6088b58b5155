// The package maker run as the build runs it: two makers at once on one
// package each put a whole package in place; a killed maker's files are
// removed by the next; a package whose rows are not
// those it was given is never put in place; the installer refuses a package
// without a row its maker listed as damaged, naming the row, and changes
// nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/installer/installer_tables.h"
#include "platform/machine/machine_db.h"
#include "platform/process/process.h"
#include "platform/process/unique_fd.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/package_maker/package_database.h"
#include "tools/package_maker/tests/run_to_end.h"

namespace package_maker {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PackageMaker : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    payload_ = root().directory() / "payload";
    out_dir_ = root().directory() / "package";
    fs::create_directories(payload_);
    fs::create_directories(out_dir_);
    // Every row the package needs, a quarter MiB of its own bytes each, so that a
    // maker is still writing when the other starts.
    std::mt19937 random(7);
    for (const std::string& row : required_rows(PACKAGE_DIR)) {
      std::vector<char> bytes(256 << 10);
      for (char& byte : bytes) byte = static_cast<char>(random());
      std::ofstream(payload_ / row, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }

  std::vector<std::string> MakerArguments() const {
    std::vector<std::string> arguments = {MAKER_PROGRAM, "--package-dir", PACKAGE_DIR, "--out", Package().string()};
    for (const std::string& row : required_rows(PACKAGE_DIR)) arguments.push_back(row + "=" + (payload_ / row).string());
    return arguments;
  }
  std::optional<platform::Process> StartMaker() const {
    platform::SpawnOptions options;
    options.arguments = MakerArguments();
    options.program = options.arguments[0];
    platform::SpawnResult started = platform::Process::spawn(options);
    EXPECT_TRUE(started.process) << started.detail;
    return std::move(started.process);
  }
  static std::uint32_t Wait(platform::Process& maker) {
    EXPECT_EQ(maker.wait(testing::kRunWaitMs), platform::WaitResult::Signaled);
    return maker.exit_code();
  }

  fs::path Package() const { return out_dir_ / "DUNE9X.msi"; }
  // The package's `Binary` rows differing from the payload, missing or extra.
  std::string Differences(const fs::path& package) const {
    std::map<std::string, std::vector<std::uint8_t>> expected;
    for (const std::string& row : required_rows(PACKAGE_DIR)) expected[row] = Bytes(payload_ / row);
    expected["BinaryTablePaths"] = Bytes(fs::path(PACKAGE_DIR) / "BinaryTablePaths.ini");
    for (const char* help : {"HELP_ENU", "HELP_DEU"}) expected[help] = Bytes(fs::path(PACKAGE_DIR) / "help" / (std::string(help) + ".cab"));
    std::string differences;
    std::set<std::string> seen;
    platform::MachineDb db(package.string(), platform::MachineDb::ReadOnly::kYes);
    platform::DbStatement rows = db.prepare("SELECT \"Name\", \"Data\" FROM \"Binary\"");
    while (rows.step()) {
      const std::string name = rows.column_text(0);
      seen.insert(name);
      if (!expected.count(name)) differences += "extra " + name + "\n";
      else if (rows.column_blob(1) != expected[name]) differences += "other " + name + "\n";
    }
    for (const auto& entry : expected)
      if (!seen.count(entry.first)) differences += "missing " + entry.first + "\n";
    return differences;
  }
  std::set<std::string> OutFolder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  fs::path payload_;
  fs::path out_dir_;
};

// A maker killed while it writes leaves its file (and its database's
// journal) beside the package: the next maker removes them, and leaves
// alone the file a live maker holds.
TEST_F(PackageMaker, TheNextMakerRemovesTheFilesOfAKilledOne) {
  platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(::inotify_add_watch(watch.get(), out_dir_.c_str(), IN_CREATE), 0);
  std::optional<platform::Process> killed = StartMaker();
  ASSERT_TRUE(killed);
  alignas(inotify_event) char buffer[4096];
  ASSERT_GT(::read(watch.get(), buffer, sizeof buffer), 0);
  ASSERT_TRUE(killed->terminate(1));
  ASSERT_EQ(killed->wait(testing::kRunWaitMs), platform::WaitResult::Signaled);
  std::set<std::string> left = OutFolder();
  ASSERT_FALSE(left.empty());
  for (const std::string& name : left) EXPECT_TRUE(name.starts_with(".DUNE9X.msi.")) << name;
  // A live maker's file, as the lock it holds says.
  const fs::path live = out_dir_ / ".DUNE9X.msi.Live01";
  platform::UniqueFd held(::open(live.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  std::optional<platform::Process> next = StartMaker();
  ASSERT_TRUE(next);
  EXPECT_EQ(Wait(*next), 0u);
  EXPECT_EQ(OutFolder(), (std::set<std::string>{".DUNE9X.msi.Live01", "DUNE9X.msi"}));
  held.reset();
  std::optional<platform::Process> last = StartMaker();
  ASSERT_TRUE(last);
  EXPECT_EQ(Wait(*last), 0u);
  EXPECT_EQ(OutFolder(), std::set<std::string>{"DUNE9X.msi"});
  EXPECT_EQ(Differences(Package()), "");
}

// The second maker starts once the first has a file in the package's folder
// (it is writing); both end whole, in either order.
TEST_F(PackageMaker, TwoMakersAtOnceEachPutAWholePackageInPlace) {
  for (int round = 0; round < 3; ++round) {
    platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(::inotify_add_watch(watch.get(), out_dir_.c_str(), IN_CREATE), 0);
    std::optional<platform::Process> first = StartMaker();
    ASSERT_TRUE(first);
    alignas(inotify_event) char buffer[4096];
    ASSERT_GT(::read(watch.get(), buffer, sizeof buffer), 0);
    std::optional<platform::Process> second = StartMaker();
    ASSERT_TRUE(second);
    EXPECT_EQ(Wait(*first), 0u) << "round " << round;
    EXPECT_EQ(Wait(*second), 0u) << "round " << round;
    EXPECT_EQ(Differences(Package()), "") << "round " << round;
    EXPECT_FALSE(platform::read_database_properties(Package()).at(kBinaryRowsProperty).empty());
    EXPECT_EQ(OutFolder(), std::set<std::string>{"DUNE9X.msi"}) << "round " << round;
  }
}

// What the maker checks before its package goes in place.
TEST_F(PackageMaker, APackageOtherThanItsRowsIsRefusedNamingTheRow) {
  PackageSources sources;
  sources.package_dir = PACKAGE_DIR;
  for (const std::string& row : required_rows(PACKAGE_DIR)) sources.binaries[row] = payload_ / row;
  struct Case {
    const char* sql;
    const char* said;
  } cases[] = {
      {"DELETE FROM \"Binary\" WHERE \"Name\" = 'DUNE9XHK.exe'", "Binary row DUNE9XHK.exe is missing"},
      {"INSERT INTO \"Binary\" VALUES ('Stray', x'00')", "Binary row Stray was not given"},
      {"UPDATE \"Binary\" SET \"Data\" = x'00' WHERE \"Name\" = 'MRVActions'", "Binary row MRVActions differs from its file"},
      {"DELETE FROM \"File\" WHERE \"Path\" LIKE '%DUNE9X.inf'", "File row C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf is missing"},
      {"UPDATE \"Property\" SET \"Value\" = 'MRVActions' WHERE \"Property\" = 'BinaryRows'", "does not list the rows given"},
  };
  const fs::path file = out_dir_ / "checked.msi";
  for (const Case& c : cases) {
    const PackageRows rows = write_package_database(file, sources);
    EXPECT_NO_THROW(check_package_database(file, rows)) << c.sql;
    platform::MachineDb(file.string()).exec(c.sql);
    try {
      check_package_database(file, rows);
      ADD_FAILURE() << "accepted after " << c.sql;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
    }
  }
}

// Every file and folder of the machine root but `left_out`, with its size.
std::map<std::string, std::uintmax_t> Tree(const fs::path& root, const fs::path& left_out) {
  std::map<std::string, std::uintmax_t> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == left_out) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code ignored;
    entries[it->path().string()] = it->is_regular_file() ? it->file_size(ignored) : 0;
  }
  return entries;
}

// A package without one of its listed rows, installed or uninstalled: the
// installer says it is damaged, naming the row, and changes nothing.
TEST_F(PackageMaker, AnInstallerRefusesAPackageWithoutARowAsDamagedNamingIt) {
  const fs::path report = out_dir_ / "maker.txt";
  ASSERT_EQ(testing::RunToEnd(MakerArguments(), report), 0u);
  const fs::path damaged = out_dir_ / "damaged.msi";
  const fs::path console = out_dir_ / "runner.txt";
  for (const char* row : {"MRVActions", "DUNE9XHK.exe", "HELP_DEU", "BinaryTablePaths"}) {
    for (const char* mode : {"install", "uninstall"}) {
      fs::copy_file(Package(), damaged, fs::copy_options::overwrite_existing);
      platform::MachineDb(damaged.string()).prepare("DELETE FROM \"Binary\" WHERE \"Name\" = ?1").bind(1, row).step();
      const auto before = Tree(root().directory(), out_dir_);
      EXPECT_EQ(testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, damaged.string(), mode}, console, 5), 5u) << row;
      std::ifstream in(console);
      const std::string said(std::istreambuf_iterator<char>(in), {});
      EXPECT_NE(said.find("is damaged: it has no Binary row " + std::string(row) + "\n"), std::string::npos) << said;
      EXPECT_EQ(Tree(root().directory(), out_dir_), before) << row << " " << mode;
    }
  }
}

}  // namespace
}  // namespace package_maker
