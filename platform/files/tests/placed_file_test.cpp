// The one writer of files put in place: whatever stands at the staged name
// or at the file's own name (a file a killed writer left, a hard or symbolic
// link to another file, a pipe, a folder, a live writer's file), no other file
// changes, and the name holds the new bytes as a file of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/placed_file.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class PlacedFileTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    folder_ = root().directory() / "place";
    other_ = root().directory() / "other";
    fs::create_directories(folder_);
    fs::create_directories(other_);
    Write(other_ / "kept", "another file");
  }
  fs::path Target() const { return folder_ / "file.bin"; }
  // A staged name of the file as a killed writer would have left it.
  fs::path Staged() const { return folder_ / "file.bin.0123456789abcdef.dune9x-new"; }
  // The names in the folder beside the file's own.
  std::vector<std::string> Beside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path() != Target()) names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // The other file as it was, and nothing new beside it.
  void ExpectOtherUnchanged(const std::string& what) const {
    EXPECT_EQ(Read(other_ / "kept"), "another file") << what;
    EXPECT_EQ(std::distance(fs::directory_iterator(other_), fs::directory_iterator()), 1) << what;
  }

  fs::path folder_;
  fs::path other_;
};

TEST_F(PlacedFileTest, WhatStandsAtEitherNameIsReplacedAsANameOnly) {
  struct AtName {
    const char* what;
    std::function<void(const fs::path&, const fs::path&)> plant;  // (name, another file)
  };
  const std::vector<AtName> staged = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a file a killed writer left", [](const fs::path& name, const fs::path&) { Write(name, "half"); }},
      {"a hard link", [](const fs::path& name, const fs::path& other) { fs::create_hard_link(other, name); }},
      {"a symbolic link", [](const fs::path& name, const fs::path& other) { fs::create_symlink(other, name); }},
      {"a link to a missing file",
       [](const fs::path& name, const fs::path& other) { fs::create_symlink(other.parent_path() / "new", name); }},
      {"a pipe", [](const fs::path& name, const fs::path&) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }},
  };
  const std::vector<AtName> target = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"the earlier file", [](const fs::path& name, const fs::path&) { Write(name, "earlier"); }},
      {"a hard link", [](const fs::path& name, const fs::path& other) { fs::create_hard_link(other, name); }},
      {"a symbolic link", [](const fs::path& name, const fs::path& other) { fs::create_symlink(other, name); }},
  };
  const std::string bytes(100000, 'x');
  for (const AtName& at_staged : staged) {
    for (const AtName& at_target : target) {
      const std::string what = std::string("staged: ") + at_staged.what + ", target: " + at_target.what;
      fs::remove_all(folder_);
      fs::create_directories(folder_);
      at_staged.plant(Staged(), other_ / "kept");
      at_target.plant(Target(), other_ / "kept");
      EXPECT_FALSE(place_file(Target(), Bytes(bytes), 0640)) << what;
      ExpectOtherUnchanged(what);
      struct stat info;
      ASSERT_EQ(::lstat(Target().c_str(), &info), 0) << what;
      EXPECT_TRUE(S_ISREG(info.st_mode)) << what;
      EXPECT_EQ(info.st_nlink, 1u) << what;
      EXPECT_EQ(info.st_mode & 0777 & ~0640u, 0u) << what;
      EXPECT_EQ(Read(Target()), bytes) << what;
      EXPECT_EQ(Beside(), std::vector<std::string>{}) << what;
    }
  }
}

// A live writer's staged file is its own: a second writer leaves it alone,
// and each puts its whole file in place. A folder at a staged name stays.
TEST_F(PlacedFileTest, AStagedFileALiveWriterHoldsIsLeftToIt) {
  fs::create_directory(Staged());
  std::error_code error;
  const UniqueFd folder = open_folder_for_placing(folder_, error);
  ASSERT_FALSE(error);
  StagedFile first = StagedFile::begin(folder.get(), "file.bin", 0640, error);
  ASSERT_FALSE(error);
  ASSERT_FALSE(first.write(Bytes("first")));
  EXPECT_FALSE(place_file(Target(), Bytes("second"), 0640));
  EXPECT_EQ(Read(Target()), "second");
  EXPECT_EQ(Beside().size(), 2u);  // the folder and the first writer's file
  EXPECT_FALSE(first.put_in_place());
  EXPECT_EQ(Read(Target()), "first");
  EXPECT_EQ(Beside(), std::vector<std::string>{Staged().filename().string()});
  EXPECT_TRUE(fs::is_directory(Staged()));
}

// One that gives up leaves nothing beside the file, which stays as it was.
TEST_F(PlacedFileTest, AFileNotPutInPlaceGoes) {
  Write(Target(), "earlier");
  std::error_code error;
  const UniqueFd folder = open_folder_for_placing(folder_, error);
  ASSERT_FALSE(error);
  {
    StagedFile file = StagedFile::begin(folder.get(), "file.bin", 0640, error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(file.write(Bytes("half")));
  }
  EXPECT_EQ(Read(Target()), "earlier");
  EXPECT_EQ(Beside(), std::vector<std::string>{});
}

TEST_F(PlacedFileTest, AFolderThatIsALinkIsRefused) {
  fs::create_directory_symlink(other_, root().directory() / "link");
  EXPECT_EQ(place_file(root().directory() / "link" / "kept", Bytes("new"), 0640),
            std::errc::too_many_symbolic_link_levels);
  ExpectOtherUnchanged("a link for the folder");
}

TEST_F(PlacedFileTest, ACopyKeepsTheSourcesBytesAndMode) {
  const fs::path program = other_ / "program";
  Write(program, std::string(300000, 'p'));
  fs::permissions(program, fs::perms(0750));
  ASSERT_FALSE(place_copy_of(program, Target()));
  EXPECT_EQ(Read(Target()), Read(program));
  EXPECT_EQ(fs::status(Target()).permissions(), fs::perms(0750));
}

}  // namespace
}  // namespace platform
