// Session properties, modes, messages and records through the installer functions.
#include <gtest/gtest.h>

#include <string>

#include "platform/installer/msi_api.h"

namespace platform {
namespace {

// Holds a session and its handle for tests that call open(); a test that needs only records skips
// it, and the null handle_ then makes the reset in TearDown do nothing.
class MsiSessionTest : public ::testing::Test {
 protected:
  // The empty path means a session without a database. The phase is fixed when the session is
  // made, so each test chooses it here.
  void open(InstallPhase phase = InstallPhase::Immediate) {
    session_ = std::make_shared<InstallerSession>(std::filesystem::path(), phase);
    handle_.reset(open_session_handle(session_));
  }
  void TearDown() override {
    handle_.reset();
    EXPECT_EQ(open_msi_handle_count(), 0u) << "a handle leaked";
  }

  std::shared_ptr<InstallerSession> session_;
  ScopedMsiHandle handle_;
};

// Runs one value through shrinking buffers to pin down the result code, the reported length and
// what is left in the buffer.
TEST_F(MsiSessionTest, PropertyBufferRule) {
  open();
  session_->set_property("ShortName", "DUNE9X");
  struct Case {
    const char* name;
    std::uint32_t room;  // 0xFFFFFFFF: null buffer
    std::uint32_t result;
    std::uint32_t length;
    std::string text;
  };
  const Case cases[] = {
      {"ShortName", 64, 0, 6, "DUNE9X"},
      {"ShortName", 7, 0, 6, "DUNE9X"},       // exactly fits with its NUL
      {"ShortName", 6, 234, 6, "DUNE9"},      // one short: cut, ERROR_MORE_DATA
      {"ShortName", 1, 234, 6, ""},
      {"ShortName", 0, 234, 6, "unchanged"},  // measures only
      {"ShortName", 0xFFFFFFFF, 0, 6, "unchanged"},
      {"REMOVE", 0, 234, 0, "unchanged"},     // an empty property measured: 234 with length 0
      {"REMOVE", 8, 0, 0, ""},
      {"shortname", 64, 0, 0, ""},            // names are case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " room " + std::to_string(c.room));
    // Filled anew for each case, so finding "unchanged" afterwards proves that nothing was
    // written, not even a NUL.
    char buffer[64] = "unchanged";
    // A null buffer is passed with size 0 and succeeds, whereas a real buffer of size 0 gives 234;
    // both report the full length.
    std::uint32_t size = c.room == 0xFFFFFFFF ? 0 : c.room;
    EXPECT_EQ(MsiGetProperty(handle_.get(), c.name, c.room == 0xFFFFFFFF ? nullptr : buffer, &size), c.result);
    EXPECT_EQ(size, c.length);
    EXPECT_EQ(std::string(buffer), c.text);
  }
}

TEST_F(MsiSessionTest, CutNeverSplitsACharacter) {
  open();
  session_->set_property("Text", "ab\xC3\xA9");  // "abé": 4 bytes
  // The value needs 5 bytes with its NUL. Four leave room for three bytes of text, which would end
  // in the first half of the two-byte character, so the cut moves back to "ab"; size still reports
  // the full 4.
  char buffer[4];
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(MsiGetProperty(handle_.get(), "Text", buffer, &size), kErrorMoreData);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(buffer, "ab");
}

TEST_F(MsiSessionTest, SetPropertyAndBadArguments) {
  open();
  EXPECT_EQ(MsiSetProperty(handle_.get(), "SEL_INSTALL2", "1"), 0u);
  EXPECT_EQ(session_->property("SEL_INSTALL2"), "1");
  EXPECT_EQ(MsiSetProperty(handle_.get(), "SEL_INSTALL2", ""), 0u);
  // The empty value removed the entry itself rather than storing an empty text.
  EXPECT_TRUE(session_->properties().empty());
  EXPECT_EQ(MsiSetProperty(handle_.get(), nullptr, "1"), kErrorInvalidParameter);
  EXPECT_EQ(MsiSetProperty(handle_.get(), "", "1"), kErrorInvalidParameter);

  std::uint32_t size = 4;
  char buffer[4];
  EXPECT_EQ(MsiGetProperty(handle_.get(), nullptr, buffer, &size), kErrorInvalidParameter);
  EXPECT_EQ(MsiGetProperty(handle_.get(), "X", buffer, nullptr), kErrorInvalidParameter);

  ScopedMsiHandle record(MsiCreateRecord(1));
  // The three kinds of bad handle: null, an open handle of another kind, and a number the table
  // has not given out, since it counts up from 1.
  for (MsiHandle wrong : {kMsiNullHandle, record.get(), MsiHandle{0x7FFFFFF0}}) {
    EXPECT_EQ(MsiGetProperty(wrong, "X", buffer, &size), kErrorInvalidHandle);
    EXPECT_EQ(MsiSetProperty(wrong, "X", "1"), kErrorInvalidHandle);
    EXPECT_EQ(MsiSetMode(wrong, MsiRunMode::RebootAtEnd, true), kErrorInvalidHandle);
    EXPECT_EQ(MsiGetActiveDatabase(wrong), kMsiNullHandle);
  }
  // Unlike the null handle, which closes without error, an unknown number is refused.
  EXPECT_EQ(MsiCloseHandle(0x7FFFFFF0), kErrorInvalidHandle);
}

// The session object takes both properties from its host in any phase; the limits apply to what an
// action sees through the installer functions.
TEST_F(MsiSessionTest, DeferredActionsSeeOnlyTheirData) {
  open(InstallPhase::Deferred);
  session_->set_property("CustomActionData", "DUNE9X;DUNE7");
  session_->set_property("ShortName", "DUNE9X");
  char buffer[64];
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(MsiGetProperty(handle_.get(), "CustomActionData", buffer, &size), 0u);
  EXPECT_STREQ(buffer, "DUNE9X;DUNE7");
  // The call before left the length, 12, in size; the full room has to be given again.
  size = sizeof buffer;
  // A hidden property is not an error: it reads as empty with success, just like an unset one.
  EXPECT_EQ(MsiGetProperty(handle_.get(), "ShortName", buffer, &size), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(MsiSetProperty(handle_.get(), "ShortName", "X"), kErrorFunctionFailed);
  EXPECT_TRUE(MsiGetMode(handle_.get(), MsiRunMode::Scheduled));
  EXPECT_FALSE(MsiGetMode(handle_.get(), MsiRunMode::Rollback));
}

TEST_F(MsiSessionTest, OnlyRebootModesCanBeSet) {
  open();
  EXPECT_FALSE(session_->mode(MsiRunMode::RebootAtEnd));
  EXPECT_EQ(MsiSetMode(handle_.get(), MsiRunMode::RebootAtEnd, true), 0u);
  EXPECT_TRUE(session_->mode(MsiRunMode::RebootAtEnd));
  EXPECT_TRUE(MsiGetMode(handle_.get(), MsiRunMode::RebootAtEnd));
  // A refused mode must also stay as it was, which the next line checks.
  EXPECT_EQ(MsiSetMode(handle_.get(), MsiRunMode::Scheduled, true), kErrorAccessDenied);
  EXPECT_FALSE(MsiGetMode(handle_.get(), MsiRunMode::Scheduled));
}

TEST_F(MsiSessionTest, MessagesAreRecordedWithTheirFields) {
  open();
  ScopedMsiHandle record(MsiCreateRecord(2));
  ASSERT_NE(record.get(), kMsiNullHandle);
  EXPECT_EQ(MsiRecordGetFieldCount(record.get()), 2u);
  EXPECT_EQ(MsiRecordSetInteger(record.get(), 1, 2), 0u);
  EXPECT_EQ(MsiRecordSetInteger(record.get(), 2, 0), 0u);
  // The record has fields 0 to 2; setting a field past the count does not grow it.
  EXPECT_EQ(MsiRecordSetInteger(record.get(), 3, 0), kErrorInvalidParameter);
  EXPECT_EQ(MsiProcessMessage(handle_.get(), kInstallMessageCommonData, record.get()), 1);
  // Stands in for a host that answers otherwise; from here on, a recorded message returns 0
  // instead of the default 1.
  session_->set_message_answer(0);
  EXPECT_EQ(MsiProcessMessage(handle_.get(), kInstallMessageInfo, record.get()), 0);
  // A bad handle in either place gives -1, and nothing is recorded: the list below holds just the
  // two good calls.
  EXPECT_EQ(MsiProcessMessage(handle_.get(), kInstallMessageInfo, kMsiNullHandle), -1);
  EXPECT_EQ(MsiProcessMessage(record.get(), kInstallMessageInfo, record.get()), -1);

  auto messages = session_->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, kInstallMessageCommonData);
  // Field 0 comes first, empty because it was not set, then the integers as decimal text.
  EXPECT_EQ(messages[0].fields, (std::vector<std::string>{"", "2", "0"}));
}

// Needs no session: records exist on their own.
TEST_F(MsiSessionTest, RecordFields) {
  ScopedMsiHandle record(MsiCreateRecord(3));
  // One more than the limit of 65535 fields; no handle is made, so there is nothing to close.
  EXPECT_EQ(MsiCreateRecord(65536), kMsiNullHandle);
  EXPECT_TRUE(MsiRecordIsNull(record.get(), 1));
  EXPECT_EQ(MsiRecordSetString(record.get(), 1, "42"), 0u);
  EXPECT_EQ(MsiRecordSetString(record.get(), 2, "text"), 0u);
  // Text that is a number converts on reading; plain text and a field not yet set both give
  // kMsiNullInteger.
  EXPECT_EQ(MsiRecordGetInteger(record.get(), 1), 42);
  EXPECT_EQ(MsiRecordGetInteger(record.get(), 2), kMsiNullInteger);
  EXPECT_EQ(MsiRecordGetInteger(record.get(), 3), kMsiNullInteger);
  EXPECT_EQ(MsiRecordDataSize(record.get(), 2), 4u);
  EXPECT_EQ(MsiRecordSetInteger(record.get(), 3, -7), 0u);
  char buffer[8];
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(MsiRecordGetString(record.get(), 3, buffer, &size), 0u);
  EXPECT_STREQ(buffer, "-7");
  std::uint32_t read = 8;
  EXPECT_EQ(MsiRecordReadStream(record.get(), 2, buffer, &read), kErrorInvalidDataType);
  // A null text makes the field null again, which differs from a failed call.
  EXPECT_EQ(MsiRecordSetString(record.get(), 2, nullptr), 0u);
  EXPECT_TRUE(MsiRecordIsNull(record.get(), 2));
  // This function returns a count and no error code, so a bad handle is told by a value no record
  // can have.
  EXPECT_EQ(MsiRecordGetFieldCount(kMsiNullHandle), 0xFFFFFFFFu);
}

// Uses raw handles, because closing twice and using a closed number are the point here.
TEST_F(MsiSessionTest, ClosedHandleIsGoneForGood) {
  open();
  MsiHandle record = MsiCreateRecord(1);
  EXPECT_EQ(MsiCloseHandle(record), 0u);
  EXPECT_EQ(MsiCloseHandle(record), kErrorInvalidHandle);
  EXPECT_EQ(MsiRecordSetInteger(record, 1, 1), kErrorInvalidHandle);
  MsiHandle next = MsiCreateRecord(1);
  // The table's counter has moved past the closed number, so the old value does not name the new
  // record.
  EXPECT_NE(next, record);
  // No scoped owner here; without this call TearDown would count a leaked handle.
  MsiCloseHandle(next);
}

}  // namespace
}  // namespace platform
