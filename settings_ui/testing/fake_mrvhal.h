// A scriptable IMRVHAL for the tests of the HAL's clients (settings pages,
// calibration tool): registered as a class of this process through COM-lite,
// it answers each control code as scripted and records every call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hal/interface/mrvhal.h"
#include "platform/com/com_object.h"
#include "platform/com/server_module.h"

namespace settings_ui::testing {

inline constexpr platform::CLSID kFakeMRVHALClass = platform::guid("{5E0B3C2A-7D41-4F6B-9A8E-2C1D0F3B6A71}");

struct FakeHalCall {
  std::string method;          // "LockScanner", "UnlockScanner", "Control", "Read"
  std::int32_t code = 0;       // control word, lock pid or read boundary
  std::string xmlIn;           // Control's strXMLIn ("" for null)
  bool xmlInNull = true;
  std::optional<std::uint32_t> bufIn;  // pvBufIn as a number, when it is one
  bool xmlOutGiven = false;    // whether the caller passed an output slot
  std::uint32_t timeout = 0;   // LockScanner's time-out
};

struct FakeHalAnswer {
  platform::HRESULT result = platform::S_OK;
  std::optional<std::string> xmlOut;    // stored into *strXMLOut when set
  std::optional<std::uint32_t> bufOut;  // stored into *pvBufOut as VT_UI4
};

// The script and the record, shared by every object of the class.
class FakeHalScript {
 public:
  // The answer to one control code (the low byte of the word).
  void Answer(std::uint32_t code, FakeHalAnswer answer);
  // A hook that may answer any call first (nullopt: fall back to the table).
  void SetHook(std::function<std::optional<FakeHalAnswer>(const FakeHalCall&)> hook);
  void SetLockResult(platform::HRESULT result, std::int32_t status = 0);

  std::vector<FakeHalCall> Calls() const;
  // The control codes seen, in order.
  std::vector<std::uint32_t> ControlCodes() const;
  // The methods seen, in order, a control call as "Control <code>".
  std::vector<std::string> Methods() const;
  void ClearCalls();

  // Used by the fake objects.
  FakeHalAnswer Record(const FakeHalCall& call);
  std::pair<platform::HRESULT, std::int32_t> LockResult() const;

 private:
  mutable std::mutex m_Mutex;
  std::map<std::uint32_t, FakeHalAnswer> m_Answers;
  std::function<std::optional<FakeHalAnswer>(const FakeHalCall&)> m_Hook;
  std::vector<FakeHalCall> m_Calls;
  platform::HRESULT m_LockResult = platform::S_OK;
  std::int32_t m_LockStatus = 0;
};

class FakeMRVHAL final : public platform::ComObject<FakeMRVHAL, hal::IMRVHAL> {
 public:
  explicit FakeMRVHAL(std::shared_ptr<FakeHalScript> script);
  platform::HRESULT LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) noexcept override;
  platform::HRESULT UnlockScanner(std::int32_t* lpStatus) noexcept override;
  platform::HRESULT Control(std::int32_t lCC, platform::BSTR strXMLIn, platform::BSTR* strXMLOut,
                            platform::VARIANT* pvBufIn, platform::VARIANT* pvBufOut) noexcept override;
  platform::HRESULT Read(platform::BSTR strMMRasterName, platform::BSTR strMMMetaData,
                         std::int32_t lSessionBoundary) noexcept override;

 private:
  std::shared_ptr<FakeHalScript> m_Script;
};

// Registers the class in this process (in-process and local contexts) for
// as long as it lives; Create makes an object as a client would.
class FakeHalRegistration {
 public:
  explicit FakeHalRegistration(std::shared_ptr<FakeHalScript> script,
                               const platform::CLSID& clsid = kFakeMRVHALClass);
  ~FakeHalRegistration();
  FakeHalRegistration(const FakeHalRegistration&) = delete;
  FakeHalRegistration& operator=(const FakeHalRegistration&) = delete;

  // A new object through CoCreateInstance.
  platform::ComPtr<hal::IMRVHAL> Create() const;

 private:
  platform::CLSID m_Clsid;
  platform::ServerUsage m_Usage;
  std::uint32_t m_Cookie = 0;
};

}  // namespace settings_ui::testing
