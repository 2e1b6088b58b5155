// The fake HAL answers as scripted and records what it was asked.
#include <gtest/gtest.h>

#include "hal/interface/mrvhal_codes.h"
#include "platform/text/bstr.h"
#include "settings_ui/testing/fake_mrvhal.h"

namespace settings_ui::testing {
namespace {

// Runs one scripted fake through its interface and then reads back the record. The script is
// filled first and shared with the registration, whose Create gives the object under test; a
// Control answer can come from the hook, from Answer, or from neither. The record is checked last
// and by position, so the order of the calls matters.
TEST(FakeMRVHAL, AnswersAsScriptedAndRecordsEveryCall) {
  auto script = std::make_shared<FakeHalScript>();
  script->Answer(hal::MRVHAL_CC_INFO, {platform::S_OK, "<MRVScanner/>", 9u});
  // Only STATUS is answered here; nullopt leaves a call to the scripted answers, which is why INFO
  // still returns its XML with the hook in place.
  script->SetHook([](const FakeHalCall& call) -> std::optional<FakeHalAnswer> {
    if (hal::control_code(call.code) == hal::MRVHAL_CC_STATUS) return FakeHalAnswer{hal::kHalBusy, {}, {}};
    return std::nullopt;
  });
  script->SetLockResult(platform::S_OK, 3);
  FakeHalRegistration registration(script);
  platform::ComPtr<hal::IMRVHAL> fake = registration.Create();
  ASSERT_TRUE(fake);

  std::int32_t status = 0;
  EXPECT_EQ(fake->LockScanner(42, &status, 500), platform::S_OK);
  EXPECT_EQ(status, 3);
  platform::Bstr out;
  std::optional<platform::Bstr> in = platform::Bstr::from_utf8("<In/>");
  platform::VARIANT bufIn;
  platform::VARIANT bufOut;
  platform::VariantInit(&bufIn);
  platform::VariantInit(&bufOut);
  bufIn.vt = platform::VT_UI4;
  bufIn.ulVal = 77;
  EXPECT_EQ(fake->Control(hal::MRVHAL_CC_INFO, in->get(), out.put(), &bufIn, &bufOut), platform::S_OK);
  EXPECT_EQ(out.to_utf8(), "<MRVScanner/>");
  EXPECT_EQ(bufOut.ulVal, 9u);
  EXPECT_EQ(fake->Control(hal::MRVHAL_CC_STATUS, nullptr, nullptr, nullptr, nullptr), hal::kHalBusy);
  // GET_CURRENT has neither a hook answer nor a scripted one, and still succeeds.
  EXPECT_EQ(fake->Control(hal::MRVHAL_CC_GET_CURRENT, nullptr, nullptr, nullptr, nullptr), platform::S_OK);
  EXPECT_EQ(fake->UnlockScanner(&status), platform::S_OK);

  const std::vector<FakeHalCall> calls = script->Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].method, "LockScanner");
  EXPECT_EQ(calls[0].code, 42);
  EXPECT_EQ(calls[0].timeout, 500u);
  EXPECT_EQ(calls[1].xmlIn, "<In/>");
  EXPECT_EQ(calls[1].bufIn, 77u);
  // Index 2 is the STATUS call, after the lock (0) and INFO (1): a call the hook answers is
  // recorded too.
  EXPECT_TRUE(calls[2].xmlInNull);
  EXPECT_FALSE(calls[2].xmlOutGiven);
  EXPECT_EQ(calls[4].method, "UnlockScanner");
  EXPECT_EQ(script->ControlCodes(), (std::vector<std::uint32_t>{hal::MRVHAL_CC_INFO, hal::MRVHAL_CC_STATUS,
                                                               hal::MRVHAL_CC_GET_CURRENT}));
}

}  // namespace
}  // namespace settings_ui::testing
