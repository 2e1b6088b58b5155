/*
 * Checks how a machine root is found, given an id, made and refused. The plain tests work on paths
 * and environment variables alone, while the fixture's tests build folder trees below its root:
 * whole machines, machines with a part removed, and trees with links or folders of another user.
 * Refusals are judged both by the exception and by the disk afterwards, since a refused call must
 * leave nothing behind. Where create_machine is refused, prepare is tried on the same path too,
 * because each has to stop by itself.
 */
#include "platform/machine/machine_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/machine/machine_creation.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

using testing::MachineRootTest;

TEST_F(MachineRootTest, CurrentFollowsEnvironmentAndPreparesFolders) {
  MachineRoot current = MachineRoot::current();
  // This holds because the fixture points DUNE9X_ROOT at its root; current() reads the variable
  // anew at each call.
  EXPECT_EQ(current.directory(), root().directory());
  EXPECT_TRUE(std::filesystem::is_directory(current.drive_c()));
  EXPECT_TRUE(std::filesystem::is_directory(current.run_dir()));
  struct stat info {};
  ASSERT_EQ(::stat(current.directory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & S_IWOTH, 0u) << "machine root must not be world-writable";
}

TEST(MachineRoot, IdIsStableAndDistinguishesRoots) {
  // Normalising keeps the trailing slash as an empty last component, and the constructor then
  // takes the parent path. Without that step the hash would cover one more character and give
  // another id.
  EXPECT_EQ(MachineRoot("/tmp/a/b").id(), MachineRoot("/tmp/a/b/").id());
  // The "." goes by lexical normalising, so none of these folders has to exist.
  EXPECT_EQ(MachineRoot("/tmp/a/./b").id(), MachineRoot("/tmp/a/b").id());
  EXPECT_NE(MachineRoot("/tmp/a/b").id(), MachineRoot("/tmp/a/c").id());
  // The hash is printed with leading zeros, so a small value still fills 16 digits.
  EXPECT_EQ(MachineRoot("/tmp/a/b").id().size(), 16u);
}

TEST(MachineRoot, RelativeEnvironmentValueIsRefused) {
  ::setenv(MachineRoot::kEnvironmentVariable, "relative/root", 1);
  // A failed EXPECT_THROW does not end the test, so the variable is unset again either way.
  EXPECT_THROW(MachineRoot::current(), std::runtime_error);
  ::unsetenv(MachineRoot::kEnvironmentVariable);
}

TEST(MachineRoot, UnsetEnvironmentGivesDefaultRoot) {
  ::unsetenv(MachineRoot::kEnvironmentVariable);
  // default_directory returns the path as put together, so it goes through MachineRoot to be
  // normalised like the other side.
  EXPECT_EQ(MachineRoot::current().directory(), MachineRoot(MachineRoot::default_directory()).directory());
}

TEST(MachineRoot, WithoutHomeTheHomeComesFromTheUserDatabase) {
  const char* home = std::getenv("HOME");
  // The values are copied because a pointer from getenv may no longer be good once the environment
  // changes. Afterwards the pointers only tell whether a variable was set.
  const std::string saved = home != nullptr ? home : "";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string saved_xdg = xdg != nullptr ? xdg : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  // XDG_DATA_HOME had to go as well: it is looked at first, and with it set the home folder would
  // never be asked for.
  const std::filesystem::path directory = MachineRoot::default_directory();
  if (home != nullptr) ::setenv("HOME", saved.c_str(), 1);
  if (xdg != nullptr) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  // Searching backwards from position 0 can match only at the start, so this tests for a "/tmp"
  // prefix.
  EXPECT_EQ(directory.string().rfind("/tmp", 0), std::string::npos) << directory;
  EXPECT_TRUE(directory.is_absolute()) << directory;
  EXPECT_EQ(directory.filename(), "machine");
}

// Only a set-up makes a machine; one removed while a program runs is never
// made again by it, its children or what it opens, and neither is a root
// no set-up made, nor one that lost its drive_c/ or database.
TEST_F(MachineRootTest, ARemovedRootIsNeverMadeAgainByAProgramThatUsedIt) {
  namespace fs = std::filesystem;
  const MachineRoot used(root().directory() / "used");
  create_machine(used);
  used.prepare();
  ASSERT_TRUE(fs::is_regular_file(used.machine_db()));
  fs::remove_all(used.directory());
  // Each entry must throw MachineRootError and leave the root absent. open_run_dir may make run/,
  // but it opens the root first without leave to make it, so a missing root stops it there.
  const std::pair<const char*, std::function<void()>> uses[] = {
      {"prepare", [&] { used.prepare(); }},
      {"open_run_dir", [&] { used.open_run_dir(); }},
      {"a child's prepare", [&] {
         const pid_t child = ::fork();
         // The child ends with 0 only when prepare refuses; if prepare returns, it falls through
         // to 1.
         if (child == 0) {
           try {
             used.prepare();
           } catch (const MachineRootError&) {
             ::_exit(0);
           }
           ::_exit(1);
         }
         int status = -1;
         ::waitpid(child, &status, 0);
         // The child's status becomes an exception again so that this entry fits the loop below.
         // The plain runtime_error is not a MachineRootError, so it fails the expectation there.
         if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the child made it");
         throw MachineRootError("refused in the child");
       }},
  };
  for (const auto& [name, use] : uses) {
    SCOPED_TRACE(name);
    EXPECT_THROW(use(), MachineRootError);
    EXPECT_FALSE(fs::exists(used.directory()));
  }
  // Unlike the root above, this one never existed, and prepare must tell so by its own check for a
  // missing root.
  const MachineRoot fresh(root().directory() / "fresh");
  try {
    fresh.prepare();
    ADD_FAILURE() << "a root no set-up made was prepared";
  } catch (const MachineRootError& error) {
    EXPECT_NE(std::string(error.what()).find(fresh.directory().string() + " does not exist"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(fs::exists(fresh.directory()));
  for (const char* lost : {"drive_c", "machine.db"}) {
    SCOPED_TRACE(lost);
    // Each lost part gets a machine of its own, such as lost/drive_c, and create_machine also
    // makes the missing "lost" folder above it.
    const MachineRoot machine(root().directory() / "lost" / lost);
    create_machine(machine);
    // remove_all takes both kinds of part, the folder drive_c and the plain file machine.db.
    fs::remove_all(machine.directory() / lost);
    try {
      machine.prepare();
      ADD_FAILURE() << "prepared";
    } catch (const MachineRootError& error) {
      EXPECT_NE(std::string(error.what()).find(machine.directory().string() + " has no " + lost), std::string::npos)
          << error.what();
    }
    EXPECT_FALSE(fs::exists(machine.directory() / lost));
  }
}

// A root, or its run/ or drive_c/, that is a link or another user's is
// refused with a message, and nothing is made or changed through it.
TEST_F(MachineRootTest, LinksAndOtherUsersFoldersAreRefused) {
  namespace fs = std::filesystem;
  const fs::path base = root().directory() / "cases";
  // One way to spoil a root: make builds the tree at the given root, with elsewhere as the target
  // for links, and told is the text that the refusal must contain.
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& elsewhere)> make;
    const char* told;
  };
  const Case cases[] = {
      {"the root a link", [](const fs::path& r, const fs::path& e) { fs::create_directory_symlink(e, r); }, "is a link"},
      {"run a link",
       [](const fs::path& r, const fs::path& e) {
         fs::create_directories(r);
         fs::create_directory_symlink(e, r / "run");
       },
       "is a link"},
      {"drive_c a link",
       [](const fs::path& r, const fs::path& e) {
         fs::create_directories(r);
         fs::create_directory_symlink(e, r / "drive_c");
       },
       "is a link"},
      {"run a file",
       [](const fs::path& r, const fs::path&) {
         fs::create_directories(r);
         std::ofstream(r / "run") << "x";
       },
       "is no folder"},
      {"the root another user's",
       [](const fs::path& r, const fs::path&) {
         fs::create_directories(r);
         // The test runs as the superuser, whom permissions do not keep out, so the refusal has to
         // come from comparing owners. A failing ASSERT_EQ leaves only this lambda.
         ASSERT_EQ(::chown(r.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
       },
       "belongs to user"},
      {"drive_c another user's",
       [](const fs::path& r, const fs::path&) {
         // The root stays this user's own, so it passes its check and the refusal falls on the
         // inner folder.
         fs::create_directories(r / "drive_c");
         ASSERT_EQ(::chown((r / "drive_c").c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
       },
       "belongs to user"},
      {"the root open to its group",
       [](const fs::path& r, const fs::path&) {
         // The mode is set by a separate chmod because the umask would trim the one given at
         // creation.
         fs::create_directories(r);
         ::chmod(r.c_str(), 0770);
       },
       "is writable by other users (mode 0770): refused"},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give a folder to another user";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path case_root = base / std::to_string(n) / "machine";
    // The increment comes with the second path, so both share a number: cases/0/machine and
    // cases/0/elsewhere, then cases/1 and so on.
    const fs::path elsewhere = base / std::to_string(n++) / "elsewhere";
    // This also makes the numbered folder above, in which the first case places its link.
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    c.make(case_root, elsewhere);
    try {
      create_machine(MachineRoot(case_root));
      ADD_FAILURE() << "made";
    } catch (const MachineRootError& error) {
      EXPECT_NE(std::string(error.what()).find(c.told), std::string::npos) << error.what();
    }
    // Only the type is checked: where the root itself is accepted, prepare already stops because
    // create_machine never got as far as machine.db.
    EXPECT_THROW(MachineRoot(case_root).prepare(), MachineRootError);
    // A link that was followed would have left run or drive_c in its target.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "something was made through the link";
    struct stat st{};
    ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "its mode was changed through the link";
  }
}

// The folders above a root are walked by the link rule: the user's own
// link on the way is followed (a root kept on another disk), another
// user's link in a folder others can write is refused, naming it, and
// nothing is made through it.
TEST_F(MachineRootTest, AFolderAboveTheRootIsALinkOnlyWhereTheLinkRuleFollowsIt) {
  namespace fs = std::filesystem;
  const fs::path base = root().directory() / "above";
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "mine");
  // Paths are normalised as text, so "mine" stays in the root's path and is met as a link on each
  // walk.
  const MachineRoot own(base / "mine" / "machine");
  create_machine(own);
  EXPECT_NO_THROW(own.prepare());
  // Finding the database under the real folder proves that the link was followed and not replaced
  // by a folder.
  EXPECT_TRUE(fs::is_regular_file(base / "real" / "machine" / "machine.db"));

  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give a link to another user";
  fs::create_directories(base / "shared");
  fs::create_directories(base / "elsewhere");
  ::chmod((base / "shared").c_str(), 0777);
  fs::create_directory_symlink(base / "elsewhere", base / "shared" / "hop");
  // lchown changes the link itself; chown would follow it and give away the folder it points to.
  ASSERT_EQ(::lchown((base / "shared" / "hop").c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
  // The link stands in the middle of the path, so the walk to the root's parent refuses it, before
  // the root's own check.
  const MachineRoot planted(base / "shared" / "hop" / "machine");
  try {
    create_machine(planted);
    ADD_FAILURE() << "made";
  } catch (const MachineRootError& error) {
    EXPECT_NE(std::string(error.what()).find((base / "shared" / "hop").string() + " is a link of user "),
              std::string::npos)
        << error.what();
  }
  EXPECT_THROW(planted.prepare(), MachineRootError);
  // create_machine walks with leave to make folders, so following the link would have left
  // "machine" here.
  EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
}

}  // namespace
}  // namespace platform
