// The scriptable fake HAL and its class registration.
#include "settings_ui/testing/fake_mrvhal.h"

#include "hal/interface/mrvhal_codes.h"
#include "platform/com/class_registry.h"
#include "platform/text/bstr.h"
#include "platform/text/utf.h"

namespace settings_ui::testing {

namespace {

// The length comes from SysStringLen, not from a terminator. Null and text that does not convert
// both end as "", so Control records separately whether its input was null.
std::string Utf8(platform::BSTR text) {
  if (text == nullptr) return {};
  return platform::utf16_to_utf8(std::u16string_view(text, platform::SysStringLen(text))).value_or(std::string());
}

// A signed value keeps its bits: -1 as VT_I4 is recorded as 4294967295. A null variant or another
// type gives nullopt.
std::optional<std::uint32_t> NumberOf(const platform::VARIANT* variant) {
  if (variant == nullptr) return std::nullopt;
  switch (variant->vt) {
    case platform::VT_UI4:
      return variant->ulVal;
    case platform::VT_I4:
      return static_cast<std::uint32_t>(variant->lVal);
    default:
      return std::nullopt;
  }
}

}  // namespace

// Replaces an earlier answer to the same code. Record looks up hal::control_code of the word, so
// the key must be the reduced code and not the whole word.
void FakeHalScript::Answer(std::uint32_t code, FakeHalAnswer answer) {
  std::lock_guard<std::mutex> hold(m_Mutex);
  m_Answers[code] = std::move(answer);
}

void FakeHalScript::SetHook(std::function<std::optional<FakeHalAnswer>(const FakeHalCall&)> hook) {
  std::lock_guard<std::mutex> hold(m_Mutex);
  m_Hook = std::move(hook);
}

void FakeHalScript::SetLockResult(platform::HRESULT result, std::int32_t status) {
  std::lock_guard<std::mutex> hold(m_Mutex);
  m_LockResult = result;
  m_LockStatus = status;
}

// Returns a copy made under the lock, so a test can walk it while other threads go on recording.
std::vector<FakeHalCall> FakeHalScript::Calls() const {
  std::lock_guard<std::mutex> hold(m_Mutex);
  return m_Calls;
}

std::vector<std::uint32_t> FakeHalScript::ControlCodes() const {
  std::lock_guard<std::mutex> hold(m_Mutex);
  std::vector<std::uint32_t> codes;
  for (const FakeHalCall& call : m_Calls) {
    if (call.method == "Control") codes.push_back(hal::control_code(call.code));
  }
  return codes;
}

std::vector<std::string> FakeHalScript::Methods() const {
  std::lock_guard<std::mutex> hold(m_Mutex);
  std::vector<std::string> methods;
  for (const FakeHalCall& call : m_Calls) {
    methods.push_back(call.method == "Control" ? "Control " + std::to_string(hal::control_code(call.code))
                                               : call.method);
  }
  return methods;
}

void FakeHalScript::ClearCalls() {
  std::lock_guard<std::mutex> hold(m_Mutex);
  m_Calls.clear();
}

// The call is stored before it is answered, so a hook that reads Calls() finds its own call at the
// end.
FakeHalAnswer FakeHalScript::Record(const FakeHalCall& call) {
  std::function<std::optional<FakeHalAnswer>(const FakeHalCall&)> hook;
  {
    std::lock_guard<std::mutex> hold(m_Mutex);
    m_Calls.push_back(call);
    // The hook is copied because it runs without the lock: SetHook may replace m_Hook meanwhile,
    // even from inside the hook. The mutex is not recursive, so calling the hook under it would
    // deadlock as soon as the hook used the script.
    hook = m_Hook;
  }
  // The hook runs unlocked: it may script further answers.
  if (hook) {
    if (std::optional<FakeHalAnswer> answer = hook(call)) return *answer;
  }
  std::lock_guard<std::mutex> hold(m_Mutex);
  // The table is keyed by control code only; the other methods get a default answer, which their
  // callers drop.
  if (call.method != "Control") return {};
  auto found = m_Answers.find(hal::control_code(call.code));
  return found != m_Answers.end() ? found->second : FakeHalAnswer{};
}

std::pair<platform::HRESULT, std::int32_t> FakeHalScript::LockResult() const {
  std::lock_guard<std::mutex> hold(m_Mutex);
  return {m_LockResult, m_LockStatus};
}

FakeMRVHAL::FakeMRVHAL(std::shared_ptr<FakeHalScript> script) : m_Script(std::move(script)) {}

platform::HRESULT FakeMRVHAL::LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) noexcept {
  FakeHalCall call;
  call.method = "LockScanner";
  call.code = lPID;
  call.timeout = dwTimeout;
  // Recorded before the lock result is read, so a hook that calls SetLockResult changes the
  // outcome of this very call. The answer the hook returns is not used here.
  m_Script->Record(call);
  const auto [result, status] = m_Script->LockResult();
  if (lpStatus != nullptr) *lpStatus = status;
  return result;
}

platform::HRESULT FakeMRVHAL::UnlockScanner(std::int32_t* lpStatus) noexcept {
  FakeHalCall call;
  call.method = "UnlockScanner";
  m_Script->Record(call);
  if (lpStatus != nullptr) *lpStatus = 0;
  return platform::S_OK;
}

platform::HRESULT FakeMRVHAL::Control(std::int32_t lCC, platform::BSTR strXMLIn, platform::BSTR* strXMLOut,
                                      platform::VARIANT* pvBufIn, platform::VARIANT* pvBufOut) noexcept {
  // The method is noexcept, so an exception leaving it, from the hook or an allocation, would end
  // the process; it becomes E_FAIL instead.
  try {
    FakeHalCall call;
    call.method = "Control";
    call.code = lCC;
    call.xmlInNull = strXMLIn == nullptr;
    call.xmlIn = Utf8(strXMLIn);
    call.bufIn = NumberOf(pvBufIn);
    call.xmlOutGiven = strXMLOut != nullptr;
    const FakeHalAnswer answer = m_Script->Record(call);
    // Outputs are stored whatever answer.result says, so a script can pair a failure code with
    // data.
    if (answer.xmlOut && strXMLOut != nullptr) {
      std::optional<platform::Bstr> text = platform::Bstr::from_utf8(*answer.xmlOut);
      if (!text) return platform::E_INVALIDARG;
      // The old string is freed only after the new text has converted; on E_INVALIDARG the
      // caller's slot is as it was.
      platform::SysFreeString(*strXMLOut);
      *strXMLOut = text->release();
    }
    if (answer.bufOut && pvBufOut != nullptr) {
      // Releases what the variant held before its type is overwritten; afterwards that content
      // could no longer be found.
      platform::VariantClear(pvBufOut);
      pvBufOut->vt = platform::VT_UI4;
      pvBufOut->ulVal = *answer.bufOut;
    }
    return answer.result;
  } catch (...) {
    return platform::E_FAIL;
  }
}

platform::HRESULT FakeMRVHAL::Read(platform::BSTR strMMRasterName, platform::BSTR strMMMetaData,
                                   std::int32_t lSessionBoundary) noexcept {
  try {
    FakeHalCall call;
    call.method = "Read";
    call.code = lSessionBoundary;
    // Both texts share one field: "a" and "b" are recorded as "a|b", two nulls as "|".
    call.xmlIn = Utf8(strMMRasterName) + "|" + Utf8(strMMMetaData);
    m_Script->Record(call);
    return platform::S_OK;
  } catch (...) {
    return platform::E_FAIL;
  }
}

FakeHalRegistration::FakeHalRegistration(std::shared_ptr<FakeHalScript> script, const platform::CLSID& clsid)
    : m_Clsid(clsid) {
  // The lambda holds its own shared_ptr, so each object it makes reports to the same script, and
  // the script lives at least as long as the factory and those objects.
  auto factory = platform::make_com_object<platform::ClassFactory>(
      m_Usage, [script](const platform::IID& iid, void** object) {
        return platform::query_out(platform::make_com_object<FakeMRVHAL>(script), iid, object);
      });
  platform::CoRegisterClassObject(m_Clsid, factory.get(), platform::CLSCTX_INPROC_SERVER | platform::CLSCTX_LOCAL_SERVER,
                                  platform::REGCLS_MULTIPLEUSE, &m_Cookie);
}

FakeHalRegistration::~FakeHalRegistration() { platform::CoRevokeClassObject(m_Cookie); }

platform::ComPtr<hal::IMRVHAL> FakeHalRegistration::Create() const {
  platform::ComPtr<hal::IMRVHAL> object;
  platform::create_instance(m_Clsid, platform::CLSCTX_INPROC_SERVER, object);
  return object;
}

}  // namespace settings_ui::testing
