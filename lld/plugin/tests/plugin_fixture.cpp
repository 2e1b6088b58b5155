// Test support of the plug-in interface.
#include "lld/plugin/tests/plugin_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "lld/settings/settings_xml.h"
#include "lld/util/device_on_event.h"

namespace lld::testing {

// Implements a fake device that acts out a shared script, and the helpers that call the module and
// take its answers apart. The fixture's factory gives the devices it makes the same FakeScript, so
// a test sets results there beforehand and reads the counters afterwards. To hold a call inside a
// device, a test sets blockControl, makes the call on another thread, then uses WaitEntered and
// Release in that order. Call copies the returned strings into an Answer, whose methods parse the
// error XML.
void FakeScript::WaitEntered() {
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return entered; });
}

// The flag changes under the mutex, so a device about to wait cannot miss it. It is not reset
// here, so later blocking calls pass straight through.
void FakeScript::Release() {
  std::lock_guard lock(mutex);
  released = true;
  changed.notify_all();
}

FakeDevice::FakeDevice(const std::string& path, std::shared_ptr<FakeScript> script)
    : CMRVBaseLLD(path), script_(std::move(script)) {}

// The count lives in the shared script, so it can still be read when the device is gone.
FakeDevice::~FakeDevice() { ++script_->destroyed; }

LLDError FakeDevice::CloseScanner() {
  ++script_->closes;
  return LLD_OK;
}

LLDError FakeDevice::DoControlCode(std::uint32_t code, platform::BSTR strIn, platform::BSTR* pstrOut,
                                   const void* pvBufIn, std::size_t stSizeIn, void* pvBufOut,
                                   std::size_t* pstOutBuffSize) {
  // Counted first, so calls that block or throw are included.
  ++script_->controls;
  // blockControl is read without the mutex, so set it before the calling thread starts. The wait
  // below gives up the mutex, which lets WaitEntered see entered and Release set released.
  if (script_->blockControl) {
    std::unique_lock lock(script_->mutex);
    script_->entered = true;
    script_->changed.notify_all();
    script_->changed.wait(lock, [&] { return script_->released; });
  }
  // Throws before any output is allocated, so no string is left without an owner.
  switch (script_->controlThrows) {
    case FakeScript::Throw::kBadAlloc:
      throw std::bad_alloc();
    case FakeScript::Throw::kOther:
      throw std::runtime_error("device failure");
    case FakeScript::Throw::kNone:
      break;
  }
  if (code == LLD_CC_GET_SUPPORTED && pstrOut) *pstrOut = platform::SysAllocString(u"<Scanner/>");
  // These two codes run the base class's own handling, so controlResult has no effect on them.
  if (code == LLD_CC_GET_FIRMWARE_VERSION || code == LLD_CC_GET_BACKGROUND_DATA) {
    return CMRVBaseLLD::DoControlCode(code, strIn, pstrOut, pvBufIn, stSizeIn, pvBufOut, pstOutBuffSize);
  }
  return script_->controlResult;
}

LLDError FakeDevice::Read(std::uint8_t* buffer, std::size_t* size, platform::BSTR* meta, std::uint32_t* boundary) {
  ++script_->reads;
  // Fills the whole capacity and leaves *size unchanged, so a read looks like a full buffer.
  std::memset(buffer, 0x5A, *size);
  *boundary = 1;
  // With readStoresMetadata a failing read leaves a string behind as well, which the module then
  // has to deal with.
  if (script_->readStoresMetadata || script_->readResult == LLD_OK) *meta = platform::SysAllocString(u"<Result/>");
  return script_->readResult;
}

std::string Utf8(platform::BSTR text) {
  if (text == nullptr) return {};
  // Takes the length from the BSTR itself, so a zero character inside the text does not cut it
  // short.
  platform::Bstr copy(std::u16string_view(text, platform::SysStringLen(text)));
  return copy.to_utf8().value_or("");
}

std::vector<std::string> TextsOf(const std::string& xml, const std::string& xpath) {
  std::vector<std::string> texts;
  // The selected nodes belong to doc, so their texts are copied out while it is alive.
  common::XmlDocPtr doc = sx::Parse(xml);
  for (xmlNode* node : sx::Select(doc.get(), nullptr, xpath)) texts.push_back(sx::Text(node));
  return texts;
}

// Returns -1 when there was no error text and -2 when it holds no ErrorCode element, so a missing
// code is not mistaken for 0.
int Answer::ErrorCode() const {
  if (!errorXml) return -1;
  common::XmlDocPtr doc = sx::Parse(*errorXml);
  xmlNode* code = sx::SelectFirst(doc.get(), nullptr, "/Result/ErrorCode");
  return code ? std::stoi(sx::Text(code)) : -2;
}

std::string Answer::Description() const {
  if (!errorXml) return "<none>";
  common::XmlDocPtr doc = sx::Parse(*errorXml);
  xmlNode* text = sx::SelectFirst(doc.get(), nullptr, "/Result/Description");
  return text ? sx::Text(text) : "<unparsed>";
}

PluginTest::PluginTest() {
  module_.SetDeviceFactory(
      [script = script_](const std::string& path) { return std::make_unique<FakeDevice>(path, script); });
}

void PluginTest::DeviceOn() {
  auto event = platform::Event::create(platform::EventReset::kManual, false, DeviceOnEventName(kScannerPath));
  ASSERT_TRUE(event.ok());
  event.object.set();
  // Kept in the fixture so that the event outlives this method.
  deviceOn_ = std::move(event.object);
}

LldHandle PluginTest::Open() {
  if (!deviceOn_) DeviceOn();
  LldHandle handle = 0;
  std::uint32_t size = sizeof handle;
  Answer answer = Call(0, LLD_CC_OPEN_DEVICE, kScannerPath, false, nullptr, 0, &handle, &size);
  EXPECT_TRUE(answer.ok) << answer.errorXml.value_or("");
  EXPECT_EQ(size, 8u);
  return handle;
}

Answer PluginTest::Call(LldHandle handle, std::uint32_t code, std::optional<std::string> strIn, bool wantOut,
                        const void* bufIn, std::uint32_t sizeIn, void* bufOut, std::uint32_t* sizeOut) {
  std::optional<platform::Bstr> in;
  // The in object must live until Control returns, because the call gets its raw pointer. Text
  // that does not convert leaves it empty, and Control then receives null.
  if (strIn) in = platform::Bstr::from_utf8(*strIn);
  platform::BSTR out = nullptr;
  platform::BSTR error = nullptr;
  Answer answer;
  answer.ok = module_.Control(handle, code, in ? in->get() : nullptr, wantOut ? &out : nullptr, bufIn, sizeIn, bufOut,
                              sizeOut, &error) != 0;
  if (error) answer.errorXml = Utf8(error);
  if (out) answer.out = Utf8(out);
  platform::SysFreeString(error);
  platform::SysFreeString(out);
  return answer;
}

}  // namespace lld::testing
