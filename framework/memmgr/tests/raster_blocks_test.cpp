// The memory manager's objects in one process: blocks written through
// windows and read back through a second object on the same buffer, the
// results that belong to each block, names, copies and the stop request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/memmgr/memmgr_objects.h"
#include "framework/memmgr/raster_layout.h"
#include "framework/memmgr/vbuffer.h"
#include "platform/com/com_ptr.h"
#include "platform/testing/temp_machine_root.h"

namespace memmgr {
namespace {

using namespace platform;

// Exercises the objects inside one process, made by the make_ functions without any registration.
// Most tests that need two parties give each its own object on the same named buffer, so what one
// writes has to reach the other through the mapping and not through shared members. Around the
// normal paths the tests pin the refusals: calls before Init, ranges one byte too long, windows
// closed twice and broken documents. Each object has its own current block, so writer and reader
// move through the blocks independently.
Bstr text(const char* utf8) { return Bstr::from_utf8(utf8).value(); }

std::string name_of(IVBufferName* buffer) {
  Bstr name;
  EXPECT_EQ(buffer->GetName(name.put()), S_OK);
  return name.to_utf8().value_or("");
}

// A second object on the same blocks, attached through the buffer's name
// as another process attaches.
ComPtr<IRasterBlocks> attach_by_name(const std::string& name) {
  ComPtr<IVBuffer> buffer = make_vbuffer();
  EXPECT_EQ(buffer->SetName(text(name.c_str()).get()), S_OK);
  ComPtr<IRasterBlocks> blocks = make_raster_blocks();
  EXPECT_EQ(blocks->Attach(buffer.get()), S_OK);
  return blocks;
}

// The reference taken here ends with the call; the blocks object keeps its own, so the name
// remains valid while `blocks` lives.
std::string buffer_name(IRasterBlocks* blocks) {
  ComPtr<IVBuffer> buffer;
  EXPECT_EQ(blocks->GetVBuffer(buffer.put()), S_OK);
  return name_of(buffer.get());
}

class MemMgrObjects : public platform::testing::MachineRootTest {};

TEST_F(MemMgrObjects, BlocksWrittenInChunksAreReadBackThroughAnotherObject) {
  ComPtr<IRasterBlocks> client = make_raster_blocks();
  ASSERT_EQ(client->Init(4096, 3), S_OK);
  ComPtr<IRasterBlocks> writer = attach_by_name(buffer_name(client.get()));
  ASSERT_EQ(writer->Prepare(), S_OK);

  for (std::uint32_t block = 0; block < 3; ++block) {
    std::uint64_t size = 0;
    ASSERT_EQ(writer->GetBlockSize(&size), S_OK);
    std::uint64_t filled = 0;
    for (std::uint64_t chunk : {1000u, 1500u, 600u}) {
      std::uint8_t* window = nullptr;
      // Each window opens where the last chunk ended and covers the rest of the block: 4096, 3096,
      // then 1596 bytes. Only the chunk's part of it is written.
      ASSERT_EQ(writer->MapView(filled, size - filled, &window), S_OK);
      std::memset(window, 'a' + static_cast<int>(block), chunk);
      ASSERT_EQ(writer->UnmapView(window), S_OK);
      filled += chunk;
    }
    ASSERT_EQ(writer->SetFilled(filled), S_OK);
    auto descriptor = writer.query<IRasterBlockDescriptor>();
    ASSERT_TRUE(descriptor);
    descriptor->put_Image(static_cast<std::int32_t>(block) + 1);
    descriptor->put_NumberOfLines(31);
    ASSERT_EQ(writer->SetBlockBoundary(block == 2 ? 3 : 1), S_OK);
    // On the last block NextBlock answers S_FALSE and does not move.
    EXPECT_EQ(writer->NextBlock(), block == 2 ? S_FALSE : S_OK);
  }

  std::int32_t level = 0;
  ASSERT_EQ(client->GetBoundary(&level), S_OK);
  // Nobody sets the payload's level directly; it is the 3 given to the last block's boundary.
  EXPECT_EQ(level, 3);
  // Moves only the client's position; the writer's stays on its last block.
  ASSERT_EQ(client->FirstBlock(), S_OK);
  auto descriptor = client.query<IRasterBlockDescriptor>();
  for (std::uint32_t block = 0; block < 3; ++block) {
    std::uint64_t filled = 0;
    ASSERT_EQ(client->GetFilled(&filled), S_OK);
    EXPECT_EQ(filled, 3100u);
    std::uint8_t* data = nullptr;
    ASSERT_EQ(client->MapView(0, 4096, &data), S_OK);
    EXPECT_EQ(data[0], 'a' + block);
    EXPECT_EQ(data[3099], 'a' + block);
    // The chunks add up to 1000 + 1500 + 600 = 3100 bytes, so index 3100 is the first byte nobody
    // wrote.
    EXPECT_EQ(data[3100], 0);
    client->UnmapView(data);
    std::int32_t image = 0, lines = 0, boundary = 0;
    descriptor->get_Image(&image);
    descriptor->get_NumberOfLines(&lines);
    client->GetBlockBoundary(&boundary);
    EXPECT_EQ(image, static_cast<std::int32_t>(block) + 1);
    EXPECT_EQ(lines, 31);
    EXPECT_EQ(boundary, block == 2 ? 3 : 1);
    client->NextBlock();
  }
}

TEST_F(MemMgrObjects, WindowsAndCountsOutsideABlockAreRefused) {
  ComPtr<IRasterBlocks> blocks = make_raster_blocks();
  std::uint8_t* window = nullptr;
  EXPECT_EQ(blocks->MapView(0, 1, &window), E_UNEXPECTED);  // nothing to map yet
  EXPECT_EQ(blocks->FirstBlock(), E_UNEXPECTED);
  EXPECT_EQ(blocks->Init(0, 4), E_INVALIDARG);
  EXPECT_EQ(blocks->Init(4096, 0), E_INVALIDARG);
  // One block of 2^40 bytes is already more than kMaxLayoutBytes (2^36).
  EXPECT_EQ(blocks->Init(1ull << 40, 1000), E_INVALIDARG);
  ASSERT_EQ(blocks->Init(4096, 2), S_OK);
  // An object takes its blocks once; a second Init is refused even with the same geometry.
  EXPECT_EQ(blocks->Init(4096, 2), E_UNEXPECTED);

  // The window starts inside the block but would end at 4100, past its 4096 bytes.
  EXPECT_EQ(blocks->MapView(4090, 10, &window), E_INVALIDARG);
  EXPECT_EQ(blocks->MapView(4096, 1, &window), E_INVALIDARG);
  EXPECT_EQ(blocks->MapView(0, 0, &window), E_INVALIDARG);
  // Offset plus length wraps to 0 in 64 bits, so a bounds check that simply added them would let
  // this through.
  EXPECT_EQ(blocks->MapView(1, 0xFFFFFFFFFFFFFFFFull, &window), E_INVALIDARG);
  // None of the refused calls has stored an address.
  EXPECT_EQ(window, nullptr);
  std::uint8_t stray = 0;
  // An address that no MapView call gave out is refused.
  EXPECT_EQ(blocks->UnmapView(&stray), E_INVALIDARG);
  EXPECT_EQ(blocks->SetFilled(4097), E_INVALIDARG);
  EXPECT_EQ(blocks->SelectBlock(2), E_INVALIDARG);
  ASSERT_EQ(blocks->SelectBlock(1), S_OK);
  EXPECT_EQ(blocks->NextBlock(), S_FALSE);
  std::uint32_t current = 9;
  blocks->GetCurrentBlock(&current);
  EXPECT_EQ(current, 1u);
  // The last block's window ends where the buffer ends.
  ASSERT_EQ(blocks->MapView(0, 4096, &window), S_OK);
  window[4095] = 7;
  EXPECT_EQ(blocks->UnmapView(window), S_OK);
  // The window was closed by the line above, so its address no longer counts as open.
  EXPECT_EQ(blocks->UnmapView(window), E_INVALIDARG);
}

TEST_F(MemMgrObjects, EachBlockAnswersWithItsOwnResults) {
  ComPtr<IRasterBlocks> client = make_raster_blocks();
  ASSERT_EQ(client->Init(65536, 3), S_OK);
  // The HAL's side: one descriptor copied per successful adapter call, an
  // error code for a failed one; a duplex block takes two calls.
  ComPtr<IRasterBlocks> writer = attach_by_name(buffer_name(client.get()));
  ASSERT_EQ(writer->Prepare(), S_OK);
  auto into_block = writer.query<IRasterBlockDescriptor>();
  ComPtr<IRasterBlockDescriptor> chunk = make_descriptor();
  chunk->put_Side(2);
  chunk->put_NumberOfLines(16);
  // Each copy into the block stores the descriptor's values and counts one result for the current
  // block.
  ASSERT_EQ(into_block->CopyFrom(chunk.get()), S_OK);  // result 0
  chunk->put_NumberOfLines(32);
  ASSERT_EQ(chunk->CopyTo(into_block.get()), S_OK);    // result 1
  ASSERT_EQ(writer->NextBlock(), S_OK);
  chunk->put_Side(0);
  ASSERT_EQ(into_block->CopyFrom(chunk.get()), S_OK);  // result 2
  // A failed call has no descriptor to copy, but it still has a Result in the document. Setting
  // the error code counts it, which keeps later blocks' indexes in step.
  ASSERT_EQ(into_block->put_ErrorCode(0x8000), S_OK);  // result 3: the failed call
  ASSERT_EQ(into_block->put_BoundaryLevel(6), S_OK);

  // The client's module sets the read's whole document on its payload.
  const char* operation =
      "<Operation><Result><Image>0</Image></Result><Result><Image>1</Image></Result>"
      "<Result><Image>2</Image></Result><Result><ErrorCode>32768</ErrorCode></Result></Operation>";
  // The document is kept by the client's object, while the counts come from the records the writer
  // filled in the mapping.
  auto payload = client.query<IRasterBlockDescriptor>();
  ASSERT_EQ(payload->put_ResultXML(text(operation).get()), S_OK);
  // By the records, block 0 owns results 0 and 1, block 1 owns 2 and 3, and block 2 owns none.
  // Each answer is wrapped in its own Operation, even when it is empty.
  const char* expected[] = {
      "<Operation><Result><Image>0</Image></Result><Result><Image>1</Image></Result></Operation>",
      "<Operation><Result><Image>2</Image></Result><Result><ErrorCode>32768</ErrorCode></Result></Operation>",
      "<Operation></Operation>",
  };
  client->FirstBlock();
  for (const char* block_xml : expected) {
    Bstr xml;
    ASSERT_EQ(payload->get_ResultXML(xml.put()), S_OK);
    EXPECT_EQ(xml.to_utf8().value(), block_xml);
    client->NextBlock();
  }
  client->SelectBlock(0);
  std::int32_t lines = 0, side = -1, level = 0;
  payload->get_NumberOfLines(&lines);
  payload->get_Side(&side);
  // The second copy replaced the first one's 16 lines: a block keeps one set of values however
  // many results it has.
  EXPECT_EQ(lines, 32);
  EXPECT_EQ(side, 2);
  client->GetBoundary(&level);
  // The level was put through the writer's descriptor interface, and reaches the payload's level
  // as SetBlockBoundary's does.
  EXPECT_EQ(level, 6);

  // A pipeline copy of a block takes its values and its own results.
  ComPtr<IPipelineDataObject> copy = make_pipeline_data_object();
  auto copy_descriptor = copy.query<IRasterBlockDescriptor>();
  // The source is the client's current block, 0, so the copy receives that block's two results and
  // not the whole document.
  ASSERT_EQ(copy_descriptor->CopyFrom(payload.get()), S_OK);
  Bstr copied;
  ASSERT_EQ(copy_descriptor->get_ResultXML(copied.put()), S_OK);
  EXPECT_EQ(copied.to_utf8().value(), expected[0]);
  copy_descriptor->get_NumberOfLines(&lines);
  EXPECT_EQ(lines, 32);

  // A document that does not parse is reported, not guessed at.
  ASSERT_EQ(payload->put_ResultXML(text("<Operation><Result>").get()), S_OK);
  Bstr broken;
  EXPECT_EQ(payload->get_ResultXML(broken.put()), HRESULT_FROM_WIN32(kErrorInvalidData));
  // The next read's document replaces what the blocks were read from.
  ASSERT_EQ(payload->put_ResultXML(text("<Operation><Result><Image>7</Image></Result></Operation>").get()), S_OK);
  // Asked twice because the parsed results are kept after the first request; the second answer has
  // to be the same. Block 0 still claims two results, but this document has one, and the answer
  // holds just that one.
  for (int asked = 0; asked < 2; ++asked) {
    Bstr next;
    ASSERT_EQ(payload->get_ResultXML(next.put()), S_OK);
    EXPECT_EQ(next.to_utf8().value(), "<Operation><Result><Image>7</Image></Result></Operation>");
  }
  ASSERT_EQ(payload->put_ResultXML(nullptr), S_OK);
  // With no document the answer is S_FALSE and a null string, unlike the empty Operation given for
  // a block without results.
  EXPECT_EQ(payload->get_ResultXML(broken.put()), S_FALSE);
  EXPECT_TRUE(broken.is_null());
}

TEST_F(MemMgrObjects, BuffersAreCreatedOnceAndOpenedByName) {
  ComPtr<IVBuffer> meta = make_vbuffer();
  ASSERT_EQ(meta->Create(0x100000, text("Meta").get()), S_OK);
  const std::string name = name_of(meta.get());
  // Create qualifies a plain name, and GetName returns the qualified form that other objects open.
  EXPECT_EQ(name, qualified_mapping_name("Meta"));
  EXPECT_NE(name, "Meta");

  // A second creator of the same name shares nothing by accident.
  ComPtr<IVBuffer> second = make_vbuffer();
  // The plain name and its qualified form lead to the same mapping, so both are refused as already
  // existing.
  EXPECT_EQ(second->Create(4096, text("Meta").get()), HRESULT_FROM_WIN32(kErrorAlreadyExists));
  EXPECT_EQ(second->Create(4096, text(name.c_str()).get()), HRESULT_FROM_WIN32(kErrorAlreadyExists));
  // SetName only opens; it does not create a buffer that is missing.
  EXPECT_EQ(second->SetName(text("Nothing here").get()), HRESULT_FROM_WIN32(kErrorFileNotFound));
  EXPECT_EQ(second->SetName(nullptr), E_INVALIDARG);
  EXPECT_EQ(second->Create(0, text("Empty").get()), E_INVALIDARG);

  ComPtr<IVBuffer> opened = make_vbuffer();
  ASSERT_EQ(opened->SetName(text(name.c_str()).get()), S_OK);
  std::uint64_t size = 0;
  ASSERT_EQ(opened->GetSize(&size), S_OK);
  EXPECT_EQ(size, 0x100000u);
  std::uint8_t* at_end = nullptr;
  // 0xFFFFC + 4 is 0x100000, exactly the buffer's end; the same length one byte further on is
  // refused below.
  ASSERT_EQ(opened->MapView(0xFFFFC, 4, &at_end), S_OK);
  std::memcpy(at_end, "tail", 4);
  EXPECT_EQ(opened->MapView(0xFFFFD, 4, &at_end), E_INVALIDARG);

  std::uint8_t* seen = nullptr;
  ASSERT_EQ(meta->MapView(0xFFFFC, 4, &seen), S_OK);
  EXPECT_EQ(std::memcmp(seen, "tail", 4), 0);
  // Closing the handle keeps the windows readable, as views outlive handles.
  ASSERT_EQ(meta->Close(), S_OK);
  EXPECT_EQ(std::memcmp(seen, "tail", 4), 0);
  EXPECT_EQ(meta->UnmapView(seen), S_OK);
  // An open window outlives Close, but a new one needs the handle.
  EXPECT_EQ(meta->MapView(0, 4, &seen), E_UNEXPECTED);

  ComPtr<IVBufferName> by_name = opened.query<IVBufferName>();
  ASSERT_TRUE(by_name);
  EXPECT_EQ(name_of(by_name.get()), name);
}

TEST_F(MemMgrObjects, AttachingToABufferWithoutBlocksIsRefused) {
  ComPtr<IVBuffer> plain = make_vbuffer();
  // 100 bytes have room for the 64-byte header, so this buffer is refused for lacking the magic;
  // the 8-byte one below is refused for its size, with the same code.
  ASSERT_EQ(plain->Create(100, text("Plain").get()), S_OK);
  ComPtr<IRasterBlocks> blocks = make_raster_blocks();
  EXPECT_EQ(blocks->Attach(plain.get()), HRESULT_FROM_WIN32(kErrorBadFormat));
  ComPtr<IVBuffer> tiny = make_vbuffer();
  ASSERT_EQ(tiny->Create(8, text("Tiny").get()), S_OK);
  EXPECT_EQ(blocks->Attach(tiny.get()), HRESULT_FROM_WIN32(kErrorBadFormat));
  ComPtr<IVBuffer> unopened = make_vbuffer();
  // This buffer was neither created nor opened, so there is nothing to read a header from.
  EXPECT_EQ(blocks->Attach(unopened.get()), E_UNEXPECTED);
  EXPECT_EQ(blocks->Attach(nullptr), E_POINTER);
  // Refusals leave the object free to attach to something sound.
  ComPtr<IRasterBlocks> sound = make_raster_blocks();
  ASSERT_EQ(sound->Init(512, 2), S_OK);
  ComPtr<IVBuffer> sound_buffer;
  sound->GetVBuffer(sound_buffer.put());
  // The same object that was refused four times above now attaches.
  EXPECT_EQ(blocks->Attach(sound_buffer.get()), S_OK);
}

TEST_F(MemMgrObjects, PipelineCopiesHoldTheirOwnBytes) {
  ComPtr<IPipelineDataObject> copy = make_pipeline_data_object();
  std::uint8_t* data = nullptr;
  // Before Allocate the buffer holds no bytes, so even a one-byte window is out of range.
  EXPECT_EQ(copy->MapView(0, 1, &data), E_INVALIDARG);
  EXPECT_EQ(copy->SetDataLength(1), E_INVALIDARG);
  EXPECT_EQ(copy->SetDataLength(0), S_OK);  // an empty block's copy
  ASSERT_EQ(copy->Allocate(8192), S_OK);
  ASSERT_EQ(copy->MapView(0, 8192, &data), S_OK);
  // Not cleared (a copy is written whole before it is read): held to its end.
  data[0] = 0x5A;
  data[8191] = 0xA5;
  EXPECT_EQ(data[0], 0x5A);
  EXPECT_EQ(data[8191], 0xA5);
  // Replacing the memory now would leave `data` pointing at bytes that are gone.
  EXPECT_EQ(copy->Allocate(16), E_UNEXPECTED);  // a window is still open
  EXPECT_EQ(copy->UnmapView(data), S_OK);
  EXPECT_EQ(copy->UnmapView(data), E_INVALIDARG);
  EXPECT_EQ(copy->SetDataLength(8193), E_INVALIDARG);
  // The data length is how much of the buffer is in use and may be less than its size; the two are
  // read back separately below.
  ASSERT_EQ(copy->SetDataLength(5000), S_OK);
  ASSERT_EQ(copy->SetBufferSize(8192), S_OK);
  std::uint64_t length = 0, size = 0;
  copy->GetDataLength(&length);
  copy->GetBufferSize(&size);
  EXPECT_EQ(length, 5000u);
  EXPECT_EQ(size, 8192u);
  // Too large a request is reported as lack of memory, not as a bad argument. The window is closed
  // by now, so E_UNEXPECTED does not come first.
  EXPECT_EQ(copy->Allocate(kMaxLayoutBytes + 1), E_OUTOFMEMORY);
  EXPECT_EQ(copy->Free(), S_OK);
  EXPECT_EQ(copy->MapView(0, 1, &data), E_INVALIDARG);
}

TEST_F(MemMgrObjects, StopRequestAndClassObjects) {
  ComPtr<IActivityStatus> status = make_activity_status();
  // Starts as the opposite of the expected answer, so the check fails if ShouldStop stores
  // nothing.
  VARIANT_BOOL stop = VARIANT_TRUE;
  ASSERT_EQ(status->ShouldStop(&stop), S_OK);
  EXPECT_EQ(stop, VARIANT_FALSE);
  status->RequestStop();
  status->ShouldStop(&stop);
  EXPECT_EQ(stop, VARIANT_TRUE);
  // Reset withdraws the request, so one status object can serve again after a stop.
  status->Reset();
  status->ShouldStop(&stop);
  EXPECT_EQ(stop, VARIANT_FALSE);
  // Released here because the usage check at the end expects no object to be left.
  status.reset();

  for (const CLSID& clsid : {CLSID_VBuffer, CLSID_RasterBlocks, CLSID_RasterBlockDescriptor, CLSID_PipelineDataObject,
                             CLSID_ActivityStatus}) {
    // Factory and object are scoped to the loop body, so each pair is gone before the next class
    // and before the final check.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(get_class_object(clsid, IClassFactory::kIid, factory.put_void()), S_OK);
    ComPtr<IUnknown> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IUnknown::kIid, object.put_void()), S_OK);
  }
  void* none = nullptr;
  EXPECT_EQ(get_class_object(guid("{00000000-0000-0000-0000-000000000001}"), IClassFactory::kIid, &none),
            CLASS_E_CLASSNOTAVAILABLE);
  // Holds only if every object and factory made above has been released; one leaked reference
  // would show here.
  EXPECT_FALSE(memmgr_usage().in_use());
}

}  // namespace
}  // namespace memmgr
