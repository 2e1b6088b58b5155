// The bridge binding: loading by name from the system folder, the required
// and optional entry points, the handle table, and the calls it refuses.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "emulator/install/bridge_install.h"
#include "oemdriver/transport/nt96226.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"

namespace oem::testing {
namespace {

using Lines = std::vector<std::string>;

// Drives the transport against the emulated device and checks both its return values and what
// reaches the other side. One group uses the normal library, another none at all, and the last a
// library that lacks an export; the fixtures differ only in the path BridgeLibrary returns.
// Results are confirmed from outside the transport where possible, through the bus state or a
// CallLog. Each test creates its own transport after SetUp has installed the library, because
// loading has already happened by the time the constructor returns.
class BridgeTransport : public BridgeDeviceTest {};

TEST_F(BridgeTransport, LoadsTheBridgeByNameAndTalksToTheDevice) {
  CNT96226 transport;
  ASSERT_TRUE(transport.IsLoaded());
  EXPECT_TRUE(transport.HasRequiredEntryPoints());
  EXPECT_EQ(transport.TimeOut(), CNT96226::kInitialTimeOut);
  ASSERT_TRUE(transport.EnumAvailableDevice());
  ASSERT_EQ(transport.DeviceHandles().size(), 1u);
  const std::int32_t handle = transport.DeviceHandles()[0];
  EXPECT_EQ(handle, 1);
  ASSERT_TRUE(transport.ConnectToDevice(handle));
  EXPECT_TRUE(transport.ConnectIsAvailable(handle));
  std::array<std::uint8_t, 2> id{};
  ASSERT_TRUE(transport.VenderCmd_GetData(handle, NVUSB_CMD_VENDOR_ID, id.data(), 2));
  // The two bytes are compared in the order they arrive, so the test does not depend on how they
  // would combine into a number.
  EXPECT_EQ(id, (std::array<std::uint8_t, 2>{0xE7, 0xA2}));
  ASSERT_TRUE(transport.VenderCmd_GetData(handle, NVUSB_CMD_PRODUCT_ID, id.data(), 2));
  EXPECT_EQ(id, (std::array<std::uint8_t, 2>{0x04, 0xDD}));
  ASSERT_TRUE(transport.DeviceTimeOutSet(handle, 7));
  EXPECT_EQ(transport.TimeOut(), 7u);
  // TimeOut() above shows only the transport's own copy; the device's state shows that the value
  // also crossed the bridge.
  EXPECT_EQ(State("timeout"), "7");
  // Enumerating again appends, as the table is never cleared.
  ASSERT_TRUE(transport.EnumAvailableDevice());
  EXPECT_EQ(transport.DeviceHandles().size(), 2u);
  EXPECT_TRUE(transport.Close());
  EXPECT_FALSE(transport.IsLoaded());
  // The same handle was available before Close, so this result comes from the unloaded library and
  // not from a bad handle.
  EXPECT_FALSE(transport.ConnectIsAvailable(handle));
}

TEST_F(BridgeTransport, RefusedCallsNeverReachTheBridge) {
  CNT96226 transport;
  CallLog log;
  log.Attach(transport);
  std::array<std::uint8_t, 4> buffer{};
  struct Case {
    const char* what;
    bool ok;
  };
  // The calls run while this array is initialised, in the order written, so all of them are done
  // before the loop reports. Each entry spoils one argument: the null and zero-length cases use
  // handle 1, which a refusal for a bad handle would not explain. The time-out entry stands last
  // and passes 30, the value checked at the end.
  const Case cases[] = {
      {"connect handle 0", transport.ConnectToDevice(0)},
      {"connect handle -1", transport.ConnectToDevice(-1)},
      {"available handle 0", transport.ConnectIsAvailable(0)},
      {"get handle 0", transport.VenderCmd_GetData(0, 1, buffer.data(), 4)},
      {"get null buffer", transport.VenderCmd_GetData(1, 1, nullptr, 4)},
      {"get length 0", transport.VenderCmd_GetData(1, 1, buffer.data(), 0)},
      {"set handle -5", transport.VenderCmd_SetData(-5, 0, buffer.data(), 4)},
      {"set null data", transport.VenderCmd_SetData(1, 0, nullptr, 4)},
      {"set length 0", transport.VenderCmd_SetData(1, 0, buffer.data(), 0)},
      {"memory handle 0", transport.MemoryRead(0, 0x100000, 4, buffer.data())},
      {"memory null buffer", transport.MemoryRead(1, 0x100000, 4, nullptr)},
      {"memory length 0", transport.MemoryRead(1, 0x100000, 0, buffer.data())},
      {"time-out handle 0", transport.DeviceTimeOutSet(0, 30)},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.ok) << c.what;
  EXPECT_TRUE(log.calls().empty());
  // The time-out is remembered even when the call is refused.
  EXPECT_EQ(transport.TimeOut(), 30u);
}

TEST_F(BridgeTransport, HandleTableTakesAtMostTwentySixHandles) {
  CNT96226 transport;
  // The test calls the enumeration callback directly, in the bridge's place, with the transport as
  // its context. A result of 1 means the handle was stored and 0 that it was refused, here for a
  // null context, zero and a negative handle.
  EXPECT_EQ(CNT96226::CountAvailableDeviceCallbackFunc(nullptr, 1), 0);
  EXPECT_EQ(CNT96226::CountAvailableDeviceCallbackFunc(&transport, 0), 0);
  EXPECT_EQ(CNT96226::CountAvailableDeviceCallbackFunc(&transport, -3), 0);
  for (std::int32_t handle = 1; handle <= 26; ++handle) {
    EXPECT_EQ(CNT96226::CountAvailableDeviceCallbackFunc(&transport, handle), 1) << handle;
  }
  EXPECT_EQ(CNT96226::CountAvailableDeviceCallbackFunc(&transport, 27), 0);
  ASSERT_EQ(transport.DeviceHandles().size(), 26u);
  // Handle 27 was refused without displacing an entry, so 26 is still the last one.
  EXPECT_EQ(transport.DeviceHandles().back(), 26);
}

TEST_F(BridgeTransport, FailedCallLeavesItsErrorNumber) {
  CNT96226 transport;
  ASSERT_TRUE(transport.ConnectToDevice(1));
  // The failure is injected after connecting, so the connection succeeds and the data read is the
  // call that fails.
  Control("fail getdata 1 1");
  std::array<std::uint8_t, 4> buffer{};
  // The injected failure comes back as a failed call with the bridge's errno.
  EXPECT_FALSE(transport.VenderCmd_GetData(1, NVUSB_CMD_TRANSFER, buffer.data(), 4));
  // Only a nonzero number is required, so the test does not tie itself to one particular error.
  EXPECT_NE(transport.LastSystemError(), 0u);
}

// No bridge library installed: every operation fails without calling it, so
// an enumeration finds no device.
class NoBridgeLibrary : public BridgeDeviceTest {
  // An empty path makes SetUp skip both installation steps, while the bus and its server still
  // run. The failures therefore come from the absent library and not from an absent device.
  std::filesystem::path BridgeLibrary() const override { return {}; }
};

TEST_F(NoBridgeLibrary, OpenFailsAndEveryOperationFails) {
  CNT96226 transport;
  EXPECT_FALSE(transport.IsLoaded());
  EXPECT_FALSE(transport.HasRequiredEntryPoints());
  // The constructor's failed load must leave its error number readable afterwards, before other
  // calls are made.
  EXPECT_EQ(transport.LastSystemError(), platform::kErrorModNotFound);
  EXPECT_FALSE(transport.Initialize());
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_FALSE(transport.EnumAvailableDevice());
  EXPECT_TRUE(transport.DeviceHandles().empty());
  EXPECT_FALSE(transport.ConnectToDevice(1));
  EXPECT_FALSE(transport.ConnectIsAvailable(1));
  EXPECT_FALSE(transport.VenderCmd_GetData(1, 1, buffer.data(), 4));
  EXPECT_FALSE(transport.VenderCmd_SetData(1, 0, buffer.data(), 4));
  EXPECT_FALSE(transport.MemoryRead(1, 0x100000, 4, buffer.data()));
  EXPECT_FALSE(transport.DeviceTimeOutSet(1, 30));
  // Close reports failure when there is no library to release, unlike the first test, where it
  // returns true.
  EXPECT_FALSE(transport.Close());
}

// A bridge without the required NvUSB_MemoryWrite: the binding fails, and
// only calls whose own entry point is there still reach the library.
class BridgeMissingExport : public BridgeDeviceTest {
  std::filesystem::path BridgeLibrary() const override { return emulator::built_bridge_missing_export_library(); }
};

TEST_F(BridgeMissingExport, BindingFailsWithoutACrash) {
  CNT96226 transport;
  // Loading and binding are reported separately: the library is found and loaded, yet one absent
  // export is enough to fail the binding and Initialize.
  EXPECT_TRUE(transport.IsLoaded());
  EXPECT_FALSE(transport.HasRequiredEntryPoints());
  EXPECT_FALSE(transport.Initialize());
  // Enumeration still finds the device after Initialize has failed, so a failed binding must not
  // unload the library or block its other entry points.
  ASSERT_TRUE(transport.EnumAvailableDevice());
  EXPECT_EQ(transport.DeviceHandles().size(), 1u);
}

}  // namespace
}  // namespace oem::testing
