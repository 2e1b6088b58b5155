// Binary rows written out: exact bytes, missing rows, no database, keys that are no file names.
#include "install/custom_actions/toolbox/binary_extraction.h"

#include <numeric>

#include "install/custom_actions/toolbox/tests/toolbox_fixture.h"

namespace custom_actions {
namespace {

// The rows cover a value longer than one chunk, a short one, a key with a quote and a key that
// climbs out of its folder. The last two really exist in the table, so a test that finds no file
// for them can't be passing merely because the row is missing.
class BinaryExtractionTest : public testing::ToolboxTest {
 protected:
  void SetUp() override {
    ToolboxTest::SetUp();
    // Two whole chunks plus a remainder, so the row can't be copied in one or two chunk-sized
    // pieces, and the last piece has to be cut to its real length.
    big_.resize(2 * kBinaryChunkBytes + 4321);
    // The bytes count up from 3 and wrap from 255 to 0, so zero bytes occur inside the data and
    // would expose a copy that treats it as text.
    std::iota(big_.begin(), big_.end(), std::uint8_t{3});
    platform::add_binary_row(database_, "MRVDrvInstallX", big_);
    platform::add_binary_row(database_, "DUNE9XHK.exe", std::vector<std::uint8_t>{'h', 'k'});
    platform::add_binary_row(database_, "a'b.dll", std::vector<std::uint8_t>{'q'});
    platform::add_binary_row(database_, "..\\evil.dll", std::vector<std::uint8_t>{'e'});
    ASSERT_EQ(platform::create_windows_directories("C:\\Stage", root()), platform::kErrorSuccess);
  }
  std::vector<std::uint8_t> big_;
};

TEST_F(BinaryExtractionTest, RowLargerThanOneChunkIsWrittenExactly) {
  EXPECT_EQ(ExtractBinaryToFile(handle_.get(), "Binary", "Name", "MRVDrvInstallX", "C:\\Stage\\MRVDrvInstallX.exe"), 0u);
  EXPECT_EQ(bytes("C:\\Stage\\MRVDrvInstallX.exe"), big_);
  // Over an older, longer file: nothing of the old one stays.
  EXPECT_EQ(ExtractBinaryToFile(handle_.get(), "Binary", "Name", "DUNE9XHK.exe", "C:\\Stage\\MRVDrvInstallX.exe"), 0u);
  EXPECT_EQ(bytes("C:\\Stage\\MRVDrvInstallX.exe"), (std::vector<std::uint8_t>{'h', 'k'}));
}

// Each call fails for a different reason and must return its own code: no such row, a target
// folder that doesn't exist, a table name that breaks the query, and no database.
TEST_F(BinaryExtractionTest, FailuresLeaveNoFile) {
  EXPECT_EQ(ExtractBinaryToFile(handle_.get(), "Binary", "Name", "HELP_XXX", "C:\\Stage\\HELP_XXX.cab"),
            platform::kErrorNoMoreItems);
  EXPECT_FALSE(exists("C:\\Stage\\HELP_XXX.cab"));
  // If the key were pasted into the query text, the quotes would turn it into a condition that
  // holds for every row. As plain data it matches none.
  EXPECT_EQ(ExtractBinaryToFile(handle_.get(), "Binary", "Name", "x' OR '1'='1", "C:\\Stage\\x.cab"),
            platform::kErrorNoMoreItems);
  EXPECT_EQ(ExtractBinaryToFile(handle_.get(), "Binary", "Name", "DUNE9XHK.exe", "C:\\NoFolder\\DUNE9XHK.exe"),
            platform::kErrorInvalidHandle);
  // The backquote is what delimits table names in installer SQL, so one inside the name can't form
  // a valid query.
  EXPECT_EQ(ExtractBinaryToFile(handle_.get(), "Bin`ary", "Name", "DUNE9XHK.exe", "C:\\Stage\\x"),
            platform::kErrorBadQuerySyntax);
  // Without a database (an action outside the immediate phase) it is a failure, not a success.
  open_session(platform::InstallPhase::Deferred);
  EXPECT_EQ(ExtractBinaryToFile(handle_.get(), "Binary", "Name", "DUNE9XHK.exe", "C:\\Stage\\DUNE9XHK.exe"),
            platform::kErrorFunctionFailed);
  EXPECT_FALSE(exists("C:\\Stage\\DUNE9XHK.exe"));
}

// The target name is already taken by a link to a system file. The row must end up in a regular
// file of that name, with the link's target unchanged.
TEST_F(BinaryExtractionTest, PlantedLinkIsReplacedNotWrittenThrough) {
  write("C:\\Windows\\System32\\victim.dll", "system");
  std::filesystem::create_symlink(host("C:\\Windows\\System32\\victim.dll"), host("C:\\Stage\\DUNE9XHK.exe"));
  EXPECT_EQ(ExtractBinaryToFile(handle_.get(), "Binary", "Name", "DUNE9XHK.exe", "C:\\Stage\\DUNE9XHK.exe"), 0u);
  EXPECT_EQ(bytes("C:\\Windows\\System32\\victim.dll"), (std::vector<std::uint8_t>{'s', 'y', 's', 't', 'e', 'm'}));
  EXPECT_FALSE(std::filesystem::is_symlink(host("C:\\Stage\\DUNE9XHK.exe")));
}

// "..\evil.dll" under C:\Stage would land at C:\evil.dll, which is why that path is checked.
// MRVDrvInstallX has a row but is listed only under [Win32], so its absence shows that only the
// [Win64] section was used.
TEST_F(BinaryExtractionTest, IniKeysAreTakenOnlyAsPlainFileNames) {
  write("C:\\Stage\\BinaryTablePaths.ini",
        "[Win64]\r\n"
        "DUNE9XHK.exe=<system>\\DUNE9XHK.exe,EXE,Service\r\n"
        "a'b.dll=<system>\\a'b.dll\r\n"
        "..\\evil.dll=<system>\\evil.dll\r\n"
        "..=x\r\n"
        "line without equals\r\n"
        "NotInTable.dll=x\r\n"
        "[Win32]\r\n"
        "MRVDrvInstallX=never\r\n");
  ExtractBinaryTablePathsFiles(handle_.get(), "C:\\Stage", "C:\\Stage\\BinaryTablePaths.ini");
  EXPECT_EQ(bytes("C:\\Stage\\DUNE9XHK.exe"), (std::vector<std::uint8_t>{'h', 'k'}));
  EXPECT_EQ(bytes("C:\\Stage\\a'b.dll"), (std::vector<std::uint8_t>{'q'}));  // a quote is only a character
  EXPECT_FALSE(exists("C:\\evil.dll"));
  EXPECT_FALSE(exists("C:\\Stage\\NotInTable.dll"));
  EXPECT_FALSE(exists("C:\\Stage\\MRVDrvInstallX"));
  EXPECT_NE(log().find("'..\\evil.dll' is no plain file name"), std::string::npos);
}

TEST_F(BinaryExtractionTest, OversizeSectionExtractsNothing) {
  std::string section = "[Win64]\r\nDUNE9XHK.exe=x\r\n";
  // With one terminator per line, the section comes to 2185 characters: 15 for the first entry and
  // 2170 for the fillers. The first entry alone would fit, so its missing file shows that a
  // section too long is dropped whole and not used in part.
  for (int i = 0; i < 120; ++i) section += "Filler" + std::to_string(i) + "=xxxxxxxx\r\n";  // well past 2045
  write("C:\\Stage\\BinaryTablePaths.ini", section);
  ExtractBinaryTablePathsFiles(handle_.get(), "C:\\Stage", "C:\\Stage\\BinaryTablePaths.ini");
  EXPECT_FALSE(exists("C:\\Stage\\DUNE9XHK.exe"));
}

}  // namespace
}  // namespace custom_actions
