// A client process of the end-to-end tests, as a front end uses the module:
//   scan:                creates DUNE9XIP by its class id, connects to HAL
//                        instance 0, locks, configures and produces two pages,
//                        then an aborted one; checks pixels, descriptors,
//                        XML per block and attached data. Exit 0 when all hold.
//   hold READY_EVENT:    connects and locks, sets READY_EVENT, then waits on
//                        stdin until killed.
//   paced:               connects, locks, configures and produces one page
//                        into 16 blocks: exit 0 when the page came whole up
//                        to its 12th chunk, 21 when the call timed out.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/memmgr/memmgr_interfaces.h"
#include "hal/interface/mrvhal.h"
#include "hal/interface/mrvhal_codes.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "platform/com/class_registry.h"
#include "platform/process/process.h"
#include "platform/sync/kernel_objects.h"

namespace {

using namespace platform;

// Drives the scanning module from a separate process and turns the outcome into an exit code. Each
// mode begins with Connect, which creates the module, connects it and takes the scanner lock. Scan
// and Paced then query the same object for its producing interface, configure it and have it fill
// raster blocks, while Hold signals an event and sits on the lock. A setup step that fails ends
// the run with its own code, whereas a failed CHECK is counted and the run goes on, to end in 20.
constexpr CLSID kInProcClass = guid("{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}");  // INPROC_CLSID

int failures = 0;

// Does not leave the function on failure, so code that needs the checked value must test it again.
// The do/while wrapper makes the macro a single statement, usable under an if without braces.
#define CHECK(condition)                                                   \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

// Returns null as soon as one step fails, with the reason on stderr; a module that comes back is
// connected and locked. Anything but S_OK counts as failure, other success codes included.
ComPtr<hal::IMRVHAL> Connect() {
  ComPtr<hal::IMRVHAL> module;
  HRESULT hr = create_instance(kInProcClass, CLSCTX_INPROC_SERVER, module);
  if (hr != S_OK) {
    std::fprintf(stderr, "create: %s\n", describe_hresult(hr).c_str());
    return nullptr;
  }
  Bstr in(u"<HAL_CLSID>\n\t{A4C31911-82B8-4174-AA79-307F7227F1C7}\n</HAL_CLSID>");
  Bstr out;
  Variant buf_in, buf_out;
  hr = module->Control(hal::MRVHAL_CC_CONNECT, in.get(), out.put(), buf_in.get(), buf_out.get());
  if (hr != S_OK) {
    std::fprintf(stderr, "connect: %s\n", describe_hresult(hr).c_str());
    return nullptr;
  }
  std::int32_t status = -1;
  hr = module->LockScanner(static_cast<std::int32_t>(current_process_id()), &status, 5000);
  if (hr != S_OK) {
    std::fprintf(stderr, "lock: %s\n", describe_hresult(hr).c_str());
    return nullptr;
  }
  return module;
}

// Copies the range into a vector so that it can be compared with == in one expression.
std::vector<std::uint8_t> Bytes(const std::uint8_t* data, std::uint64_t count) { return {data, data + count}; }

// Reads a produced page back and compares it with what the adapter makes for that page number, so
// the formulas here and in the adapter must change together.
void CheckPage(memmgr::IRasterBlocks* blocks, int page) {
  auto descriptor = ComPtr<memmgr::IRasterBlocks>(blocks).query<memmgr::IRasterBlockDescriptor>();
  CHECK(descriptor);
  if (!descriptor) return;
  // The adapter's three chunks are expected one to a block. The payload's fourth block is not
  // looked at.
  for (std::uint32_t block = 0; block < 3; ++block) {
    // The fill, mapping and descriptor calls below name no block; they work on the one selected
    // here.
    CHECK(blocks->SelectBlock(block) == S_OK);
    std::uint64_t filled = 0;
    CHECK(blocks->GetFilled(&filled) == S_OK && filled == 600);
    std::uint8_t* view = nullptr;
    CHECK(blocks->MapView(0, 600, &view) == S_OK && view != nullptr);
    // The CHECK above only counts a null view, so it has to be kept from the loop here.
    if (view != nullptr) {
      bool pixels = true;
      // Page 2, block 1 starts at 32 + 4 = 36. One flag gathers the whole block, so a bad block is
      // reported once and not up to 600 times.
      for (std::uint32_t i = 0; i < 600; ++i) pixels = pixels && view[i] == static_cast<std::uint8_t>(page * 16 + block * 4 + i);
      CHECK(pixels);
      blocks->UnmapView(view);
    }
    std::int32_t value = -1;
    CHECK(descriptor->get_Page(&value) == S_OK && value == page);
    CHECK(descriptor->get_BytesPerLine(&value) == S_OK && value == 300);
    CHECK(descriptor->get_LineOffset(&value) == S_OK && value == static_cast<std::int32_t>(block * 2));
    // The first two blocks end inside the image with level 1, and the last one ends the page with
    // level 3.
    CHECK(descriptor->get_BoundaryLevel(&value) == S_OK && value == (block == 2 ? 3 : 1));
    // The block's own Result, and only it.
    Bstr xml;
    CHECK(descriptor->get_ResultXML(xml.put()) == S_OK);
    const std::string text = xml.to_utf8().value_or("");
    const std::string offset = "<LineOffset>" + std::to_string(block * 2) + "</LineOffset>";
    CHECK(text.find(offset) != std::string::npos);
    // The first and last place of the tag differ as soon as a second Result is in the text.
    CHECK(text.find("<Result>") == text.rfind("<Result>"));
  }
  const std::uint8_t* data = nullptr;
  std::uint64_t count = 0;
  // The adapter's 8 background bytes are expected in halves: the first four for the front, the
  // last four for the back.
  CHECK(blocks->GetFrontData(&data, &count) == S_OK && Bytes(data, count) == (std::vector<std::uint8_t>{1, 2, 3, 4}));
  CHECK(blocks->GetBackData(&data, &count) == S_OK && Bytes(data, count) == (std::vector<std::uint8_t>{5, 6, 7, 8}));
}

// Produces pages 1 and 2 in order, each into a payload of its own, then asks for a stop and
// produces once more. The order matters, because the adapter numbers pages from the open onwards.
int Scan() {
  ComPtr<hal::IMRVHAL> module = Connect();
  if (!module) return 10;
  ComPtr<inproc_hal::IMRVModule> source = module.query<inproc_hal::IMRVModule>();
  ComPtr<memmgr::IActivityStatus> activity;
  // This object goes to Configure and is also kept here, since the stop is later requested through
  // it.
  if (!source || create_instance(memmgr::CLSID_ActivityStatus, CLSCTX_ALL, activity) != S_OK) return 11;
  Bstr settings(u"<Settings/>");
  HRESULT hr = source->Configure(0, nullptr, nullptr, activity.get(), settings.get());
  if (hr != S_OK) {
    std::fprintf(stderr, "configure: %s\n", describe_hresult(hr).c_str());
    return 12;
  }
  for (int page = 1; page <= 2; ++page) {
    ComPtr<memmgr::IRasterBlocks> blocks;
    // Blocks of 4096 bytes leave room for a 600-byte chunk, and four of them are one more than the
    // page needs.
    if (create_instance(memmgr::CLSID_RasterBlocks, CLSCTX_ALL, blocks) != S_OK || blocks->Init(4096, 4) != S_OK) return 13;
    hr = source->Produce(blocks.get());
    if (hr != S_OK) {
      std::fprintf(stderr, "produce page %d: %s\n", page, describe_hresult(hr).c_str());
      return 14;
    }
    CheckPage(blocks.get(), page);
  }
  ComPtr<memmgr::IRasterBlocks> blocks;
  if (create_instance(memmgr::CLSID_RasterBlocks, CLSCTX_ALL, blocks) != S_OK || blocks->Init(4096, 4) != S_OK) return 13;
  // The stop is requested before Produce is called, as Produce holds this thread until it returns.
  // It must then answer E_ABORT and leave boundary level 6 on the new payload.
  CHECK(activity->RequestStop() == S_OK);
  CHECK(source->Produce(blocks.get()) == E_ABORT);
  std::int32_t level = 0;
  CHECK(blocks->GetBoundary(&level) == S_OK && level == 6);
  std::int32_t status = -1;
  // Undoes Connect in reverse order: first the lock, then the connection.
  CHECK(module->UnlockScanner(&status) == S_OK);
  Bstr out;
  Variant buf_in, buf_out;
  CHECK(module->Control(hal::MRVHAL_CC_DISCONNECT, nullptr, out.put(), buf_in.get(), buf_out.get()) == S_OK);
  return failures == 0 ? 0 : 20;
}

// Uses whatever pace the adapter's file sets, and tells a timeout apart from other failures by its
// exit code.
int Paced() {
  ComPtr<hal::IMRVHAL> module = Connect();
  if (!module) return 10;
  ComPtr<inproc_hal::IMRVModule> source = module.query<inproc_hal::IMRVModule>();
  ComPtr<memmgr::IActivityStatus> activity;
  if (!source || create_instance(memmgr::CLSID_ActivityStatus, CLSCTX_ALL, activity) != S_OK) return 11;
  Bstr settings(u"<Settings/>");
  if (source->Configure(0, nullptr, nullptr, activity.get(), settings.get()) != S_OK) return 12;
  ComPtr<memmgr::IRasterBlocks> blocks;
  // At one chunk to a block, 16 blocks have room for a page of up to 16 chunks.
  if (create_instance(memmgr::CLSID_RasterBlocks, CLSCTX_ALL, blocks) != S_OK || blocks->Init(4096, 16) != S_OK) return 13;
  const HRESULT hr = source->Produce(blocks.get());
  // Tested before the general failure below, which would otherwise turn a timeout into 14.
  if (hr == RPC_E_TIMEOUT) return 21;
  if (hr != S_OK) {
    std::fprintf(stderr, "produce: %s\n", describe_hresult(hr).c_str());
    return 14;
  }
  std::uint64_t filled = 0;
  // Blocks count from 0, so 11 is the twelfth chunk. The && stops at the first failing call, so
  // filled is compared only after it was fetched.
  CHECK(blocks->SelectBlock(11) == S_OK && blocks->GetFilled(&filled) == S_OK && filled == 600);
  return failures == 0 ? 0 : 20;
}

// The event is set only after Connect has the lock, so whoever waits on it knows the scanner is
// taken. The module stays alive in this frame for as long as the loop waits.
int Hold(const char* ready_name) {
  ComPtr<hal::IMRVHAL> module = Connect();
  if (!module) return 10;
  Created<Event> ready = Event::open(ready_name);
  if (!ready.ok() || !ready.object.set()) return 15;
  char byte;
  // Bytes that arrive are thrown away; end of input or a read error ends the wait, and the process
  // then exits with 0.
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "scan") == 0) return Scan();
  if (argc == 2 && std::strcmp(argv[1], "paced") == 0) return Paced();
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
  // An unknown mode or a wrong number of arguments ends here.
  return 64;
}
