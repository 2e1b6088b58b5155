/*
 * Runs the machine database against real files and real processes, checking who may open it, how
 * statements and transactions behave, and what several processes see when they use it at once. The
 * tests start from the root their fixture supplies; those about modes, ownership and first
 * creation make a further machine in a folder below it. Connections live in inner scopes wherever
 * a later step needs them closed. Forked children report through their exit status alone, and the
 * parent collects it before it counts rows.
 */
#include "platform/machine/machine_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine_creation.h"
#include "platform/machine/machine_root.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

class MachineDbTest : public testing::MachineRootTest {};

// A root, its folders and its database are the owner's alone: made so, and
// made so again where an older machine granted its group more (0750 inner
// folders among it).
TEST_F(MachineDbTest, ARootAndItsDatabaseAreTheOwnersAlone) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    mode_t root_before;  // 0: no root yet
    mode_t db_before;    // 0: no database yet
  } cases[] = {
      {"a new root", 0, 0},
      {"a root an older machine opened to its group", 0750, 0644},
  };
  // A path that cannot be looked at yields 07777, which matches neither 0700 nor 0600, so a
  // missing file fails the checks below instead of passing unnoticed.
  auto mode_of = [](const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MachineRoot machine(root().directory() / c.name);
    create_machine(machine);
    // The modes are loosened after create_machine, so opening the database is what has to tighten
    // them again.
    if (c.root_before != 0) {
      for (const fs::path& folder : {machine.directory(), machine.run_dir(), machine.drive_c()}) {
        ::chmod(folder.c_str(), c.root_before);
      }
      // The result of chmod is ignored: a side file that does not exist at this moment is simply
      // passed over.
      for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((machine.machine_db().string() + suffix).c_str(), c.db_before);
    }
    {
      MachineDb db(machine);
      db.exec("CREATE TABLE IF NOT EXISTS t (v INTEGER)");
      // The write makes SQLite create its -wal and -shm files. The modes are read while db is
      // still open, because closing the last connection normally deletes both.
      db.exec("INSERT INTO t VALUES (1)");
      EXPECT_EQ(mode_of(machine.directory()), 0700u);
      EXPECT_EQ(mode_of(machine.run_dir()), 0700u);
      EXPECT_EQ(mode_of(machine.drive_c()), 0700u);
      for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(mode_of(machine.machine_db().string() + suffix), 0600u) << "machine.db" << suffix;
      }
    }
  }
}

// A root its owner opened to other users (its group among them, as an older
// README told), or a database file another user put in it, is refused:
// what they planted is never read as the machine's state.
TEST_F(MachineDbTest, ARootOthersMayWriteOrAPlantedDatabaseFileIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give a file to another user";
  namespace fs = std::filesystem;
  const MachineRoot machine(root().directory() / "opened");
  create_machine(machine);
  // One writable bit is enough for a refusal: 0770 & 0022 leaves 0020 (group) and 0707 & 0022
  // leaves 0002 (others).
  for (const mode_t mode : {0770, 0707}) {
    ASSERT_EQ(::chmod(machine.directory().c_str(), mode), 0);
    try {
      MachineDb db(machine);
      ADD_FAILURE() << "opened";
    } catch (const MachineRootError& error) {
      EXPECT_NE(std::string(error.what()).find(machine.directory().string() + " is writable by other users"),
                std::string::npos)
          << error.what();
    }
  }
  // With the mode left at 0707 the folder check would refuse first, with a MachineRootError that
  // the handler below does not catch.
  ASSERT_EQ(::chmod(machine.directory().c_str(), 0700), 0);
  const std::string wal = machine.machine_db().string() + "-wal";
  // Any log left from the set-up goes first; remove is content when there is none.
  fs::remove(wal);
  std::ofstream(wal) << "planted";
  // A group of -1 leaves the group as it is. The user number needs no entry in the user database,
  // since chown takes any number from the superuser.
  ASSERT_EQ(::chown(wal.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
  try {
    MachineDb db(machine);
    ADD_FAILURE() << "opened";
  } catch (const MachineDbError& error) {
    EXPECT_NE(std::string(error.what()).find(wal + " is not this user's own file: refused"), std::string::npos)
        << error.what();
  }
}

TEST_F(MachineDbTest, TransactionRollsBackUnlessCommitted) {
  MachineDb db(root());
  db.exec("CREATE TABLE t (v INTEGER)");
  {
    // This transaction ends without commit, so its destructor rolls the row back. The statement is
    // a temporary, finalised at the end of its own line and thus before the rollback.
    DbTransaction tx(db);
    db.prepare("INSERT INTO t VALUES (?)").bind(1, std::int64_t{1}).step();
  }
  {
    DbTransaction tx(db);
    db.prepare("INSERT INTO t VALUES (?)").bind(1, std::int64_t{2}).step();
    tx.commit();
  }
  // Joining the values shows which row survived, where a count would not: "2" is right, "1,2"
  // would mean that the first insert stayed.
  auto count = db.prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_text(0), "2");
}

TEST_F(MachineDbTest, BlobsKeepEmptyDistinctFromNull) {
  MachineDb db(root());
  db.exec("CREATE TABLE t (v BLOB)");
  // An empty span has a null data pointer, and sqlite3_bind_blob stores NULL for a null pointer,
  // so bind_blob must treat this case apart.
  db.prepare("INSERT INTO t VALUES (?)").bind_blob(1, {}).step();
  db.prepare("INSERT INTO t VALUES (?)").bind_null(1).step();
  // Ordering by rowid returns the rows as inserted, the empty blob first. The length of NULL is
  // itself NULL, so the second row is judged by its first column alone.
  auto rows = db.prepare("SELECT v IS NULL, length(v) FROM t ORDER BY rowid");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_int(0), 0);
  EXPECT_EQ(rows.column_int(1), 0);
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_int(0), 1);
}

TEST_F(MachineDbTest, BadSqlIsAClearError) {
  MachineDb db(root());
  EXPECT_THROW(db.exec("NOT SQL"), MachineDbError);
  // SQLite resolves table names while compiling, so the error comes from prepare, before any step.
  EXPECT_THROW(db.prepare("SELECT * FROM missing_table"), MachineDbError);
}

TEST_F(MachineDbTest, ConcurrentProcessesLoseNoWrites) {
  {
    // The connection is closed before the forks: a SQLite connection must not be carried into a
    // child process.
    MachineDb db(root());
    db.exec("CREATE TABLE t (writer INTEGER, n INTEGER)");
  }
  constexpr int kWriters = 4;
  constexpr int kRows = 50;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      // Nothing may escape the child: an exception leaving this block would run on into the test
      // framework and the parent's clean-up. The child therefore turns it into status 1 and leaves
      // through _exit.
      try {
        MachineDb db(root());
        for (int n = 0; n < kRows; ++n) {
          // One transaction for each row makes the four writers compete for the write lock 200
          // times in all, not once each.
          DbTransaction tx(db);
          db.prepare("INSERT INTO t VALUES (?, ?)").bind(1, std::int64_t{w}).bind(2, std::int64_t{n}).step();
          tx.commit();
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  MachineDb db(root());
  auto count = db.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count.step());
  // 4 writers with 50 rows each must give 200; a smaller count means a write was lost although its
  // commit returned.
  EXPECT_EQ(count.column_int(0), kWriters * kRows);
}

// A database a fault emptied is a damaged machine: said as such, and left
// as it is, never made again as a new machine's.
TEST_F(MachineDbTest, AnEmptiedDatabaseIsADamagedMachineNotANewOne) {
  {
    MachineDb db(root());
    db.exec("CREATE TABLE t (v INTEGER)");
  }
  // To SQLite a file of zero bytes is a valid empty database, so an open without a check of its
  // own would succeed here.
  std::filesystem::resize_file(root().machine_db(), 0);
  // The side files go as well, so that no pages remain from which the table could be recovered.
  for (const auto& side : {"-wal", "-shm"}) std::filesystem::remove(root().machine_db().string() + side);
  try {
    MachineDb db(root());
    ADD_FAILURE() << "opened";
  } catch (const MachineDbError& error) {
    EXPECT_NE(std::string(error.what()).find("is damaged"), std::string::npos) << error.what();
  }
  // Even the switch to WAL mode would write a header page, so a size of 0 shows that the refusal
  // came before it.
  EXPECT_EQ(std::filesystem::file_size(root().machine_db()), 0u) << "nothing was made in its place";
}

// Set-ups that make one new machine together, and its programs, all find
// one database, never an empty one.
TEST_F(MachineDbTest, ProgramsStartingTogetherOnANewMachineShareOneDatabase) {
  constexpr int kOpeners = 8;
  // This only computes a path; the folder appears when the first child calls create_machine.
  const MachineRoot machine(root().directory() / "new");
  std::vector<pid_t> children;
  for (int i = 0; i < kOpeners; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        // All eight children call this, so it must also succeed where another child is making the
        // machine or has finished it.
        create_machine(machine);
        MachineDb db(machine);
        db.exec("CREATE TABLE IF NOT EXISTS t (v INTEGER)");
        db.prepare("INSERT INTO t VALUES (?)").bind(1, std::int64_t{i}).step();
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  MachineDb db(machine);
  auto count = db.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count.step());
  // Had one child's database been replaced by another's, the rows written to the first would be
  // missing from the eight.
  EXPECT_EQ(count.column_int(0), kOpeners);
  // Looked at only after every child has ended, so a name still in use cannot be taken for a
  // leftover.
  for (const auto& entry : std::filesystem::directory_iterator(machine.directory())) {
    EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace platform
