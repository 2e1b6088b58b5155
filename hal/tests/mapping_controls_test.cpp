// The mapping and raster-block codes: 16 and 17 make and drop the object's
// raster blocks; 20 and 21 keep and let go of the client's named mappings.
#include "hal/tests/hal_fixture.h"
#include "hal/tests/read_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/mapping/file_mapping.h"

namespace hal::testing {
namespace {

using platform::E_INVALIDARG;
using platform::S_OK;

// Sends one control code with XML as its input. An empty string is passed as a null pointer, which
// is how the table's rows with "" test null input. The answer is copied out only on request, and
// text that cannot be converted comes back empty.
HRESULT Call(IMRVHAL* hal, std::uint32_t code, const std::string& xml, std::string* out = nullptr) {
  platform::Bstr in = platform::Bstr::from_utf8(xml).value();
  platform::Bstr answer;
  platform::Variant none;
  platform::Variant result;
  HRESULT hr = hal->Control(static_cast<std::int32_t>(code), xml.empty() ? nullptr : in.get(), answer.put(),
                            none.get(), result.get());
  if (out != nullptr) *out = answer.to_utf8().value_or("");
  return hr;
}

// Builds the input shared by the allocate and release codes. Passing an empty req leaves the
// ReqSize element out, which the allocate code must refuse.
std::string Parameters(const std::string& name, const char* req = "<ReqSize>4096</ReqSize>") {
  return "<Parameters><MMFName>" + name + "</MMFName>" + req + "</Parameters>";
}

TEST_F(HalTest, VBufferKeptOpenUntilReleasedOrTheObjectEnds) {
  auto hal = NewClient();
  auto first = ClientBuffer(4096, "First");
  auto second = ClientBuffer(4096, "Second");
  // The names are taken while the buffers still exist, because they are needed after the client
  // has let go of them.
  const std::string first_name = NameOf(first.get());
  const std::string second_name = NameOf(second.get());
  ASSERT_EQ(Call(hal.get(), MRVHAL_CC_ALLOCATEVBUFF, Parameters(first_name)), S_OK);
  // A second allocate of the same name is refused and adds no further hold: the single release
  // below is enough to make the mapping disappear.
  EXPECT_EQ(Call(hal.get(), MRVHAL_CC_ALLOCATEVBUFF, Parameters(first_name)), platform::HRESULT_FROM_WIN32(80));
  ASSERT_EQ(Call(hal.get(), MRVHAL_CC_ALLOCATEVBUFF, Parameters(second_name)), S_OK);
  // The client lets go; the HAL's handles keep both mappings.
  first = nullptr;
  second = nullptr;
  // The handle opened here is a temporary that closes with the statement. It does not keep the
  // mapping alive, so the lookup after the release can fail as expected.
  EXPECT_TRUE(platform::FileMapping::open(first_name).object.valid());
  // Releases the first mapping by name; the second must stay open, which is checked before the
  // object ends.
  ASSERT_EQ(Call(hal.get(), MRVHAL_CC_RELEASEVBUFF, Parameters(first_name)), S_OK);
  EXPECT_EQ(platform::FileMapping::open(first_name).error, platform::kErrorFileNotFound);
  EXPECT_EQ(Call(hal.get(), MRVHAL_CC_RELEASEVBUFF, Parameters(first_name)), platform::HRESULT_FROM_WIN32(2));
  // The object's end closes what is left.
  EXPECT_TRUE(platform::FileMapping::open(second_name).object.valid());
  // Nobody has released the second mapping, so the object's own end has to close it.
  hal = nullptr;
  EXPECT_EQ(platform::FileMapping::open(second_name).error, platform::kErrorFileNotFound);
}

// One input and its answer. The XML is a std::string rather than a literal because two rows build
// theirs at run time, one of them 16 MiB long.
struct BadParameters {
  const char* name;
  std::uint32_t code;
  std::string xml;
  HRESULT expected;
};

class MappingInputs : public HalTest, public ::testing::WithParamInterface<BadParameters> {};

// The object is neither connected nor locked here, so the answers come from the input alone.
TEST_P(MappingInputs, Refused) {
  auto hal = NewClient();
  EXPECT_EQ(Call(hal.get(), GetParam().code, GetParam().xml), GetParam().expected);
}

// MemorySmallerThanABlock asks for 100 / 4096, which is no whole block. TwoBillionOneByteBlocks
// stays below the signed 32-bit limit of 2147483647, so it must be refused for its block count and
// not as an unreadable number. HugeName is well-formed and gets an error of its own, unlike
// HugeMalformed. BlocksUnsized is the row that is accepted: leaving BlockSize out is allowed,
// while giving it as 0 is not.
INSTANTIATE_TEST_SUITE_P(
    Table, MappingInputs,
    ::testing::Values(
        BadParameters{"AllocateNull", MRVHAL_CC_ALLOCATEVBUFF, "", E_INVALIDARG},
        BadParameters{"AllocateNotXml", MRVHAL_CC_ALLOCATEVBUFF, "<Parameters><MMFName>", E_INVALIDARG},
        BadParameters{"AllocateWithoutReqSize", MRVHAL_CC_ALLOCATEVBUFF, Parameters("Session\\1\\X", ""),
                      E_INVALIDARG},
        BadParameters{"AllocateWithoutName", MRVHAL_CC_ALLOCATEVBUFF, "<Parameters><ReqSize>1</ReqSize></Parameters>",
                      E_INVALIDARG},
        BadParameters{"AllocateMissingMapping", MRVHAL_CC_ALLOCATEVBUFF, Parameters("Session\\1\\Nobody"),
                      platform::HRESULT_FROM_WIN32(2)},
        BadParameters{"ReleaseNull", MRVHAL_CC_RELEASEVBUFF, "", E_INVALIDARG},
        BadParameters{"ReleaseUnknown", MRVHAL_CC_RELEASEVBUFF, Parameters("Session\\1\\Nobody"),
                      platform::HRESULT_FROM_WIN32(2)},
        BadParameters{"BlocksNotXml", MRVHAL_CC_ALLOCATE_RBLOCKS, "<Allocate>", E_INVALIDARG},
        BadParameters{"BlockSizeZero", MRVHAL_CC_ALLOCATE_RBLOCKS,
                      "<Allocate><MemSize>4096</MemSize><BlockSize>0</BlockSize></Allocate>", E_INVALIDARG},
        BadParameters{"BlockSizeNegative", MRVHAL_CC_ALLOCATE_RBLOCKS,
                      "<Allocate><MemSize>4096</MemSize><BlockSize>-4</BlockSize></Allocate>", E_INVALIDARG},
        BadParameters{"MemorySmallerThanABlock", MRVHAL_CC_ALLOCATE_RBLOCKS,
                      "<Allocate><MemSize>100</MemSize><BlockSize>4096</BlockSize></Allocate>", E_INVALIDARG},
        BadParameters{"HugeMalformed", MRVHAL_CC_ALLOCATEVBUFF, std::string(16 << 20, '<'), E_INVALIDARG},
        BadParameters{"HugeName", MRVHAL_CC_ALLOCATEVBUFF, Parameters(std::string(1 << 20, 'N')),
                      platform::HRESULT_FROM_WIN32(206)},
        BadParameters{"TwoBillionOneByteBlocks", MRVHAL_CC_ALLOCATE_RBLOCKS,
                      "<Allocate><MemSize>2000000000</MemSize><BlockSize>1</BlockSize></Allocate>", E_INVALIDARG},
        BadParameters{"BlocksUnsized", MRVHAL_CC_ALLOCATE_RBLOCKS, "<Allocate><MemSize>100</MemSize></Allocate>",
                      S_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// 10000 bytes hold two whole blocks of 4096, which is 8192; the remaining 1808 bytes make no third
// block.
TEST_F(HalTest, AllocateRasterBlocksAnswersTheBufferName) {
  auto hal = NewClient();
  std::string answer;
  ASSERT_EQ(Call(hal.get(), MRVHAL_CC_ALLOCATE_RBLOCKS,
                 "<Allocate><MemSize>10000</MemSize><BlockSize>4096</BlockSize></Allocate>", &answer),
            S_OK);
  const std::string prefix = "<Buffer><Name>";
  // rfind with position 0 can match only at the start, so this tests the prefix. It is fatal
  // because the name is cut out relative to it.
  ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer;
  // The name runs from the end of the 14-character prefix to the next '<', the start of its
  // closing tag.
  const std::string name = answer.substr(prefix.size(), answer.find('<', prefix.size()) - prefix.size());
  // Another party opens them by that name: two whole blocks.
  platform::ComPtr<memmgr::IVBuffer> buffer;
  // A fresh buffer object that shares nothing with the HAL's but the name, as in another process.
  // It must be given the name before the raster blocks attach to it.
  ASSERT_EQ(platform::create_instance(memmgr::CLSID_VBuffer, platform::CLSCTX_ALL, buffer), S_OK);
  platform::Bstr text = platform::Bstr::from_utf8(name).value();
  ASSERT_EQ(buffer->SetName(text.get()), S_OK);
  platform::ComPtr<memmgr::IRasterBlocks> blocks;
  ASSERT_EQ(platform::create_instance(memmgr::CLSID_RasterBlocks, platform::CLSCTX_ALL, blocks), S_OK);
  ASSERT_EQ(blocks->Attach(buffer.get()), S_OK);
  // Starts at 0, so a GetBlockCount that fails without writing shows up as a wrong count.
  std::uint32_t count = 0;
  blocks->GetBlockCount(&count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Call(hal.get(), MRVHAL_CC_RELEASE_RBLOCKS, ""), S_OK);
  // A second release finds no blocks left and still answers S_OK, unlike releasing a named mapping
  // twice.
  EXPECT_EQ(Call(hal.get(), MRVHAL_CC_RELEASE_RBLOCKS, ""), S_OK);
}

}  // namespace
}  // namespace hal::testing
