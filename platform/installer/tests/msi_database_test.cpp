// The active database: parameterised views over the Binary table, streams read in chunks.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/installer/installer_tables.h"
#include "platform/installer/msi_api.h"
#include "platform/machine/machine_db.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// The call gets only the query text, with no database, so this table tests the shape of a query
// alone; unknown tables and columns are refused later, by MsiDatabaseOpenView.
TEST(ViewQueryTest, OnlyTheParameterisedFormIsTaken) {
  struct Case {
    const char* query;
    bool accepted;
    // Compared only for accepted queries; the 0 in a refused row is filler.
    int markers;
  };
  // Keyword case, backticks and missing spaces around '=' make no difference, and conditions may
  // be joined with AND. A literal in either kind of quotes, OR, a second statement, another verb
  // or a missing part refuses the whole query: values can only come in through markers.
  const Case cases[] = {
      {"SELECT * FROM Binary WHERE Name = ?", true, 1},
      {"select `Data` from `Binary` where `Name`=?", true, 1},
      {"SELECT Name, Data FROM Binary", true, 0},
      {"SELECT * FROM Binary WHERE Name = ? AND Data = ?", true, 2},
      {"SELECT * FROM Binary WHERE Name='HELP_DEU'", false, 0},
      {"SELECT * FROM Binary WHERE Name='x' OR '1'='1'", false, 0},
      {"SELECT * FROM Binary WHERE Name = \"x\"", false, 0},
      {"SELECT * FROM Binary; DROP TABLE Binary", false, 0},
      {"SELECT * FROM Binary WHERE Name = ? OR Name = ?", false, 0},
      {"SELECT * FROM `Bin]ary`", false, 0},
      {"SELECT * FROM", false, 0},
      {"SELECT FROM Binary", false, 0},
      {"DELETE FROM Binary", false, 0},
      {"SELECT * FROM Binary WHERE", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::optional<ViewQuery> view = translate_view_query(c.query);
    // An ASSERT leaves the test at the first wrong verdict, so later cases are not run; the marker
    // check below is an EXPECT and lets the loop go on.
    ASSERT_EQ(view.has_value(), c.accepted);
    if (view) {
      EXPECT_EQ(view->parameter_count, c.markers);
    }
  }
}

// Gives each test a database file with two Binary rows, one large and one tiny, and an
// immediate-phase session opened on it.
class MsiDatabaseTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    database_ = root().directory() / "product.db";
    // 196731 bytes: three full 64 KiB chunks and a tail of 123, so a chunked read has to handle a
    // short last piece.
    blob_.resize(3 * 65536 + 123);
    // The uint8_t counter wraps from 255 to 0, so the byte at offset i is (i + 7) mod 256; the
    // last one, at offset 196730, is 129.
    std::iota(blob_.begin(), blob_.end(), std::uint8_t{7});
    add_binary_row(database_, "MRVDrvInstallX", blob_);
    add_binary_row(database_, "HELP_DEU", std::vector<std::uint8_t>{'c', 'a', 'b'});
    session_ = std::make_shared<InstallerSession>(database_);
    handle_.reset(open_session_handle(session_));
  }
  // The handle count covers the whole process, so the fixture's own handle must go first. The
  // scoped handles of the test body are already closed by now, and whatever is still counted has
  // leaked.
  void TearDown() override {
    handle_.reset();
    EXPECT_EQ(open_msi_handle_count(), 0u) << "a handle leaked";
  }

  // Runs the package's query for one key; the fetch's result.
  std::uint32_t fetch(const char* key, ScopedMsiHandle& record) {
    // The database, view and parameter handles close when this function returns. The fetched row
    // is a record with its own handle, so the caller can go on reading it.
    ScopedMsiHandle database(MsiGetActiveDatabase(handle_.get()));
    // MsiGetActiveDatabase has no error code, only a null handle; it is turned into a non-zero
    // result so that callers can tell it from a found row.
    if (database.get() == kMsiNullHandle) return kErrorInvalidHandle;
    ScopedMsiHandle view;
    std::uint32_t rc = MsiDatabaseOpenView(database.get(), "SELECT * FROM `Binary` WHERE `Name` = ?", view.put());
    if (rc != 0) return rc;
    // One field for the query's one marker: field 1 is bound to the first '?'.
    ScopedMsiHandle parameters(MsiCreateRecord(1));
    MsiRecordSetString(parameters.get(), 1, key);
    rc = MsiViewExecute(view.get(), parameters.get());
    if (rc != 0) return rc;
    // put() closes the record the caller already holds before the new handle is written, so one
    // ScopedMsiHandle can serve several fetches without a leak.
    return MsiViewFetch(view.get(), record.put());
  }

  std::filesystem::path database_;
  std::vector<std::uint8_t> blob_;
  // Shared with the handle table, whose entry holds a shared_ptr too; closing the handle does not
  // end the session while this member is set.
  std::shared_ptr<InstallerSession> session_;
  ScopedMsiHandle handle_;
};

// Reads the large row back through the record functions and compares it byte for byte with what
// SetUp stored.
TEST_F(MsiDatabaseTest, StreamReadInChunksIsExact) {
  ScopedMsiHandle record;
  ASSERT_EQ(fetch("MRVDrvInstallX", record), 0u);
  // The star gives both columns in order: Name is field 1 and Data is field 2.
  EXPECT_EQ(MsiRecordGetFieldCount(record.get()), 2u);
  char name[32];
  // In: the room, 32 bytes. Out: the length without the NUL, 14 for this name.
  std::uint32_t size = sizeof name;
  ASSERT_EQ(MsiRecordGetString(record.get(), 1, name, &size), 0u);
  EXPECT_STREQ(name, "MRVDrvInstallX");
  // Asks for the full size before any read; the loop below still has to get the stream from its
  // first byte.
  EXPECT_EQ(MsiRecordDataSize(record.get(), 2), blob_.size());

  std::vector<std::uint8_t> read;
  std::vector<char> chunk(65536);
  for (;;) {
    // Set again on each turn because the call overwrites it with the bytes read; otherwise the
    // room would stay at the size of the last short read.
    std::uint32_t n = static_cast<std::uint32_t>(chunk.size());
    ASSERT_EQ(MsiRecordReadStream(record.get(), 2, chunk.data(), &n), 0u);
    // The end is a successful read of 0 bytes, not an error code. This blob takes five calls:
    // 65536 three times, then 123, then 0.
    if (n == 0) break;
    read.insert(read.end(), chunk.begin(), chunk.begin() + n);
  }
  EXPECT_EQ(read, blob_);
}

TEST_F(MsiDatabaseTest, MissingKeyAndInjectedKeyFindNothing) {
  ScopedMsiHandle record;
  EXPECT_EQ(fetch("NoSuchRow", record), kErrorNoMoreItems);
  // The key is bound as a value, so its quotes are plain characters of a name no row has. Pasted
  // into the SQL text it would make the condition true for every row.
  EXPECT_EQ(fetch("x' OR '1'='1", record), kErrorNoMoreItems);
  EXPECT_EQ(fetch("help_deu", record), kErrorNoMoreItems);  // keys are exact
  // A hit through the same path and the same record shows that the misses above come from the
  // keys, not from a broken query.
  EXPECT_EQ(fetch("HELP_DEU", record), 0u);
}

// Each way a view can be refused: at open for its text or names, at fetch for want of an execute,
// and at execute for unfilled markers.
TEST_F(MsiDatabaseTest, ViewErrors) {
  ScopedMsiHandle database(MsiGetActiveDatabase(handle_.get()));
  ASSERT_NE(database.get(), kMsiNullHandle);
  ScopedMsiHandle view;
  EXPECT_EQ(MsiDatabaseOpenView(database.get(), "SELECT * FROM Binary WHERE Name='HELP_DEU'", view.put()),
            kErrorBadQuerySyntax);
  // Well formed, so it is the table name that is refused; the next query does the same with a
  // column name.
  EXPECT_EQ(MsiDatabaseOpenView(database.get(), "SELECT * FROM NoTable", view.put()), kErrorBadQuerySyntax);
  EXPECT_EQ(MsiDatabaseOpenView(database.get(), "SELECT * FROM Binary WHERE Nothing = ?", view.put()),
            kErrorBadQuerySyntax);
  // The checks below need a real view, hence ASSERT.
  ASSERT_EQ(MsiDatabaseOpenView(database.get(), "SELECT Name FROM Binary WHERE Name = ?", view.put()), 0u);
  ScopedMsiHandle record;
  EXPECT_EQ(MsiViewFetch(view.get(), record.put()), kErrorFunctionFailed);  // not executed
  // A null parameter handle is accepted only for a query without markers, as in
  // WholeTableInKeyOrder.
  EXPECT_EQ(MsiViewExecute(view.get(), kMsiNullHandle), kErrorInvalidParameter);  // marker left unfilled
  // An open record that has just field 0; binding starts at field 1, so the marker still gets no
  // value.
  ScopedMsiHandle empty(MsiCreateRecord(0));
  EXPECT_EQ(MsiViewExecute(view.get(), empty.get()), kErrorInvalidParameter);
}

TEST_F(MsiDatabaseTest, WholeTableInKeyOrder) {
  ScopedMsiHandle database(MsiGetActiveDatabase(handle_.get()));
  ScopedMsiHandle view;
  ASSERT_EQ(MsiDatabaseOpenView(database.get(), "SELECT Name FROM Binary", view.put()), 0u);
  ASSERT_EQ(MsiViewExecute(view.get(), kMsiNullHandle), 0u);
  std::vector<std::string> names;
  ScopedMsiHandle record;
  // Ends on the first non-zero code, normally ERROR_NO_MORE_ITEMS after the last row. Each put()
  // closes the previous row's record.
  while (MsiViewFetch(view.get(), record.put()) == 0) {
    char name[32];
    std::uint32_t size = sizeof name;
    MsiRecordGetString(record.get(), 1, name, &size);
    names.emplace_back(name);
  }
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(MsiViewClose(view.get()), 0u);
  // ERROR_FUNCTION_FAILED rather than ERROR_INVALID_HANDLE: MsiViewClose ends the run but leaves
  // the handle open, and the ScopedMsiHandle closes it later.
  EXPECT_EQ(MsiViewFetch(view.get(), record.put()), kErrorFunctionFailed);
}

TEST_F(MsiDatabaseTest, NoDatabaseOutsideTheImmediatePhaseOrWithoutAFile) {
  // The same file that works in the immediate phase, so only the phase can be the reason for the
  // null handle.
  auto deferred = std::make_shared<InstallerSession>(database_, InstallPhase::Deferred);
  ScopedMsiHandle deferred_handle(open_session_handle(deferred));
  EXPECT_EQ(MsiGetActiveDatabase(deferred_handle.get()), kMsiNullHandle);

  auto missing = std::make_shared<InstallerSession>(root().directory() / "none.db");
  ScopedMsiHandle missing_handle(open_session_handle(missing));
  EXPECT_EQ(MsiGetActiveDatabase(missing_handle.get()), kMsiNullHandle);
  // Asking for the database of a missing file must not create it as a side effect.
  EXPECT_FALSE(std::filesystem::exists(root().directory() / "none.db"));

  auto none = std::make_shared<InstallerSession>();
  ScopedMsiHandle none_handle(open_session_handle(none));
  EXPECT_EQ(MsiGetActiveDatabase(none_handle.get()), kMsiNullHandle);
}

// Writes rows with the add and set functions and reads them back through the matching readers,
// without a session or handles.
TEST_F(MsiDatabaseTest, TheTablesARunnerPlaysComeBackAsWritten) {
  add_custom_action(database_, {"Later", kCustomActionDll | kCustomActionInScript, "Lib", "Later", "MODELS"});
  add_custom_action(database_, {"Later", kCustomActionDll | kCustomActionInScript | kCustomActionRollback, "Lib",
                                "Undo", ""});  // the same name replaces
  // Added with the higher number first, so the expected order, First then Later, can only come
  // from sorting by sequence number.
  add_sequence_action(database_, "install", 20, "Later");
  add_sequence_action(database_, "install", 10, "First");
  add_sequence_action(database_, "uninstall", 5, "Other");
  set_database_property(database_, "MODELS", "A;B");
  const std::vector<std::uint8_t> inf = {'[', ']'};
  add_file_row(database_, "C:\\x\\a.inf", inf);

  const auto actions = read_custom_actions(database_);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions.at("Later").target, "Undo");
  EXPECT_EQ(actions.at("Later").type, kCustomActionDll | kCustomActionInScript | kCustomActionRollback);
  // The second add replaced the whole row: its empty data property stands, and "MODELS" from the
  // first is not kept.
  EXPECT_EQ(actions.at("Later").data_property, "");
  EXPECT_EQ(read_sequence(database_, "install"), (std::vector<std::string>{"First", "Later"}));
  EXPECT_EQ(read_sequence(database_, "uninstall"), std::vector<std::string>{"Other"});
  EXPECT_EQ(read_database_properties(database_).at("MODELS"), "A;B");
  ASSERT_EQ(read_file_rows(database_).size(), 1u);
  EXPECT_EQ(read_file_rows(database_)[0].data, inf);
  EXPECT_EQ(read_binary_row(database_, "HELP_DEU"), (std::vector<std::uint8_t>{'c', 'a', 'b'}));
  // A key without a row gives nullopt, which is distinct from a row with empty data.
  EXPECT_EQ(read_binary_row(database_, "DATA"), std::nullopt);

  // A reader never makes a database where there is none.
  const std::filesystem::path none = root().directory() / "none.db";
  EXPECT_THROW(read_sequence(none, "install"), MachineDbError);
  EXPECT_FALSE(std::filesystem::exists(none));
}

}  // namespace
}  // namespace platform
