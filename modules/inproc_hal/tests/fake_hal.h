// A HAL stand-in registered in this process as a local-server class, so the
// module binds to it as it would to the HAL process: it records every call
// and answers as scripted; its Read writes a scripted metadata record.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hal/interface/mrvhal.h"
#include "platform/com/com_object.h"

namespace inproc_hal::testing {

inline constexpr platform::CLSID kFakeHalClass = platform::guid("{A4C31911-82B8-4174-AA79-307F7227F1C7}");

struct HalCall {
  std::string method;         // "Lock", "Unlock", "Control", "Read"
  std::int32_t code = 0;      // control word, lock pid or read boundary
  std::uint32_t value = 0;    // control: pvBufIn's VT_UI4; read: 0
  std::string text;           // control: strXMLIn; read: "raster|meta"
};

struct HalScript {
  platform::HRESULT set_process_id = platform::S_OK;
  platform::HRESULT lock = platform::S_OK;
  platform::HRESULT read = platform::S_OK;
  bool write_meta = true;
  std::string xml = "<Operation><Result/></Operation>";
  std::vector<std::uint8_t> data;
  std::uint64_t kind = 2;
  std::function<void()> during_read;  // runs inside each Read
};

// Shared by every fake object: calls seen, objects made, the script.
struct HalRecord {
  std::mutex mutex;
  std::vector<HalCall> calls;
  int objects_created = 0;
  HalScript script;
  std::vector<HalCall> Calls() {
    std::lock_guard<std::mutex> hold(mutex);
    return calls;
  }
};

class FakeHal final : public platform::ComObject<FakeHal, hal::IMRVHAL> {
 public:
  explicit FakeHal(HalRecord& record);
  platform::HRESULT LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) noexcept override;
  platform::HRESULT UnlockScanner(std::int32_t* lpStatus) noexcept override;
  platform::HRESULT Control(std::int32_t lCC, platform::BSTR strXMLIn, platform::BSTR* strXMLOut,
                            platform::VARIANT* pvBufIn, platform::VARIANT* pvBufOut) noexcept override;
  platform::HRESULT Read(platform::BSTR strMMRasterName, platform::BSTR strMMMetaData,
                         std::int32_t lSessionBoundary) noexcept override;

 private:
  void Add(HalCall call);
  HalRecord& record_;
};

// Registers the fake's class object for as long as it lives.
class FakeHalRegistration {
 public:
  explicit FakeHalRegistration(HalRecord& record);
  ~FakeHalRegistration();
  FakeHalRegistration(const FakeHalRegistration&) = delete;
  FakeHalRegistration& operator=(const FakeHalRegistration&) = delete;

 private:
  std::uint32_t cookie_ = 0;
};

}  // namespace inproc_hal::testing
