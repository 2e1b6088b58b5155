// State files: their bytes, round trips through a session, the 508-byte limit, the reboot marker.
#include "install/custom_actions/toolbox/state_files.h"

#include <sys/stat.h>

#include "install/custom_actions/toolbox/cancel_button.h"
#include "install/custom_actions/toolbox/install_folders.h"
#include "install/custom_actions/toolbox/state_file_text.h"
#include "install/custom_actions/toolbox/tests/toolbox_fixture.h"

namespace custom_actions {
namespace {

// These tests go through the real folder and the fixture's session, so a save and the matching
// read meet only in the file between them.
class StateFilesTest : public testing::ToolboxTest {
 protected:
  void SetUp() override {
    ToolboxTest::SetUp();
    // GetTempInstallFolder only names the folder and creates nothing. PrepareTempInstallFolder
    // must follow, or the state files would have no folder to be written to.
    folder_ = GetTempInstallFolder().value();
    ASSERT_TRUE(PrepareTempInstallFolder(folder_));
  }
  std::string folder_;
};

TEST(StateFileTextTest, NumbersAndText) {
  struct Case {
    const char* text;
    std::uint32_t decimal;
  };
  // " 12x" skips the blank and stops at the "x", giving 12. "-1" wraps to 0xFFFFFFFF, and
  // "99999999999" reaches the same value by overflow.
  for (const Case& c : {Case{"7", 7}, Case{" 12x", 12}, Case{"", 0}, Case{"x1", 0}, Case{"+3", 3},
                        Case{"-1", 0xFFFFFFFFu}, Case{"99999999999", 0xFFFFFFFFu}}) {
    EXPECT_EQ(ParseDecimal(c.text), c.decimal) << c.text;
  }
  // "1F" lacks the prefix, "0X1F" has it in the wrong case and "0x" has no digits after it, so all
  // three give 0.
  for (const Case& c : {Case{"0x1F", 31}, Case{"0xf", 15}, Case{"1F", 0}, Case{"0X1F", 0}, Case{"0x", 0}, Case{"", 0}}) {
    EXPECT_EQ(ParseDrvcfg(c.text), c.decimal) << c.text;
  }
  EXPECT_EQ(DecodeStateText(EncodeStateText("DUNE9X_7")), "DUNE9X_7");
  EXPECT_EQ(DecodeStateText(std::vector<std::uint8_t>{'1', 0, '2'}), "1");       // lone last byte dropped
  EXPECT_EQ(DecodeStateText(std::vector<std::uint8_t>{'1', 0, 0, 0, '2', 0}), "1");  // ends at a zero character
  EXPECT_EQ(DecodeStateText(std::vector<std::uint8_t>{0x00, 0xD8, 'a', 0}), std::nullopt);  // lone surrogate
}

TEST_F(StateFilesTest, WiaOnlyRecordRoundTrip) {
  session_->set_property("DRVCFG", "0x7");
  session_->set_property("ShortName", "DUNE9X");
  SaveWIAOnlyProperty(folder_, handle_.get());
  const std::vector<std::uint8_t> expected = EncodeStateText("DUNE9X_7");
  EXPECT_EQ(bytes(folder_ + "\\DRVCFG.WO"), expected);  // UTF-16LE, no mark, no terminator
  std::string model;
  // Starts at a value the record doesn't hold, so the 7 below must come from the file.
  std::uint32_t number = 99;
  ASSERT_TRUE(ReadWIAOnlyProperty(model, number));
  EXPECT_EQ(model, "DUNE9X");
  EXPECT_EQ(number, 7u);
}

// The model is compared for refused records too, because it is handed out whenever the text
// contains a "_". "..\..\Evil_3" has a valid number and is refused for its model alone.
TEST_F(StateFilesTest, WiaOnlyRecordsRead) {
  struct Case {
    std::string text;
    bool accepted;
    std::string model;
  };
  const Case cases[] = {
      {"DUNE9X_7", true, "DUNE9X"},
      {"DUNE9X_16", false, "DUNE9X"},
      {"DUNE9X_31", false, "DUNE9X"},
      {"DUNE_9X_3", true, "DUNE_9X"},
      {"DUNE9X", false, ""},
      {"..\\..\\Evil_3", false, "..\\..\\Evil"},
      {std::string(253, 'M') + "_1", true, std::string(253, 'M')},  // 508 bytes: fits
      {std::string(254, 'M') + "_1", false, ""},                    // the number falls past 508 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    // The file is written directly and not through SaveWIAOnlyProperty, so the reader also meets
    // records that a session would not normally produce.
    const std::vector<std::uint8_t> encoded = EncodeStateText(c.text);
    write(folder_ + "\\DRVCFG.WO", std::string(encoded.begin(), encoded.end()));
    std::string model;
    std::uint32_t number = 0;
    EXPECT_EQ(ReadWIAOnlyProperty(model, number), c.accepted);
    EXPECT_EQ(model, c.model);
  }
}

TEST_F(StateFilesTest, NothingWrittenWhileRemoving) {
  session_->set_property("DRVCFG", "0x1F");
  session_->set_property("ShortName", "DUNE9X");
  session_->set_property("REMOVE", "ALL");
  SaveWIAOnlyProperty(folder_, handle_.get());
  EXPECT_FALSE(exists(folder_ + "\\DRVCFG.WO"));
  // The record is logged before REMOVE decides, so it appears in the log although no file was
  // written.
  EXPECT_NE(log().find("SaveWIAOnlyProperty:DUNE9X_31"), std::string::npos);
  // An empty property counts as unset, so this time the file is written. 0x1F is 31, above the
  // limit of 15: the read returns false but still hands out the number.
  session_->set_property("REMOVE", "");
  SaveWIAOnlyProperty(folder_, handle_.get());
  std::string model;
  std::uint32_t number = 0;
  EXPECT_FALSE(ReadWIAOnlyProperty(model, number));  // written, and refused on reading
  EXPECT_EQ(number, 31u);
}

TEST_F(StateFilesTest, KeepProfilesRule) {
  struct Case {
    const char* reinstall;
    const char* older;
    const char* upgrading;
    const char* reset;
    bool marker;
    std::uint32_t keep;
  };
  // Order matters: the marker file is never removed between cases, so the one case that needs it
  // must come last. The two "{OLD}" rows differ only in RESET_PROFILES, which turns 1 into 0.
  const Case cases[] = {
      {"", "", "", "", false, 0},         {"ALL", "", "", "", false, 1},
      {"", "{OLD}", "", "", false, 1},    {"", "{OLD}", "", "1", false, 0},
      {"", "", "{NEW}", "", false, 0},    {"", "", "{NEW}", "", true, 1},
  };
  EXPECT_EQ(ReadKeepProfiles(), 0u);  // no file yet
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reinstall) + "|" + c.older + "|" + c.upgrading + "|" + c.reset);
    session_->set_property("REINSTALL", c.reinstall);
    session_->set_property("OLDERVERSIONBEINGUPGRADED", c.older);
    session_->set_property("UPGRADINGPRODUCTCODE", c.upgrading);
    session_->set_property("RESET_PROFILES", c.reset);
    if (c.marker) write(folder_ + "\\JL4_KEEP_PROFILES.JL4", "");
    SaveKeepProfiles(folder_, handle_.get());
    EXPECT_EQ(ReadKeepProfiles(), c.keep);
  }
}

TEST_F(StateFilesTest, RebootMarker) {
  const std::string marker = GetRebootMarkerPath().value();
  // With no marker the answer is false, which is also the state after each read below, since
  // reading uses the marker up.
  EXPECT_FALSE(ReadRebootRequired());
  SaveRebootRequired(true);
  EXPECT_EQ(bytes(marker), (std::vector<std::uint8_t>{'1', 0}));
  EXPECT_TRUE(ReadRebootRequired());
  EXPECT_FALSE(exists(marker));
  // "1 " and "11" show that the text is compared whole and not parsed as a number. The empty text
  // gives an empty file, which must be deleted like the others.
  for (const char* text : {"2", "1 ", "", "11"}) {
    const std::vector<std::uint8_t> encoded = EncodeStateText(text);
    write(marker, std::string(encoded.begin(), encoded.end()));
    EXPECT_FALSE(ReadRebootRequired()) << text;
    EXPECT_FALSE(exists(marker)) << text;
  }
  // Clearing the flag must remove a marker that was set just before.
  SaveRebootRequired(true);
  SaveRebootRequired(false);
  EXPECT_FALSE(exists(marker));
}

// The marker's place is taken by a link to the hosts file. Saving must replace the link with a
// file of its own, so hosts keeps its text and the marker still reads back as "1".
TEST_F(StateFilesTest, PlantedMarkerLinkIsNotWrittenThrough) {
  const std::string marker = GetRebootMarkerPath().value();
  write("C:\\Windows\\System32\\drivers\\etc\\hosts", "127.0.0.1 localhost");
  std::filesystem::create_symlink(host("C:\\Windows\\System32\\drivers\\etc\\hosts"), host(marker));
  SaveRebootRequired(true);
  const std::string kept = "127.0.0.1 localhost";
  EXPECT_EQ(bytes("C:\\Windows\\System32\\drivers\\etc\\hosts"), std::vector<std::uint8_t>(kept.begin(), kept.end()));
  EXPECT_TRUE(ReadRebootRequired());
}

TEST_F(StateFilesTest, FolderOthersCanWriteIsNotUsed) {
  ::chmod(host(folder_).c_str(), 0777);
  // Mode 0777 lets group and others write, so the folder is refused. PrepareTempInstallFolder
  // refuses it too and doesn't tighten the mode, since something may already lie inside.
  // ReadKeepProfiles then falls back to 0.
  EXPECT_FALSE(GetTempInstallFolder());
  EXPECT_FALSE(PrepareTempInstallFolder(folder_));
  EXPECT_EQ(ReadKeepProfiles(), 0u);
  // This removes only an empty folder, which it still is because nothing was saved here. The link
  // put in its place is refused for being a link, whatever it points to.
  std::filesystem::remove(host(folder_));
  std::filesystem::create_directory_symlink(host("C:\\Log"), host(folder_));
  EXPECT_FALSE(GetTempInstallFolder());
}

TEST_F(StateFilesTest, CancelButtonMessage) {
  session_->set_message_answer(1);
  EXPECT_EQ(DisableCancelButton(handle_.get()), 1u);
  ASSERT_EQ(session_->messages().size(), 1u);
  EXPECT_EQ(session_->messages()[0].type, platform::kInstallMessageCommonData);
  // In a common-data message, the first field after the empty format field selects the Cancel
  // button with "2", and "0" in the next one turns it off. The session's answer of 1 comes back as
  // the result and appears in the log.
  EXPECT_EQ(session_->messages()[0].fields, (std::vector<std::string>{"", "2", "0"}));
  EXPECT_NE(log().find("DisableCancelButton END: 00000001"), std::string::npos);
}

}  // namespace
}  // namespace custom_actions
