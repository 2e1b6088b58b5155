// Read: raster data into the client's blocks up to the asked boundary, each
// block described by its chunks' Results, the metadata record written last;
// and the guards against adapters and buffers that don't fit.
#include <unistd.h>

#include "framework/memmgr/raster_layout.h"
#include "hal/scanner/metadata_mapping.h"
#include "hal/tests/hal_fixture.h"
#include "hal/tests/read_fixture.h"
#include "lld/interface/lld_adapter_abi.h"

namespace hal::testing {
namespace {

using platform::E_FAIL;
using platform::S_OK;

platform::Bstr Text(const std::string& utf8) { return platform::Bstr::from_utf8(utf8).value(); }

// Describes one successful adapter read: how much data it delivers, the boundary it ends on and
// its Result XML. The seed sets the first byte, so chunks can be told apart in the blocks.
ReadStep Chunk(std::uint32_t bytes, std::uint32_t boundary, const ResultFields& fields, std::uint8_t seed) {
  ReadStep step;
  step.bytes = bytes;
  step.boundary = boundary;
  step.xml = ResultXml(fields);
  step.seed = seed;
  return step;
}

// The bytes a scripted chunk with this seed must leave in a block, counting up from the seed and
// wrapping at 256.
std::vector<std::uint8_t> Pattern(std::uint32_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> out(bytes);
  for (std::uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(seed + i);
  return out;
}

// Gives every test a connected and locked client and a 1 MiB metadata buffer, so a test only has
// to script the reads and make its blocks.
class RasterRead : public HalTest {
 protected:
  void SetUp() override {
    hal_ = NewClient();
    ASSERT_NO_FATAL_FAILURE(ConnectAndLock(hal_.get()));
    meta_ = ClientBuffer(1 << 20, "Meta");
  }
  // The HAL gets names, not objects, and opens the client's buffers itself. The name "None" asks
  // for a read without a metadata record.
  HRESULT Read(memmgr::IRasterBlocks* blocks, std::int32_t boundary, bool with_meta = true) {
    platform::Bstr raster = Text(NameOf(blocks));
    platform::Bstr meta = Text(with_meta ? NameOf(meta_.get()) : "None");
    return hal_->Read(raster.get(), meta.get(), boundary);
  }

  platform::ComPtr<IMRVHAL> hal_;
  platform::ComPtr<memmgr::IVBuffer> meta_;
};

TEST_F(HalTest, ReadChecksTheLockBeforeTheBoundary) {
  auto hal = NewClient();
  ASSERT_NO_FATAL_FAILURE(Connect(hal.get()));
  platform::Bstr name = Text("Nothing");
  // Without the lock even boundary 3, a valid one, answers kHalNotLocked; the bad values 0 and 7
  // must not be reported first.
  for (std::int32_t boundary : {0, 3, 7}) EXPECT_EQ(hal->Read(name.get(), name.get(), boundary), kHalNotLocked);
  std::int32_t status = 0;
  ASSERT_EQ(hal->LockScanner(static_cast<std::int32_t>(::getpid()), &status, 10), S_OK);
  TakeCalls();
  // Values on both sides of the valid range and the largest integer. The name belongs to no
  // buffer, so getting kHalBadBoundary also shows that the boundary is checked before the buffers
  // are opened.
  for (std::int32_t boundary : {-1, 0, 7, 0x7FFFFFFF}) {
    EXPECT_EQ(hal->Read(name.get(), name.get(), boundary), kHalBadBoundary);
  }
  EXPECT_TRUE(TakeCalls().empty());
}

// Each of the first two chunks fills a 4096-byte block and ends on boundary 1, below the asked 3,
// so the read goes on. The third holds 2000 bytes and ends on 3, which stops the read and leaves
// block 3 empty.
TEST_F(RasterRead, FillsBlocksUpToTheAskedBoundaryAndWritesTheMetadata) {
  auto blocks = ClientBlocks(4096, 4);
  fake().ScriptRead(Chunk(4096, 1, {}, 1));
  fake().ScriptRead(Chunk(4096, 1, {}, 2));
  fake().ScriptRead(Chunk(2000, 3, {}, 3));
  ASSERT_EQ(Read(blocks.get(), 3), S_OK);
  // The flag outlasts the read: it stays set after Read returns and names the client that holds
  // the lock.
  EXPECT_TRUE(module().Busy().IsSet());
  EXPECT_EQ(module().Busy().Owner(), static_cast<std::int32_t>(::getpid()));

  Metadata meta = ReadMetadata(meta_.get());
  // The blocks' results come from the metadata's XML, so that is read and applied before the
  // states are compared.
  SetPayloadResults(blocks.get(), meta.xml);
  const std::uint32_t sizes[] = {4096, 4096, 2000};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    BlockState block = StateOf(blocks.get(), i);
    EXPECT_EQ(block.filled, sizes[i]);
    EXPECT_EQ(block.bytes, Pattern(sizes[i], static_cast<std::uint8_t>(i + 1)));
    EXPECT_EQ(block.boundary, i == 2 ? 3 : 1);
    EXPECT_EQ(block.lines, 10);
    EXPECT_EQ(Count(block.results, "<Result>"), 1u);
  }
  EXPECT_EQ(StateOf(blocks.get(), 3).filled, 0u);

  EXPECT_EQ(meta.header[0], 40u);
  // Two bytes for each character and for the terminating zero. An XML of 100 characters gives 202
  // bytes, and the record's XML then ends at 242.
  EXPECT_EQ(meta.header[1], (meta.xml.size() + 1) * 2);
  EXPECT_EQ(meta.header[2], 40 + meta.header[1]);
  EXPECT_EQ(meta.header[3], 0u);
  EXPECT_EQ(meta.header[4], 2u);
  EXPECT_EQ(meta.xml.rfind("<Operation>", 0), 0u) << meta.xml;
  EXPECT_EQ(Count(meta.xml, "<Result>"), 3u);
  // Each read's reads are its own: the next starts on the first block again.
  fake().ScriptRead(Chunk(100, 6, {}, 9));
  ASSERT_EQ(Read(blocks.get(), 6), S_OK);
  // Block 0 now holds 100 bytes instead of 4096, so the second read replaced the old fill and did
  // not add to it.
  EXPECT_EQ(StateOf(blocks.get(), 0).filled, 100u);
  EXPECT_EQ(Count(ReadMetadata(meta_.get()).xml, "<Result>"), 1u);
}

// A client's payloads taking turns, and a third one now and then: each read
// lands in the buffer it names, whichever ones the HAL keeps open.
TEST_F(RasterRead, PayloadsTakingTurnsEachGetTheirOwnRead) {
  std::vector<platform::ComPtr<memmgr::IRasterBlocks>> payloads;
  for (int i = 0; i < 3; ++i) payloads.push_back(ClientBlocks(1024, 2));
  // The seed is the turn number, counted from 1. Payload 0 is read last in turn 10, payload 1 in
  // turn 9 and payload 2 in turn 7, which are the seeds checked at the end. Turns 8 and 9 use the
  // same payload twice running.
  const int order[] = {0, 1, 0, 1, 2, 0, 2, 1, 1, 0};
  std::uint8_t seed = 1;
  for (const int which : order) {
    SCOPED_TRACE(seed);
    fake().ScriptRead(Chunk(1000, 3, {}, seed));
    ASSERT_EQ(Read(payloads[which].get(), 3), S_OK);
    // Checked after every turn, so data landing in the payload of the turn before is caught at
    // once.
    EXPECT_EQ(StateOf(payloads[which].get(), 0).bytes, Pattern(1000, seed));
    ++seed;
  }
  // The last read of each payload is what it holds.
  EXPECT_EQ(StateOf(payloads[0].get(), 0).bytes, Pattern(1000, 10));
  EXPECT_EQ(StateOf(payloads[1].get(), 0).bytes, Pattern(1000, 9));
  EXPECT_EQ(StateOf(payloads[2].get(), 0).bytes, Pattern(1000, 7));
}

// The metadata buffer the HAL keeps open between reads: each read's record
// lands in the buffer that read names, a client changing buffers or giving
// one too small for a record in between.
TEST_F(RasterRead, EachReadWritesTheMetadataBufferItNames) {
  auto blocks = ClientBlocks(1024, 4);
  auto other = ClientBuffer(1 << 20, "OtherMeta");
  // Large enough for the 40-byte header but leaves only 24 bytes for the XML, so no record fits.
  auto small = ClientBuffer(64, "SmallMeta");
  struct Step {
    memmgr::IVBuffer* meta;
    std::uint32_t chunks;
    HRESULT expected;
  };
  // The steps repeat a buffer, switch to another, come back, and put a failing one in between. The
  // number of chunks varies, so a record left over from an earlier step gives a wrong count.
  const Step steps[] = {{meta_.get(), 1, S_OK}, {meta_.get(), 2, S_OK}, {other.get(), 3, S_OK},
                        {meta_.get(), 1, S_OK}, {small.get(), 1, platform::HRESULT_FROM_WIN32(122)},
                        {other.get(), 2, S_OK}, {small.get(), 1, platform::HRESULT_FROM_WIN32(122)}};
  for (const Step& step : steps) {
    SCOPED_TRACE(NameOf(step.meta) + " " + std::to_string(step.chunks));
    // Only the last chunk ends on the asked boundary 3. A step with 3 chunks gets the boundaries
    // 1, 1 and 3, and so 3 Results in its record.
    for (std::uint32_t i = 1; i <= step.chunks; ++i) fake().ScriptRead(Chunk(100, i == step.chunks ? 3 : 1, {}, 0));
    platform::Bstr raster = Text(NameOf(blocks.get()));
    platform::Bstr meta = Text(NameOf(step.meta));
    ASSERT_EQ(hal_->Read(raster.get(), meta.get(), 3), step.expected);
    if (step.expected == S_OK) {
      EXPECT_EQ(Count(ReadMetadata(step.meta).xml, "<Result>"), step.chunks);
    }
  }
  // The last good records are those of the fourth step with 1 chunk and the sixth with 2. The
  // refused writes to the small buffer must not have changed either.
  EXPECT_EQ(Count(ReadMetadata(meta_.get()).xml, "<Result>"), 1u);
  EXPECT_EQ(Count(ReadMetadata(other.get()).xml, "<Result>"), 2u);
  // A record that does not fit leaves no header behind, so a client cannot take the buffer for a
  // written one.
  EXPECT_EQ(ReadMetadata(small.get()).header[0], 0u);
}

// The chunks end on boundaries 1 and 2, so the asked 6 is never reached. Filling the last block
// ends the read with S_OK, and the client can continue with new blocks.
TEST_F(RasterRead, BlocksRunningOutEndTheReadWell) {
  auto blocks = ClientBlocks(1024, 2);
  fake().ScriptRead(Chunk(1024, 1, {}, 0));
  fake().ScriptRead(Chunk(1024, 2, {}, 0));
  EXPECT_EQ(Read(blocks.get(), 6), S_OK);
  // The last call is still a read: running out of blocks sends the adapter no other code
  // afterwards.
  EXPECT_EQ(TakeCalls().back().code, kFakeReadCode);
}

// After three chunks 4096 - 3000 = 1096 bytes are free, enough for the 1024 needed, so the fourth
// chunk joins block 0. It leaves 996, and the fifth chunk therefore starts block 1. Four chunks of
// 5 lines give the 20 lines of block 0.
TEST_F(RasterRead, DuplexChunksShareABlockUntilTwoSidesOfLinesNoLongerFit) {
  auto blocks = ClientBlocks(4096, 3);
  ResultFields both;
  both.side = "Both";
  both.bytes_per_line = 32;
  both.lines_per_side = 16;
  both.lines = 5;
  // 2 x 16 x 32 = 1024 bytes must stay free for another chunk in the block.
  fake().ScriptRead(Chunk(1000, 1, both, 10));
  fake().ScriptRead(Chunk(1000, 1, both, 20));
  fake().ScriptRead(Chunk(1000, 1, both, 30));
  fake().ScriptRead(Chunk(100, 1, both, 40));  // 996 left: the block is full
  fake().ScriptRead(Chunk(500, 3, both, 50));
  ASSERT_EQ(Read(blocks.get(), 3), S_OK);
  SetPayloadResults(blocks.get(), ReadMetadata(meta_.get()).xml);
  BlockState first = StateOf(blocks.get(), 0);
  EXPECT_EQ(first.filled, 3100u);
  EXPECT_EQ(first.side, 2);
  EXPECT_EQ(first.lines, 20) << "lines add up over the chunks";
  EXPECT_EQ(Count(first.results, "<Result>"), 4u);
  std::vector<std::uint8_t> expected;
  // The chunks must lie end to end in the block in the order they were read, without gaps between
  // them.
  for (auto [bytes, seed] : {std::pair{1000u, 10}, {1000u, 20}, {1000u, 30}, {100u, 40}}) {
    auto part = Pattern(bytes, static_cast<std::uint8_t>(seed));
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(first.bytes, expected);
  BlockState second = StateOf(blocks.get(), 1);
  EXPECT_EQ(second.filled, 500u);
  EXPECT_EQ(second.lines, 5);
  EXPECT_EQ(Count(second.results, "<Result>"), 1u);
}

// The jam comes as a failed read that carries its own Result. The failure is returned only after
// the record is written, so the client can keep the good blocks and learn the cause from the
// metadata.
TEST_F(RasterRead, FailureMidReadKeepsEarlierBlocksAndStillWritesTheMetadata) {
  auto blocks = ClientBlocks(2048, 4);
  fake().ScriptRead(Chunk(2048, 1, {}, 1));
  fake().ScriptRead(Chunk(1000, 2, {}, 2));
  ReadStep jam;
  jam.ok = false;
  jam.xml = ErrorXml(2, "Paper jam");
  fake().ScriptRead(jam);
  EXPECT_EQ(Read(blocks.get(), 3), E_FAIL);
  SetPayloadResults(blocks.get(), ReadMetadata(meta_.get()).xml);
  EXPECT_EQ(StateOf(blocks.get(), 0).bytes, Pattern(2048, 1));
  EXPECT_EQ(StateOf(blocks.get(), 1).bytes, Pattern(1000, 2));
  BlockState failed = StateOf(blocks.get(), 2);
  EXPECT_EQ(failed.error, 2);
  // The failed read takes the next free block, which then holds the error and no data.
  EXPECT_EQ(failed.filled, 0u);
  EXPECT_NE(failed.results.find("Paper jam"), std::string::npos) << failed.results;
  Metadata meta = ReadMetadata(meta_.get());
  // Two Results for the good chunks and one for the failure.
  EXPECT_EQ(Count(meta.xml, "<Result>"), 3u);
  EXPECT_NE(meta.xml.find("Paper jam"), std::string::npos);
}

TEST_F(RasterRead, FailureWithoutAResultIsRecordedAsOne) {
  auto blocks = ClientBlocks(2048, 2);
  fake().ScriptRead(Chunk(2048, 1, {}, 1));
  // Fails without any XML, so the HAL has to make up a Result itself. The client then finds an
  // error for the block, with the text "no result", instead of an unexplained gap.
  ReadStep silent;
  silent.ok = false;
  fake().ScriptRead(silent);
  EXPECT_EQ(Read(blocks.get(), 3), E_FAIL);
  Metadata meta = ReadMetadata(meta_.get());
  EXPECT_EQ(Count(meta.xml, "<Result>"), 2u);
  SetPayloadResults(blocks.get(), meta.xml);
  BlockState failed = StateOf(blocks.get(), 1);
  EXPECT_EQ(failed.error, 1);
  EXPECT_NE(failed.results.find("no result"), std::string::npos) << failed.results;
  // The made-up Result belongs to the failed block; the good one before it keeps its single
  // Result.
  EXPECT_EQ(Count(StateOf(blocks.get(), 0).results, "<Result>"), 1u);
}

TEST_F(RasterRead, NoneWritesNoMetadata) {
  auto blocks = ClientBlocks(1024, 1);
  fake().ScriptRead(Chunk(10, 3, {}, 0));
  ASSERT_EQ(Read(blocks.get(), 3, false), S_OK);
  // The fixture's buffer was not named in this read, so its header must still be zero.
  EXPECT_EQ(ReadMetadata(meta_.get()).header[0], 0u);
}

TEST_F(RasterRead, AttachedDataFollowsTheXml) {
  auto blocks = ClientBlocks(1024, 2);
  ResultFields fields;
  fields.image_from_stream = 1;
  // The first call only asks for the size: it fails with 0x8005 and reports 6 bytes. The second
  // call, given room for them, gets the data.
  ControlStep size;
  size.ok = false;
  size.error_code = 0x8005;
  size.out_size = 6;
  ControlStep data;
  data.out_buffer = {1, 2, 3, 4, 5, 6};
  fake().ScriptControl(lld::LLD_CC_GET_BACKGROUND_DATA, size);
  fake().ScriptControl(lld::LLD_CC_GET_BACKGROUND_DATA, data);
  // Both chunks say that there is attached data, yet it must be fetched for one of them only.
  fake().ScriptRead(Chunk(1024, 1, fields, 0));
  fake().ScriptRead(Chunk(20, 3, fields, 0));
  ASSERT_EQ(Read(blocks.get(), 3), S_OK);
  Metadata meta = ReadMetadata(meta_.get());
  // header[3] is the length of the attached data, which is 0 in a record without any.
  EXPECT_EQ(meta.header[3], 6u);
  EXPECT_EQ(meta.data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  // Fetched once: the query and the fetch.
  std::size_t fetches = 0;
  for (const CallRecord& call : TakeCalls()) fetches += call.code == lld::LLD_CC_GET_BACKGROUND_DATA ? 1 : 0;
  EXPECT_EQ(fetches, 2u);
}

// One misbehaving adapter or unsuitable buffer. script prepares the fake before the read, and
// meta_written tells whether a record must exist despite the failure.
struct GuardCase {
  const char* name;
  std::function<void(FakeLldScript&)> script;
  std::uint64_t meta_size;
  HRESULT expected;
  bool meta_written;
};

class ReadGuards : public RasterRead, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(ReadGuards, ClearFailureNoHangNoOverrun) {
  const GuardCase& c = GetParam();
  auto blocks = ClientBlocks(4096, 2);
  auto meta = ClientBuffer(c.meta_size, "SmallMeta");
  c.script(fake());
  platform::Bstr raster = Text(NameOf(blocks.get()));
  platform::Bstr meta_name = Text(NameOf(meta.get()));
  EXPECT_EQ(hal_->Read(raster.get(), meta_name.get(), 3), c.expected);
  // A written record starts with its header size of 40; a buffer never written still has 0 there.
  EXPECT_EQ(ReadMetadata(meta.get()).header[0], c.meta_written ? 40u : 0u);
  // Nothing past the end of either block was touched.
  EXPECT_LE(StateOf(blocks.get(), 0).filled, 4096u);
}

// A block with both sides can take several chunks. Chunks without data would never fill it, which
// is what the empty-chunk row needs.
ResultFields BothSides() {
  ResultFields fields;
  fields.side = "Both";
  fields.lines_per_side = 16;
  return fields;
}

// Apart from the 128-byte mapping, every row returns E_FAIL and still writes the record, so the
// client can read what went wrong. The 128 bytes leave 88 after the header, or 44 UTF-16 units,
// too few for a record.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadGuards,
    ::testing::Values(
        GuardCase{"EmptyChunkInsideAnImage",
                  [](FakeLldScript& f) {
                    // Boundary 1 is below the asked 3 and nothing is delivered, so neither the
                    // boundary nor a full block would end the read. It has to stop on the lack of
                    // progress.
                    for (int i = 0; i < 3; ++i) f.ScriptRead(Chunk(0, 1, BothSides(), 0));
                  },
                  1 << 16, E_FAIL, true},
        GuardCase{"ChunkLargerThanTheWindow",
                  [](FakeLldScript& f) {
                    ReadStep step = Chunk(4096, 1, {}, 0);
                    // The adapter claims 5000 bytes although the block holds only 4096; a count
                    // past the window must fail instead of being stored as filled.
                    step.reported = 5000;
                    f.ScriptRead(step);
                  },
                  1 << 16, E_FAIL, true},
        GuardCase{"UnparsableResult",
                  [](FakeLldScript& f) {
                    ReadStep step = Chunk(10, 3, {}, 0);
                    step.xml = "<Result><Format>";
                    f.ScriptRead(step);
                  },
                  1 << 16, E_FAIL, true},
        GuardCase{"ResultWithoutFormat",
                  [](FakeLldScript& f) {
                    ReadStep step = Chunk(10, 3, {}, 0);
                    // This parses and even reports error code 0, but without a Format the data
                    // cannot be described, so the read must fail.
                    step.xml = "<Result><ErrorCode>0</ErrorCode></Result>";
                    f.ScriptRead(step);
                  },
                  1 << 16, E_FAIL, true},
        GuardCase{"MetadataLargerThanItsMapping",
                  [](FakeLldScript& f) { f.ScriptRead(Chunk(10, 3, {}, 0)); }, 128,
                  platform::HRESULT_FROM_WIN32(122), false},
        GuardCase{"AttachedDataBeyondReason",
                  [](FakeLldScript& f) {
                    ResultFields fields;
                    fields.image_from_stream = 1;
                    f.ScriptRead(Chunk(10, 3, fields, 0));
                    ControlStep size;
                    size.ok = false;
                    // The size query announces 2147483647 bytes. The HAL must refuse such a size;
                    // the chunk itself is good, so the record is still written.
                    size.out_size = 0x7FFFFFFF;
                    f.ScriptControl(lld::LLD_CC_GET_BACKGROUND_DATA, size);
                  },
                  1 << 16, E_FAIL, true},
        GuardCase{"AdapterReadWithoutScript", [](FakeLldScript&) {}, 1 << 16, E_FAIL, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasterRead, BuffersThatAreNotBlocksAreRefused) {
  // As large as the buffers of the header test below, so a header would fit and only its absence
  // causes the refusal. A missing buffer gets a different error, which lets the client tell the
  // two apart.
  auto plain = ClientBuffer(1 << 16, "NotBlocks");
  platform::Bstr raster = Text(NameOf(plain.get()));
  platform::Bstr meta = Text("None");
  EXPECT_EQ(hal_->Read(raster.get(), meta.get(), 3), platform::HRESULT_FROM_WIN32(11));
  platform::Bstr missing = Text("Session\\1\\NoSuchBuffer");
  EXPECT_EQ(hal_->Read(missing.get(), meta.get(), 3), platform::HRESULT_FROM_WIN32(2));
  // SetUp made these two calls and they were not taken. The count shows that the blocks are
  // checked before the adapter is asked for data.
  EXPECT_EQ(fake().Calls().size(), 2u) << "the connect and lock only";
}

// Block headers another party left that don't fit the mapping.
TEST_F(RasterRead, BlockHeadersThatDoNotFitTheMappingAreRefused) {
  struct Bad {
    const char* name;
    memmgr::RasterGeometry geometry;
  };
  // Four blocks of 1 MiB need over 4 MiB, while the mapping below has 64 KiB.
  memmgr::RasterGeometry beyond = memmgr::plan_layout(1 << 20, 4).value();
  // Two blocks of 4096 would fit the mapping, so the zero block size set next is the one thing
  // wrong with this header.
  memmgr::RasterGeometry empty_blocks = memmgr::plan_layout(4096, 2).value();
  empty_blocks.block_size = 0;
  for (const Bad& bad : {Bad{"BeyondTheMapping", beyond}, Bad{"BlockSizeZero", empty_blocks}}) {
    SCOPED_TRACE(bad.name);
    auto buffer = ClientBuffer(1 << 16, bad.name);
    std::uint8_t* view = nullptr;
    ASSERT_EQ(buffer->MapView(0, memmgr::RasterGeometry::kHeaderBytes, &view), S_OK);
    // The header is written straight into the view, as another process could do, since it
    // describes a layout that the buffer does not have.
    memmgr::write_layout_header({reinterpret_cast<std::byte*>(view), memmgr::RasterGeometry::kHeaderBytes},
                                bad.geometry);
    buffer->UnmapView(view);
    platform::Bstr raster = Text(NameOf(buffer.get()));
    platform::Bstr meta = Text("None");
    EXPECT_EQ(hal_->Read(raster.get(), meta.get(), 3), platform::HRESULT_FROM_WIN32(13));
  }
  EXPECT_EQ(fake().Calls().size(), 2u) << "the connect and lock only";
}

}  // namespace
}  // namespace hal::testing
