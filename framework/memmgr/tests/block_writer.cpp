// Another process on a client's raster blocks, as the HAL is: it creates the
// memory manager's objects by class id, opens the buffer by the name it is
// given and writes blocks, descriptors and boundaries.
//
//   memmgr_test_writer <buffer name> fill        fill every block, then exit
//   memmgr_test_writer <buffer name> fill-one    fill block 0, say so, wait for stdin to close
//   memmgr_test_writer <buffer name> hold        attach, say so, wait for stdin to close, fill block 0
//
// It says "one", "held" or "done" on stdout; a failure prints its HRESULT
// and exits with 1.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/memmgr/memmgr_interfaces.h"
#include "platform/com/class_registry.h"

using namespace platform;
using namespace memmgr;

namespace {

[[noreturn]] void fail(const char* what, HRESULT hr) {
  std::printf("%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
  std::fflush(stdout);
  std::_Exit(1);
}

void check(const char* what, HRESULT hr) {
  if (FAILED(hr)) fail(what, hr);
}

void say(const char* note) {
  std::printf("%s\n", note);
  std::fflush(stdout);
}

void wait_for_stdin_to_close() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

// Block i holds the byte 'A' + i in 3 chunks, with a descriptor saying so.
void fill_block(IRasterBlocks* blocks, std::uint32_t index, std::uint32_t count) {
  std::uint64_t size = 0;
  check("GetBlockSize", blocks->GetBlockSize(&size));
  std::uint64_t filled = 0;
  for (int chunk = 0; chunk < 3; ++chunk) {
    std::uint8_t* window = nullptr;
    check("MapView", blocks->MapView(filled, size - filled, &window));
    std::uint64_t n = (size - filled) / 2;
    std::memset(window, 'A' + static_cast<int>(index), n);
    check("UnmapView", blocks->UnmapView(window));
    filled += n;
  }
  check("SetFilled", blocks->SetFilled(filled));
  ComPtr<IRasterBlockDescriptor> chunk;
  check("descriptor", create_instance(CLSID_RasterBlockDescriptor, CLSCTX_ALL, chunk));
  chunk->put_Image(static_cast<std::int32_t>(index));
  chunk->put_Side(static_cast<std::int32_t>(index % 2));
  chunk->put_NumberOfLines(static_cast<std::int32_t>(100 + index));
  chunk->put_BoundaryLevel(index + 1 == count ? 3 : 1);
  auto into_block = ComPtr<IRasterBlocks>(blocks).query<IRasterBlockDescriptor>();
  check("CopyFrom", into_block->CopyFrom(chunk.get()));
  check("SetBlockBoundary", blocks->SetBlockBoundary(index + 1 == count ? 3 : 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[2];
  std::optional<Bstr> name = Bstr::from_utf8(argv[1]);
  if (!name) return 2;
  ComPtr<IVBuffer> buffer;
  check("create VBuffer", create_instance(CLSID_VBuffer, CLSCTX_ALL, buffer));
  check("SetName", buffer->SetName(name->get()));
  ComPtr<IRasterBlocks> blocks;
  check("create RasterBlocks", create_instance(CLSID_RasterBlocks, CLSCTX_ALL, blocks));
  check("Attach", blocks->Attach(buffer.get()));
  std::uint32_t count = 0;
  check("GetBlockCount", blocks->GetBlockCount(&count));
  if (mode == "hold") {
    say("held");
    wait_for_stdin_to_close();
    fill_block(blocks.get(), 0, count);
    say("done");
    return 0;
  }
  check("Prepare", blocks->Prepare());
  for (std::uint32_t i = 0; i < count; ++i) {
    fill_block(blocks.get(), i, count);
    if (mode == "fill-one") {
      say("one");
      wait_for_stdin_to_close();
      return 0;
    }
    if (i + 1 < count) check("NextBlock", blocks->NextBlock());
  }
  if (blocks->NextBlock() != S_FALSE) fail("NextBlock past the end", E_UNEXPECTED);
  say("done");
  return 0;
}
