// A scriptable device object and a caller of one adapter module, for the
// plug-in interface's tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lld/device/base_lld.h"
#include "lld/plugin/adapter_dispatch.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/temp_machine_root.h"

namespace lld::testing {

inline constexpr const char* kScannerPath =
    "\\\\?\\usb#vid_e7a2&pid_04dd#5&1a2b3c&0&2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// What the fake devices of one test do and what happened to them.
struct FakeScript {
  LLDError openResult = LLD_OK;
  LLDError controlResult = LLD_OK;
  LLDError readResult = LLD_OK;
  bool readStoresMetadata = false;
  enum class Throw { kNone, kBadAlloc, kOther } controlThrows = Throw::kNone;
  std::string deviceText = "No Error";
  // When set, DoControlCode reports that it entered and waits to be let go.
  bool blockControl = false;
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;

  std::atomic<int> controls{0};
  std::atomic<int> reads{0};
  std::atomic<int> closes{0};
  std::atomic<int> destroyed{0};

  void WaitEntered();
  void Release();
};

class FakeDevice : public CMRVBaseLLD {
 public:
  FakeDevice(const std::string& path, std::shared_ptr<FakeScript> script);
  ~FakeDevice() override;
  LLDError OpenScanner() override { return script_->openResult; }
  LLDError CloseScanner() override;
  std::string GetLastErrorString(LLDError) override { return script_->deviceText; }
  LLDError DoControlCode(std::uint32_t code, platform::BSTR strIn, platform::BSTR* pstrOut, const void* pvBufIn,
                         std::size_t stSizeIn, void* pvBufOut, std::size_t* pstOutBuffSize) override;
  LLDError Read(std::uint8_t* buffer, std::size_t* size, platform::BSTR* meta, std::uint32_t* boundary) override;

 private:
  std::shared_ptr<FakeScript> script_;
};

// The answer of one Control call, its strings already copied out and freed.
struct Answer {
  bool ok = false;
  std::optional<std::string> errorXml;
  std::optional<std::string> out;
  int ErrorCode() const;
  std::string Description() const;
};

class PluginTest : public platform::testing::MachineRootTest {
 protected:
  PluginTest();
  // Creates and sets the device-on event of the scanner.
  void DeviceOn();
  // A handle of an opened fake device (fails the test otherwise).
  LldHandle Open();
  Answer Call(LldHandle handle, std::uint32_t code, std::optional<std::string> strIn = std::nullopt,
              bool wantOut = true, const void* bufIn = nullptr, std::uint32_t sizeIn = 0, void* bufOut = nullptr,
              std::uint32_t* sizeOut = nullptr);

  std::shared_ptr<FakeScript> script_ = std::make_shared<FakeScript>();
  CAdapterModule module_;
  std::optional<platform::Event> deviceOn_;
};

std::string Utf8(platform::BSTR text);
// The texts of the elements an XPath selects in a document.
std::vector<std::string> TextsOf(const std::string& xml, const std::string& xpath);

}  // namespace lld::testing
