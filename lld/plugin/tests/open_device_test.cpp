// Opening and closing devices: the device-on event, the handle buffer, the
// description of the result, handles that are never reused, and devices
// closed when the module goes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "lld/plugin/tests/plugin_fixture.h"
#include "lld/util/device_on_event.h"

namespace lld::testing {
namespace {

using OpenDevice = PluginTest;

// Follows devices from open to close through Control, with the fixture's fake device behind the
// module. An open needs the device-on event of its path to be set and a buffer that holds the
// 8-byte handle; only then is a device created, opened and registered. The script's counters show
// whether a device was created, closed and destroyed, and Devices().Size() shows what is still
// registered. The later tests cover stale handles, concurrent callers and the module's own
// cleanup.
TEST_F(OpenDevice, NeedsTheDeviceOnEventSet) {
  // Starts at a nonzero value so that the zero checked below proves the refused open cleared it.
  LldHandle handle = 0x77;
  std::uint32_t size = 8;
  Answer absent = Call(0, LLD_CC_OPEN_DEVICE, kScannerPath, false, nullptr, 0, &handle, &size);
  EXPECT_EQ(absent.ErrorCode(), LLD_ERR_CONNECT);
  EXPECT_EQ(absent.Description(), "Cannot connect to the scanner.");
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(handle, 0u);

  // The event now exists but is not set, which must be refused just like a missing one. Manual
  // reset keeps it set once it is signalled, so one set serves any number of opens.
  auto event = platform::Event::create(platform::EventReset::kManual, false, DeviceOnEventName(kScannerPath));
  ASSERT_TRUE(event.ok());
  size = 8;
  EXPECT_EQ(Call(0, LLD_CC_OPEN_DEVICE, kScannerPath, false, nullptr, 0, &handle, &size).ErrorCode(), LLD_ERR_CONNECT);
  EXPECT_EQ(script_->destroyed, 0);  // nothing was created

  event.object.set();
  // The path's case does not matter for the event.
  std::string upper = kScannerPath;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size = 8;
  Answer opened = Call(0, LLD_CC_OPEN_DEVICE, upper, false, nullptr, 0, &handle, &size);
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ(opened.errorXml, "<Result><ErrorCode>0</ErrorCode><Description>No Error</Description></Result>");
  EXPECT_EQ(size, 8u);
  EXPECT_NE(handle, 0u);
}

TEST_F(OpenDevice, HugeAndMalformedPathsAreRefused) {
  DeviceOn();
  // 4 << 20 is 4194304, so the path is a little over four million characters long while its start
  // and end look like a real one.
  const std::string huge = "\\\\?\\usb#vid_e7a2&pid_04dd#" + std::string(4 << 20, 'A') +
                           "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  // The last text needs its length of 3 spelled out, or it would end before its zero byte.
  for (const std::string& path : {huge, std::string("vid_e7a2"), std::string(), std::string("\xff\xfe\x00", 3)}) {
    LldHandle handle = 0;
    std::uint32_t size = 8;
    Answer answer = Call(0, LLD_CC_OPEN_DEVICE, path, false, nullptr, 0, &handle, &size);
    // No event of that name is set (a text that is no string at all never arrives).
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.ErrorCode() == LLD_ERR_CONNECT || answer.ErrorCode() == LLD_ERR_INVALID_PARAMETER)
        << path.size() << " " << answer.ErrorCode();
    EXPECT_EQ(handle, 0u);
  }
  EXPECT_EQ(script_->destroyed, 0);
}

TEST_F(OpenDevice, HandleBufferCapacity) {
  DeviceOn();
  struct Row {
    std::uint32_t capacity;
    bool ok;
    std::uint32_t size;
  };
  // Size is the capacity going in and the bytes written coming out: 7 is refused and becomes 0,
  // while 16 is accepted and becomes 8.
  for (Row row : {Row{4, false, 0}, Row{7, false, 0}, Row{8, true, 8}, Row{16, true, 8}}) {
    std::uint8_t buffer[16];
    std::memset(buffer, 0xCC, sizeof buffer);
    std::uint32_t size = row.capacity;
    Answer answer = Call(0, LLD_CC_OPEN_DEVICE, kScannerPath, false, nullptr, 0, buffer, &size);
    EXPECT_EQ(answer.ok, row.ok) << row.capacity;
    EXPECT_EQ(size, row.size);
    if (!row.ok) {
      EXPECT_EQ(answer.ErrorCode(), LLD_ERR_INVALID_PARAMETER);
      EXPECT_EQ(buffer[0], 0xCC);  // no handle written
    }
    EXPECT_EQ(buffer[8], 0xCC);  // never past the handle
  }
  // The rows with 8 and 16 bytes opened a device and nothing closes them, so two remain.
  EXPECT_EQ(module_.Devices().Size(), 2u);
}

TEST_F(OpenDevice, AFailedOpenIsDescribedWithoutTheDevice) {
  DeviceOn();
  script_->deviceText = "device words";
  // Neither answer may contain the script's deviceText: the busy error has a fixed text of its
  // own, the other gets the general one.
  for (LLDError error : {LLD_ERR_NO_PAPER, LLD_ERR_IN_USE}) {
    script_->openResult = error;
    LldHandle handle = 0;
    std::uint32_t size = 8;
    Answer answer = Call(0, LLD_CC_OPEN_DEVICE, kScannerPath, false, nullptr, 0, &handle, &size);
    EXPECT_EQ(answer.ErrorCode(), error);
    EXPECT_EQ(answer.Description(), error == LLD_ERR_IN_USE ? "The scanner is in use by another application."
                                                             : "Unknown Error Code");
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(size, 0u);
  }
  // Unlike an open without the event, these got as far as creating a device, and each of the two
  // was destroyed again.
  EXPECT_EQ(script_->destroyed, 2);
  EXPECT_EQ(module_.Devices().Size(), 0u);
}

TEST_F(OpenDevice, CloseEndsTheHandleForGood) {
  LldHandle first = Open();
  Answer closed = Call(first, LLD_CC_CLOSE_DEVICE);
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.Description(), "Unknown Error Code");
  // One close runs CloseScanner once and also destroys the device object.
  EXPECT_EQ(script_->closes, 1);
  EXPECT_EQ(script_->destroyed, 1);
  EXPECT_EQ(Call(first, LLD_CC_CLOSE_DEVICE).ErrorCode(), LLD_ERR_INVALID_HANDLE);
  // A new device never takes an old handle, so a stale one reaches nothing.
  LldHandle second = Open();
  EXPECT_NE(second, first);
  EXPECT_EQ(Call(first, LLD_CC_RESET_HARDWARE).ErrorCode(), LLD_ERR_INVALID_HANDLE);
  EXPECT_TRUE(Call(second, LLD_CC_RESET_HARDWARE).ok);
}

TEST_F(OpenDevice, ThreadsOpenCallAndCloseTheirOwnDevicesWhileOthersProbe) {
  DeviceOn();
  std::atomic<bool> stop{false};
  std::atomic<LldHandle> lastSeen{0};
  // A prober throws stale and foreign handles at the module all along.
  std::thread prober([&] {
    while (!stop) {
      // This is 0 until a worker publishes a handle, and afterwards may name a live device or a
      // closed one. Whichever it is, the answer must be one of the three refusals below.
      LldHandle handle = lastSeen.load();
      Answer answer = Call(handle, LLD_CC_GET_STATUS);
      int code = answer.ErrorCode();
      EXPECT_TRUE(code == LLD_ERR_INVALID_HANDLE || code == LLD_ERR_IN_USE || code == LLD_ERR_INVALID_PARAMETER) << code;
    }
  });
  std::vector<std::thread> workers;
  // The owner's call may meet the prober holding its handle: it is refused
  // as busy and tried again.
  auto callUntilFree = [&](LldHandle handle, std::uint32_t code) {
    // The loop has no limit; it ends because the prober holds a device just for the length of one
    // call.
    for (;;) {
      Answer answer = Call(handle, code);
      if (answer.ErrorCode() != LLD_ERR_IN_USE) return answer;
    }
  };
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&] {
      for (int round = 0; round < 8; ++round) {
        LldHandle handle = 0;
        std::uint32_t size = 8;
        // A failed ASSERT leaves just this thread's lambda; the other workers go on.
        ASSERT_TRUE(Call(0, LLD_CC_OPEN_DEVICE, kScannerPath, false, nullptr, 0, &handle, &size).ok);
        // Published before the owner's own calls, so that the prober can collide with them.
        lastSeen = handle;
        EXPECT_TRUE(callUntilFree(handle, LLD_CC_RESET_HARDWARE).ok);
        EXPECT_TRUE(callUntilFree(handle, LLD_CC_CLOSE_DEVICE).ok);
      }
    });
  }
  // The workers are joined first so that probing lasts as long as they run. The prober must be
  // joined too before the locals it refers to go out of scope.
  for (std::thread& worker : workers) worker.join();
  stop = true;
  prober.join();
  EXPECT_EQ(module_.Devices().Size(), 0u);
  // Three threads of eight rounds make 24 devices, each closed once and destroyed once.
  EXPECT_EQ(script_->destroyed, 24);
  EXPECT_EQ(script_->closes, 24);
}

TEST_F(OpenDevice, DevicesStillOpenAreClosedWhenTheModuleGoes) {
  // The local module gets a script of its own, whose shared ownership lets the counters be read
  // after the module is gone.
  auto script = std::make_shared<FakeScript>();
  {
    CAdapterModule module;
    module.SetDeviceFactory([script](const std::string& path) { return std::make_unique<FakeDevice>(path, script); });
    DeviceOn();
    for (int k = 0; k < 3; ++k) {
      // The handle is dropped at the end of the round without a close, which leaves the three
      // devices to the module's destructor.
      LldHandle handle = 0;
      std::uint32_t size = 8;
      platform::BSTR error = nullptr;
      std::optional<platform::Bstr> path = platform::Bstr::from_utf8(kScannerPath);
      EXPECT_EQ(module.Control(0, LLD_CC_OPEN_DEVICE, path->get(), nullptr, nullptr, 0, &handle, &size, &error), 1);
      platform::SysFreeString(error);
    }
  }
  EXPECT_EQ(script->closes, 3);
  EXPECT_EQ(script->destroyed, 3);
}

}  // namespace
}  // namespace lld::testing
