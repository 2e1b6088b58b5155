/*
 * Plays the HAL's part for the module under test: each call is added to a shared HalRecord under
 * its mutex, and the answers come from the script in that same record. Registration publishes a
 * class factory whose objects all point at the one record, so a test sees the calls of objects it
 * never holds itself. Read goes furthest, writing header, text and data into the buffer the caller
 * names. The script is read without the mutex, so a test sets it between calls, not while one
 * runs.
 */
#include "modules/inproc_hal/tests/fake_hal.h"

#include <cstring>

#include "framework/memmgr/memmgr_interfaces.h"
#include "hal/interface/mrvhal_codes.h"
#include "modules/inproc_hal/bstr_utf8.h"
#include "platform/com/class_registry.h"
#include "platform/com/server_module.h"
#include "platform/text/utf.h"

namespace inproc_hal::testing {

using platform::HRESULT;
using platform::S_OK;

FakeHal::FakeHal(HalRecord& record) : record_(record) {
  std::lock_guard<std::mutex> hold(record_.mutex);
  ++record_.objects_created;
}

void FakeHal::Add(HalCall call) {
  std::lock_guard<std::mutex> hold(record_.mutex);
  record_.calls.push_back(std::move(call));
}

HRESULT FakeHal::LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t) noexcept {
  Add({"Lock", lPID, 0, ""});
  *lpStatus = 7;
  return record_.script.lock;
}

HRESULT FakeHal::UnlockScanner(std::int32_t* lpStatus) noexcept {
  Add({"Unlock", 0, 0, ""});
  *lpStatus = 0;
  return S_OK;
}

HRESULT FakeHal::Control(std::int32_t lCC, platform::BSTR strXMLIn, platform::BSTR*, platform::VARIANT* pvBufIn,
                         platform::VARIANT*) noexcept {
  // No variant, or one of another type, is recorded as 0, so a recorded 0 does not tell a missing
  // value from a zero one.
  std::uint32_t value = pvBufIn != nullptr && pvBufIn->vt == platform::VT_UI4 ? pvBufIn->ulVal : 0;
  Add({"Control", lCC, value, Utf8(strXMLIn)});
  // Compares the code taken out of the control word, not the word itself, which may carry a value
  // in its higher bits.
  if (hal::control_code(lCC) == hal::MRVHAL_CC_SET_PROCESS_ID) return record_.script.set_process_id;
  return S_OK;
}

HRESULT FakeHal::Read(platform::BSTR strMMRasterName, platform::BSTR strMMMetaData, std::int32_t lSessionBoundary) noexcept {
  const std::string meta_name = Utf8(strMMMetaData);
  Add({"Read", lSessionBoundary, 0, Utf8(strMMRasterName) + "|" + meta_name});
  const HalScript& script = record_.script;
  if (script.during_read) script.during_read();
  // By now the call is recorded and the hook has run, so a read without metadata still counts and
  // can still be interrupted.
  if (!script.write_meta || meta_name == "None") return script.read;
  platform::ComPtr<memmgr::IVBuffer> meta;
  if (platform::create_instance(memmgr::CLSID_VBuffer, platform::CLSCTX_ALL, meta) != S_OK ||
      meta->SetName(strMMMetaData) != S_OK)
    return platform::E_FAIL;
  std::u16string xml = platform::utf8_to_utf16(script.xml).value_or(u"");
  const std::uint64_t xml_bytes = (xml.size() + 1) * 2;
  // Five 64-bit fields make the 40-byte header: text offset, text bytes, data offset, data bytes,
  // kind. The default text has 32 characters, so with its NUL it takes 33 * 2 = 66 bytes and the
  // data starts at 40 + 66 = 106.
  const std::uint64_t fields[5] = {40, xml_bytes, 40 + xml_bytes, script.data.size(), script.kind};
  std::uint8_t* view = nullptr;
  if (meta->MapView(0, 40 + xml_bytes + script.data.size(), &view) != S_OK) return platform::E_FAIL;
  std::memcpy(view, fields, sizeof fields);
  std::memcpy(view + 40, xml.c_str(), xml_bytes);
  if (!script.data.empty()) std::memcpy(view + 40 + xml_bytes, script.data.data(), script.data.size());
  meta->UnmapView(view);
  return script.read;
}

namespace {
platform::ServerUsage& FakeUsage() {
  static platform::ServerUsage usage;
  return usage;
}
}  // namespace

// The factory keeps a bare pointer to the record, so the record must outlive this registration and
// every object made through it.
FakeHalRegistration::FakeHalRegistration(HalRecord& record) {
  HalRecord* shared = &record;
  auto factory = platform::make_com_object<platform::ClassFactory>(
      FakeUsage(), [shared](const platform::IID& iid, void** object) {
        return platform::query_out(platform::make_com_object<FakeHal>(*shared), iid, object);
      });
  platform::CoRegisterClassObject(kFakeHalClass, factory.get(), platform::CLSCTX_LOCAL_SERVER,
                                  platform::REGCLS_MULTIPLEUSE, &cookie_);
}

FakeHalRegistration::~FakeHalRegistration() { platform::CoRevokeClassObject(cookie_); }

}  // namespace inproc_hal::testing
