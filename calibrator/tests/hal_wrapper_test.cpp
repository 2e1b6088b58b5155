// The wrapper against a HAL that records its calls.
#include <gtest/gtest.h>

#include <filesystem>

#include "calibrator/hal_wrapper.h"
#include "hal/interface/mrvhal_codes.h"
#include "platform/com/guid.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "settings_ui/testing/fake_mrvhal.h"
#include "settings_ui/tests/qt_page_test.h"

namespace calibrator {
namespace {

using settings_ui::testing::FakeHalAnswer;
using settings_ui::testing::FakeHalCall;

constexpr const char* kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr const char* kSymbolic = "\\\\?\\usb#vid_1234&pid_5678#unit#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class HalWrapper : public settings_ui::testing::QtPageTest {
 protected:
  void SetUp() override {
    QtPageTest::SetUp();
    m_Registration = std::make_unique<settings_ui::testing::FakeHalRegistration>(m_Script);
    const platform::MappedPath plugin = platform::map_windows_path("C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XQK.dll");
    ASSERT_TRUE(plugin);
    std::filesystem::create_directories(plugin.host().parent_path());
    std::filesystem::copy_file(PLUGIN_FILE, plugin.host());
  }
  void TearDown() override {
    m_Registration.reset();
    QtPageTest::TearDown();
  }
  // A device key; values named in `skip` are left out.
  void AddDevice(const std::string& subkey, const std::string& friendlyName, const std::string& symbolic = kSymbolic,
                 const std::string& skip = "") {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string(kClassKey) + "\\" + subkey, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    const std::pair<const char*, std::string> values[] = {
        {"SymbolicName", symbolic},
        {"HAL_CLSID", "{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}"},
        {"INPROC_CLSID", platform::to_string(settings_ui::testing::kFakeMRVHALClass)},
        {"HAL_MODEL", "DUNE9X"},
        {"FriendlyName", friendlyName},
        {"Vendor", "Kestrelon"},
        {"CONFIG_UI", "DUNE9XQK.dll"},
    };
    for (const auto& [name, value] : values) {
      if (skip != name) key.set_string(name, value);
    }
  }
  std::vector<std::string> Methods() const {
    std::vector<std::string> methods;
    for (const FakeHalCall& call : m_Script->Calls()) {
      methods.push_back(call.method == "Control" ? std::to_string(hal::control_code(call.code)) : call.method);
    }
    return methods;
  }

  std::shared_ptr<settings_ui::testing::FakeHalScript> m_Script =
      std::make_shared<settings_ui::testing::FakeHalScript>();
  std::unique_ptr<settings_ui::testing::FakeHalRegistration> m_Registration;
};

TEST_F(HalWrapper, CalibrationCallOrder) {
  AddDevice("0000", "Duneskipper 9X");
  m_Script->Answer(hal::MRVHAL_CC_GET_SUPPORTED, {platform::S_OK, "<S><L><SupportedLanguages>EFG</SupportedLanguages></L></S>", {}});
  m_Script->Answer(hal::MRVHAL_CC_START_CALIBRATION,
                   {platform::S_OK, "<R><CancelAbility>On</CancelAbility><StatusText>Started</StatusText></R>", {}});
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
  ASSERT_EQ(wrapper.GetOperationStatus(true, &status), platform::S_OK);
  wrapper.UnInitialize();
  wrapper.UnInitialize();
  EXPECT_EQ(Methods(), (std::vector<std::string>{"14", "LockScanner", "6", "23", "24", "24", "UnlockScanner", "15"}));
  const auto calls = m_Script->Calls();
  EXPECT_EQ(calls[0].xmlIn, "<HAL_CLSID>\r\n\t{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}\r\n</HAL_CLSID>");
  EXPECT_EQ(calls[1].timeout, 5000u);
  EXPECT_EQ(calls[4].bufIn, 0u);
  EXPECT_EQ(calls[5].bufIn, 1u);
  EXPECT_EQ(wrapper.m_pModuleBase, nullptr);
}

TEST_F(HalWrapper, CleaningUsesItsOwnCodesAndOnlyOffDisablesCancel) {
  AddDevice("0000", "Duneskipper 9X");
  for (const char* ability : {"off", "Off"}) {
    SCOPED_TRACE(ability);
    m_Script->ClearCalls();
    m_Script->Answer(hal::MRVHAL_CC_START_CLEANING,
                     {platform::S_OK, std::string("<R><CancelAbility>") + ability + "</CancelAbility></R>", {}});
    CHALWrapper wrapper(true);
    ASSERT_EQ(wrapper.Initialize(kSymbolic), platform::S_OK);
    ASSERT_EQ(wrapper.StartOperation(), platform::S_OK);
    EXPECT_EQ(wrapper.m_bCancelAbility, std::string(ability) != "Off");
    std::uint32_t status = 99;
    EXPECT_EQ(wrapper.GetOperationStatus(false, &status), platform::S_OK);
    const auto codes = m_Script->ControlCodes();
    EXPECT_EQ(codes[2], hal::MRVHAL_CC_START_CLEANING);
    EXPECT_EQ(codes[3], hal::MRVHAL_CC_GET_CLEANING_STATUS);
  }
}

TEST_F(HalWrapper, InitializeFailures) {
  AddDevice("0000", "First");
  AddDevice("0001", "Second");
  AddDevice("0002", "No vendor", "other-name", "Vendor");
  {
    CHALWrapper wrapper(false);
    EXPECT_EQ(wrapper.Initialize("no-such-scanner"), platform::E_FAIL);
    EXPECT_EQ(wrapper.m_strErrorText, QStringLiteral("Scanner could not be found in the registry"));
    EXPECT_TRUE(m_Script->Calls().empty());
  }
  {
    CHALWrapper wrapper(false);
    ASSERT_EQ(wrapper.Initialize(kSymbolic), platform::S_OK);
    EXPECT_EQ(wrapper.m_strFriendlyName, "First");
  }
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
  EXPECT_TRUE(wrapper.m_strErrorText.isEmpty());
  wrapper.UnInitialize();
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
  EXPECT_EQ(Methods(), (std::vector<std::string>{"14"}));
  m_Script->Answer(hal::MRVHAL_CC_CONNECT, {platform::S_OK, {}, {}});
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
    const char* errMessage;
  };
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
  CHALWrapper wrapper(false);
  ASSERT_EQ(wrapper.Initialize(kSymbolic), platform::S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_Script->Answer(hal::MRVHAL_CC_GET_CALIBRATION_STATUS, c.answer);
    wrapper.m_strErrorText = QStringLiteral("before");
    wrapper.m_strErrMessageText = QStringLiteral("before");
    std::uint32_t status = 77;
    EXPECT_EQ(wrapper.GetOperationStatus(false, &status), c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(wrapper.m_strErrorText, QString::fromUtf8(c.errorText));
    if (c.errMessage != nullptr) EXPECT_EQ(wrapper.m_strErrMessageText, QString::fromUtf8(c.errMessage));
    else EXPECT_TRUE(wrapper.m_strErrMessageText.startsWith(QStringLiteral("An error occurred")));
  }
}

}  // namespace
}  // namespace calibrator
