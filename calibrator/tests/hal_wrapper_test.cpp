// The wrapper against a HAL that records its calls.
#include <gtest/gtest.h>

#include "calibrator/hal_wrapper.h"
#include "calibrator/tests/wrapper_fixture.h"

namespace calibrator {
namespace {

using testing::FakeHalAnswer;
using testing::kSymbolic;

// Runs CHALWrapper through its life against a scripted HAL and compares both its fields and the
// recorded calls. A test first sets the answer for each control code in m_Script, then calls
// Initialize, StartOperation and GetOperationStatus in that order as far as it needs them.
// Initialize connects, locks the scanner and asks for its languages; UnInitialize or the
// destructor undoes the steps that succeeded, in reverse. Answers and recorded calls belong to the
// fixture, so tests that use several wrappers must clear or replace them in between.
class HalWrapper : public testing::WrapperFixture {};

TEST_F(HalWrapper, CalibrationCallOrder) {
  AddDevice("0000", "Duneskipper 9X");
  // The language element sits one level below the root's child here, while a later test puts it
  // directly under the root; the wrapper has to find it at this depth as well.
  m_Script->Answer(hal::MRVHAL_CC_GET_SUPPORTED, {platform::S_OK, "<S><L><SupportedLanguages>EFG</SupportedLanguages></L></S>", {}});
  m_Script->Answer(hal::MRVHAL_CC_START_CALIBRATION,
                   {platform::S_OK, "<R><CancelAbility>On</CancelAbility><StatusText>Started</StatusText></R>", {}});
  // The third member of an answer is the number handed back through the status pointer, so this
  // poll gives status 4, while the progress of 40 comes from the XML.
  m_Script->Answer(hal::MRVHAL_CC_GET_CALIBRATION_STATUS,
                   {platform::S_OK, "<R><StatusText>Working</StatusText><Progress>40</Progress></R>", 4u});
  CHALWrapper wrapper(false);
  ASSERT_EQ(wrapper.Initialize(kSymbolic), platform::S_OK) << wrapper.m_strErrorText.toStdString();
  EXPECT_EQ(wrapper.m_strFriendlyName, "Duneskipper 9X");
  EXPECT_EQ(wrapper.m_strSupportedLanguages, "EFG");
  EXPECT_NE(wrapper.m_pModuleBase, nullptr);
  ASSERT_EQ(wrapper.StartOperation(), platform::S_OK);
  EXPECT_TRUE(wrapper.m_bRunning);
  EXPECT_TRUE(wrapper.m_bCancelAbility);
  std::uint32_t status = 0;
  ASSERT_EQ(wrapper.GetOperationStatus(false, &status), platform::S_OK);
  EXPECT_EQ(status, 4u);
  EXPECT_EQ(wrapper.m_nProgress, 40);
  // The flag travels to the HAL as the input value of the status control: the first poll sends 0
  // and this one sends 1, as checked on calls 4 and 5 below.
  ASSERT_EQ(wrapper.GetOperationStatus(true, &status), platform::S_OK);
  wrapper.UnInitialize();
  // A second call must do nothing; the list below holds one unlock and one closing 15.
  wrapper.UnInitialize();
  // 14 connects, 6 asks for the languages, 23 starts the calibration, 24 polls it, and 15 ends the
  // connection. The unlock has to come before 15, mirroring the lock that followed 14.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"14", "LockScanner", "6", "23", "24", "24", "UnlockScanner", "15"}));
  const auto calls = m_Script->Calls();
  EXPECT_EQ(calls[0].xmlIn, "<HAL_CLSID>\r\n\t{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}\r\n</HAL_CLSID>");
  EXPECT_EQ(calls[1].timeout, 250u);  // a held scanner is said busy at once
  EXPECT_EQ(calls[4].bufIn, 0u);
  EXPECT_EQ(calls[5].bufIn, 1u);
  EXPECT_EQ(wrapper.m_pModuleBase, nullptr);
}

TEST_F(HalWrapper, CleaningUsesItsOwnCodesAndOnlyOffDisablesCancel) {
  AddDevice("0000", "Duneskipper 9X");
  // The comparison is case-sensitive: "off" leaves cancelling enabled and only "Off" disables it.
  for (const char* ability : {"off", "Off"}) {
    SCOPED_TRACE(ability);
    // The wrapper of the previous pass adds its calls to the record up to its destruction, so the
    // record is emptied to keep the positions used below valid.
    m_Script->ClearCalls();
    m_Script->Answer(hal::MRVHAL_CC_START_CLEANING,
                     {platform::S_OK, std::string("<R><CancelAbility>") + ability + "</CancelAbility></R>", {}});
    CHALWrapper wrapper(true);
    ASSERT_EQ(wrapper.Initialize(kSymbolic), platform::S_OK);
    ASSERT_EQ(wrapper.StartOperation(), platform::S_OK);
    EXPECT_EQ(wrapper.m_bCancelAbility, std::string(ability) != "Off");
    std::uint32_t status = 99;
    EXPECT_EQ(wrapper.GetOperationStatus(false, &status), platform::S_OK);
    // Control codes leave out the lock, so connect is 0, the languages query 1, the start 2 and
    // the poll 3. They are read while the wrapper is alive, before its cleanup adds more.
    const auto codes = m_Script->ControlCodes();
    EXPECT_EQ(codes[2], hal::MRVHAL_CC_START_CLEANING);
    EXPECT_EQ(codes[3], hal::MRVHAL_CC_GET_CLEANING_STATUS);
  }
}

TEST_F(HalWrapper, InitializeFailures) {
  // The first two devices share the default symbolic name, and the third is found only as
  // "other-name".
  AddDevice("0000", "First");
  AddDevice("0001", "Second");
  AddDevice("0002", "No vendor", "other-name", "Vendor");
  {
    CHALWrapper wrapper(false);
    EXPECT_EQ(wrapper.Initialize("no-such-scanner"), platform::E_FAIL);
    EXPECT_EQ(wrapper.m_strErrorText, QStringLiteral("Scanner could not be found in the registry"));
    // An unknown name fails at the registry lookup, before the HAL is called at all.
    EXPECT_TRUE(m_Script->Calls().empty());
  }
  {
    CHALWrapper wrapper(false);
    ASSERT_EQ(wrapper.Initialize(kSymbolic), platform::S_OK);
    // When two devices have the same symbolic name, the first one registered is taken.
    EXPECT_EQ(wrapper.m_strFriendlyName, "First");
  }
  // Drops the calls of the successful wrapper above, cleanup included, so the final list shows
  // just the wrapper whose plug-in is missing.
  m_Script->ClearCalls();
  {
    CHALWrapper wrapper(false);
    EXPECT_EQ(wrapper.Initialize("other-name"), platform::E_FAIL);
    EXPECT_EQ(wrapper.m_strErrorText, QStringLiteral("ScannerModule does not exist"));
    EXPECT_EQ(wrapper.m_strModulePath, "");
  }
  // Connected and locked before the plug-in was missed; undone at the end.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"14", "LockScanner", "6", "UnlockScanner", "15"}));
}

TEST_F(HalWrapper, ABusyScannerReleasesTheHal) {
  AddDevice("0000", "Duneskipper 9X");
  m_Script->SetLockResult(hal::kHalBusy);
  CHALWrapper wrapper(false);
  EXPECT_EQ(wrapper.Initialize(kSymbolic), hal::kHalBusy);
  // A busy lock leaves no error text, unlike a refused connect; the result code alone tells the
  // caller what happened.
  EXPECT_TRUE(wrapper.m_strErrorText.isEmpty());
  wrapper.UnInitialize();
  // The lock was never obtained, so there is no UnlockScanner, but the connection was made and
  // still has to be ended with 15.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"14", "LockScanner", "15"}));
}

TEST_F(HalWrapper, RefusedConnectAndFailedLanguagesQuery) {
  AddDevice("0000", "Duneskipper 9X");
  m_Script->Answer(hal::MRVHAL_CC_CONNECT, {hal::kHalAdapterFailed, {}, {}});
  {
    CHALWrapper wrapper(false);
    EXPECT_EQ(wrapper.Initialize(kSymbolic), hal::kHalAdapterFailed);
    EXPECT_EQ(wrapper.m_strErrorText, QStringLiteral("SendHALControl failed"));
  }
  // Read after the wrapper is gone: a refused connect leaves nothing to undo, so neither a lock
  // nor a 15 follows.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"14"}));
  m_Script->Answer(hal::MRVHAL_CC_CONNECT, {platform::S_OK, {}, {}});
  // The reply does carry a language, "G", but the failed result outweighs it: the list falls back
  // to "E", and Initialize still succeeds.
  m_Script->Answer(hal::MRVHAL_CC_GET_SUPPORTED, {platform::E_FAIL, "<S><SupportedLanguages>G</SupportedLanguages></S>", {}});
  CHALWrapper wrapper(false);
  EXPECT_EQ(wrapper.Initialize(kSymbolic), platform::S_OK);
  EXPECT_EQ(wrapper.m_strSupportedLanguages, "E");
}

TEST_F(HalWrapper, StatusReplies) {
  AddDevice("0000", "Duneskipper 9X");
  struct Case {
    const char* name;
    FakeHalAnswer answer;
    platform::HRESULT result;
    std::uint32_t status;
    const char* errorText;
    // A null pointer stands for the long text set by a failed poll, of which only the beginning is
    // compared.
    const char* errMessage;
  };
  // A status text and a description are joined by a line break, so "Failed" and "Lamp" give
  // "Failed\nLamp", but the description "was canceled" replaces the status text altogether. Where
  // a reply lacks an element or is not XML, "before" is expected, meaning that the field was left
  // alone. The status number is passed on even when the XML cannot be read.
  const Case cases[] = {
      {"error with description",
       {platform::S_OK, "<R><StatusText>Failed</StatusText><ErrorDescription>Lamp</ErrorDescription>"
                        "<ErrMessageText>Call us</ErrMessageText></R>", 6u},
       platform::S_OK, 6, "Failed\nLamp", "Call us"},
      {"canceled description replaces",
       {platform::S_OK, "<R><StatusText>Failed</StatusText><ErrorDescription>was canceled</ErrorDescription></R>", 6u},
       platform::S_OK, 6, "was canceled", "before"},
      {"not xml keeps the texts", {platform::S_OK, "not xml", 5u}, platform::S_OK, 5, "before", "before"},
      {"complete", {platform::S_OK, "<R><StatusText>Done</StatusText></R>", 5u}, platform::S_OK, 5, "Done", "before"},
      {"failed poll", {hal::kHalAdapterFailed, {}, {}}, hal::kHalAdapterFailed, 77,
       "An error occurred during the calibration.\nPlease run the calibration again.\nCannot connect to the scanner.",
       nullptr},
  };
  // One wrapper serves all the cases, and polling works here without StartOperation having been
  // called.
  CHALWrapper wrapper(false);
  ASSERT_EQ(wrapper.Initialize(kSymbolic), platform::S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_Script->Answer(hal::MRVHAL_CC_GET_CALIBRATION_STATUS, c.answer);
    // Both texts are reset on each pass, so a value left by the case before cannot pass for an
    // untouched field.
    wrapper.m_strErrorText = QStringLiteral("before");
    wrapper.m_strErrMessageText = QStringLiteral("before");
    // 77 is in none of the scripted answers, so finding it after the failed poll shows that the
    // status was not written.
    std::uint32_t status = 77;
    EXPECT_EQ(wrapper.GetOperationStatus(false, &status), c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(wrapper.m_strErrorText, QString::fromUtf8(c.errorText));
    if (c.errMessage != nullptr) EXPECT_EQ(wrapper.m_strErrMessageText, QString::fromUtf8(c.errMessage));
    else EXPECT_TRUE(wrapper.m_strErrMessageText.startsWith(QStringLiteral("An error occurred")));
  }
}

// Each way a start fails names its own cause for the user's box.
TEST_F(HalWrapper, EachStartFailureNamesItsCause) {
  AddDevice("0000", "Duneskipper 9X");
  // The error code is written into the XML in decimal: 0x800A becomes 32778.
  const std::string notImplemented =
      "<Result><ErrorCode>" + std::to_string(0x800A) + "</ErrorCode><Description>Not implemented</Description></Result>";
  struct Case {
    const char* name;
    bool clean;
    const char* symbolic;
    std::uint32_t code;  // the control answered so (0: the lock)
    FakeHalAnswer answer;
    bool started;  // Initialize succeeded, StartOperation failed
    StartFailure failure;
  };
  // The cause depends on the stage and the mode as well as on the result. The "Not implemented"
  // reply means CleaningNotOffered for a cleaning but RunNotStarted for a calibration, and a
  // cleaning refused without that reply is RunNotStarted too. A timeout gives ScannerNotAnswering
  // whether it hits the connect or the start, and a busy result gives ScannerBusy from the connect
  // as well as from the lock.
  const Case cases[] = {
      {"not installed", false, "no-such-scanner", hal::MRVHAL_CC_CONNECT, {platform::S_OK, {}, {}}, false,
       StartFailure::ScannerNotFound},
      {"connect not answered", false, kSymbolic, hal::MRVHAL_CC_CONNECT, {platform::RPC_E_TIMEOUT, {}, {}}, false,
       StartFailure::ScannerNotAnswering},
      {"connect refused busy", false, kSymbolic, hal::MRVHAL_CC_CONNECT, {hal::kHalBusy, {}, {}}, false,
       StartFailure::ScannerBusy},
      {"lock busy", false, kSymbolic, 0, {hal::kHalBusy, {}, {}}, false, StartFailure::ScannerBusy},
      {"connect refused", false, kSymbolic, hal::MRVHAL_CC_CONNECT, {hal::kHalAdapterFailed, {}, {}}, false,
       StartFailure::ScannerNotReady},
      {"no cleaning", true, kSymbolic, hal::MRVHAL_CC_START_CLEANING, {hal::kHalAdapterFailed, notImplemented, {}},
       true, StartFailure::CleaningNotOffered},
      {"cleaning failed", true, kSymbolic, hal::MRVHAL_CC_START_CLEANING, {hal::kHalAdapterFailed, {}, {}}, true,
       StartFailure::RunNotStarted},
      {"calibration not implemented", false, kSymbolic, hal::MRVHAL_CC_START_CALIBRATION,
       {hal::kHalAdapterFailed, notImplemented, {}}, true, StartFailure::RunNotStarted},
      {"start not answered", false, kSymbolic, hal::MRVHAL_CC_START_CALIBRATION, {platform::RPC_E_TIMEOUT, {}, {}},
       true, StartFailure::ScannerNotAnswering},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Connect and lock are set to succeed before the case's own answer is applied; the other way
    // round, this would wipe out the failure of the cases that make the connect fail.
    m_Script->Answer(hal::MRVHAL_CC_CONNECT, {platform::S_OK, {}, {}});
    m_Script->SetLockResult(platform::S_OK);
    if (c.code == 0) {
      m_Script->SetLockResult(c.answer.result);
    } else {
      m_Script->Answer(c.code, c.answer);
    }
    CHALWrapper wrapper(c.clean);
    const platform::HRESULT initialized = wrapper.Initialize(c.symbolic);
    EXPECT_EQ(initialized == platform::S_OK, c.started);
    if (c.started) {
      // The start is tried only where Initialize was expected to succeed; in the other cases the
      // cause must already have been set by Initialize.
      EXPECT_NE(wrapper.StartOperation(), platform::S_OK);
    }
    EXPECT_EQ(wrapper.m_eStartFailure, c.failure);
    wrapper.UnInitialize();
    // Puts the changed control back to success, so a failing start does not reach a later case.
    // For a lock case the connect is simply set again, as the lock itself is reset at the top of
    // the loop.
    m_Script->Answer(c.code == 0 ? hal::MRVHAL_CC_CONNECT : c.code, {platform::S_OK, {}, {}});
  }
}

}  // namespace
}  // namespace calibrator
