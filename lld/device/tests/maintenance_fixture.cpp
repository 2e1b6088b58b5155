// The maintenance tests' devices, description and polls.
#include "lld/device/tests/maintenance_fixture.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "lld/device/maintenance_xml.h"
#include "platform/text/bstr.h"
#include "platform/text/utf.h"

namespace lld::testing {

namespace {

// Builds a richer scanner description and drives a calibration through the device's control codes.
// The stored description is edited as UTF-8, turned back into UTF-16 bytes and handed out as a
// resource a test device can be constructed with. On an open and locked device, a test starts the
// calibration and then polls its status until a wanted or final code appears. A pair of FIFOs
// holds a library call in place so that a test can act while it is inside. Fatal assertions leave
// the helper they stand in, not the test that called it.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// A resource that is absent or not convertible becomes empty text, so the first ReplaceOnce
// reports the item it could not find. Each replacement repeats the item it matched and appends the
// new ones, which keeps the original entries and their order.
std::vector<std::uint8_t> MakeDescription() {
  std::optional<std::u16string> stored = LoadXmlResource(AdapterResources(), kSupportedSettingsResource);
  std::string text = platform::utf16_to_utf8(stored.value_or(u"")).value_or("");
  ReplaceOnce(text, "<Item Name=\"Control\" Type=\"Eject\" ID=\"Eject1\"/>",
              "<Item Name=\"Control\" Type=\"Eject\" ID=\"Eject1\"/>"
              "<Item Name=\"Control\" Type=\"Lamp\" ID=\"Lamp1\"/>"
              "<Item Name=\"Control\" Type=\"Load\" ID=\"Load1\"/>"
              "<Item Name=\"Indicator\" Type=\"Lamp\" ID=\"NotAControl\"/>"
              "<Item Name=\"Control\" ID=\"NoType\"/>");
  ReplaceOnce(text, "<Item Name=\"Sensor\" ID=\"PaperPresent\" Type=\"Media\" Usage=\"Poll\"/>",
              "<Item Name=\"Sensor\" ID=\"PaperPresent\" Type=\"Media\" Usage=\"Poll\"/>"
              "<Item Name=\"Sensor\" ID=\"NoUsage\" Type=\"Media\"/>"
              "<Item Name=\"Sensor\" ID=\"CoverPoll\" Type=\"Cover\" Usage=\"Poll\"/>"
              "<Item Name=\"Sensor\" ID=\"Pushed\" Type=\"Media\" Usage=\"Push\"/>");
  ReplaceOnce(text, "<Item Name=\"Indicator\" Type=\"Segment\" ID=\"Segment1\"/>",
              "<Item Name=\"Indicator\" Type=\"Segment\" ID=\"Segment1\"/>"
              "<Item Name=\"Sensor\" ID=\"OnTheScanner\" Type=\"Media\" Usage=\"Poll\"/>");
  ReplaceOnce(text, "<Item Name=\"Event\" ID=\"Long0\" Type=\"Long\"/>",
              "<Item Name=\"Event\" ID=\"Long0\" Type=\"Long\"/>"
              "<Item Name=\"Sensor\" ID=\"OnAButton\" Type=\"Media\" Usage=\"Poll\"/>");
  // The resource form is UTF-16, little-endian: the mark FF FE, then the low byte of each unit
  // before the high one. '<' (0x003C) becomes 3C 00.
  std::u16string wide = platform::utf8_to_utf16(text).value_or(u"");
  std::vector<std::uint8_t> bytes = {0xFF, 0xFE};
  for (char16_t c : wide) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

}  // namespace

ResourceModule TestDescriptionResources() {
  // Static storage builds the description once and keeps the bytes and the table alive for every
  // device made from them.
  static const std::vector<std::uint8_t> bytes = MakeDescription();
  static const XmlResource resources[] = {{kSupportedSettingsResource, bytes}};
  return resources;
}

void MaintenanceFixture::OpenAndLock(MaintenanceDevice& device) {
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  std::uint32_t wait = 0;
  std::size_t size = 0;
  ASSERT_EQ(device.DoControlCode(LLD_CC_LOCK_SCANNER, nullptr, nullptr, &wait, 4, nullptr, &size), LLD_OK);
}

LLDError MaintenanceFixture::Start(MaintenanceDevice& device, std::string* xml) {
  platform::Bstr out;
  std::size_t size = 0;
  LLDError result = device.DoControlCode(LLD_CC_START_CALIBRATION, nullptr, out.put(), nullptr, 0, nullptr, &size);
  // The text is stored before the result is judged, so a refused start still overwrites the
  // caller's string, with an empty one if there is no readable text.
  if (xml != nullptr) *xml = out.to_utf8().value_or("");
  return result;
}

StatusPoll MaintenanceFixture::Poll(MaintenanceDevice& device, std::uint32_t cancel) {
  StatusPoll poll;
  platform::Bstr out;
  // Preset to a value that is none of the calibration codes, so a poll that wrote no code can be
  // told from one that reported 0.
  std::uint32_t code = 0xFFFFFFFF;
  poll.size = sizeof code;
  poll.result = device.DoControlCode(LLD_CC_GET_CALIBRATION_STATUS, nullptr, out.put(), &cancel, sizeof cancel, &code,
                                     &poll.size);
  poll.code = code;
  poll.xml = out.to_utf8().value_or("");
  return poll;
}

StatusPoll MaintenanceFixture::PollUntilEnded(MaintenanceDevice& device, std::vector<std::uint32_t>* seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  StatusPoll poll;
  while (std::chrono::steady_clock::now() < deadline) {
    poll = Poll(device);
    // Repeats in a row are stored once: polls of 2, 2, 4, 4, 5 leave 2, 4, 5. A state shorter than
    // the gap between two polls can be missed.
    if (seen != nullptr && (seen->empty() || seen->back() != poll.code)) seen->push_back(poll.code);
    // A failed poll ends the wait too, so the caller has to look at the result as well as the
    // code.
    if (poll.result != LLD_OK || poll.code == kCalComplete || poll.code == kCalCompleteWithError ||
        poll.code == kCalCanceled) {
      return poll;
    }
    std::this_thread::yield();
  }
  ADD_FAILURE() << "the calibration did not end";
  return poll;
}

// A timeout returns false without recording a failure. The final codes do not stop the loop, so
// waiting for a code the run has already passed takes the full 10 s.
bool MaintenanceFixture::PollUntil(MaintenanceDevice& device, std::uint32_t code) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Poll(device).code == code) return true;
    std::this_thread::yield();
  }
  return false;
}

LLDError MaintenanceFixture::ValueControl(MaintenanceDevice& device, std::uint32_t code, const std::string& text,
                                          std::uint32_t value, std::size_t size) {
  std::optional<platform::Bstr> in = platform::Bstr::from_utf8(text);
  std::size_t outSize = 0;
  // The size is passed apart from the value, which lets a test announce a length other than the 4
  // bytes behind the pointer.
  return device.DoControlCode(code, in->get(), nullptr, &value, size, nullptr, &outSize);
}

// mkfifo fails on a path that already exists, so this can run once per host directory.
void MaintenanceFixture::MakeGate() {
  ASSERT_EQ(::mkfifo(HostPath("fake_oem.entered").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(HostPath("fake_oem.gate").c_str(), 0600), 0);
}

void MaintenanceFixture::WaitEntered() {
  // No data is exchanged: opening a FIFO for reading blocks until its other end is opened for
  // writing, and that meeting is the signal.
  int entered = ::open(HostPath("fake_oem.entered").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(entered, 0);
  ::close(entered);
}

void MaintenanceFixture::OpenGate() {
  // The reverse direction: this open blocks until a reader is at the gate, so it cannot release a
  // call before that call waits.
  int gate = ::open(HostPath("fake_oem.gate").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(gate, 0);
  ::close(gate);
}

}  // namespace lld::testing
