// Read: its argument checks in order, the error XML in place of metadata on
// failure, and metadata alone on success.
#include <gtest/gtest.h>

#include "lld/plugin/tests/plugin_fixture.h"

namespace lld::testing {
namespace {

using ReadExport = PluginTest;

// Calls Read on the module directly, since the fixture's Call covers Control alone. The first test
// breaks one argument per row and expects a refusal before the device is reached, with the error
// XML wherever a metadata pointer was given. The second lets the fake device succeed and then
// fail, and checks which text ends up in the metadata.
TEST_F(ReadExport, ChecksItsArgumentsInOrder) {
  LldHandle handle = Open();
  std::uint8_t buffer[32];
  std::uint32_t boundary = 0;
  struct Row {
    const char* name;
    LldHandle handle;
    bool buffer, sizePointer;
    std::uint32_t size;
    bool meta, boundary;
    LLDError code;
  };
  const Row rows[] = {
      {"null handle", 0, true, true, 32, true, true, LLD_ERR_INVALID_HANDLE},
      {"null buffer", handle, false, true, 32, true, true, LLD_ERR_INVALID_PARAMETER},
      {"null size", handle, true, false, 32, true, true, LLD_ERR_INVALID_PARAMETER},
      {"zero size", handle, true, true, 0, true, true, LLD_ERR_INVALID_PARAMETER},
      {"null metadata", handle, true, true, 32, false, true, LLD_ERR_INVALID_PARAMETER},
      {"null boundary", handle, true, true, 32, true, false, LLD_ERR_INVALID_PARAMETER},
      {"unknown handle", handle + 99, true, true, 32, true, true, LLD_ERR_INVALID_HANDLE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint32_t size = row.size;
    // The odd start value proves that Read overwrites the pointer on failure; left in place, it
    // would crash the conversion below.
    platform::BSTR meta = reinterpret_cast<platform::BSTR>(0x1);  // never read, never freed
    LldBool ok = module_.Read(row.handle, row.buffer ? buffer : nullptr, row.sizePointer ? &size : nullptr,
                              row.meta ? &meta : nullptr, row.boundary ? &boundary : nullptr);
    EXPECT_EQ(ok, 0);
    // Without a metadata pointer there is nowhere to put the error XML, so the return value is the
    // whole answer.
    if (!row.meta) continue;
    std::string xml = Utf8(meta);
    platform::SysFreeString(meta);
    EXPECT_EQ(TextsOf(xml, "/Result/ErrorCode"), std::vector<std::string>{std::to_string(row.code)});
  }
  EXPECT_EQ(script_->reads, 0);
}

TEST_F(ReadExport, FailureReplacesStoredMetadataAndSuccessReturnsItAlone) {
  LldHandle handle = Open();
  std::uint8_t buffer[32];
  std::uint32_t size = sizeof buffer, boundary = 0;
  platform::BSTR meta = nullptr;
  ASSERT_EQ(module_.Read(handle, buffer, &size, &meta, &boundary), 1);
  EXPECT_EQ(Utf8(meta), "<Result/>");
  EXPECT_EQ(boundary, 1u);
  platform::SysFreeString(meta);

  script_->readResult = 68;
  // The device now stores <Result/> and fails as well; the caller must get the error document
  // instead, with the device's text escaped, so < becomes &lt;.
  script_->readStoresMetadata = true;
  script_->deviceText = "page <blank>";
  meta = nullptr;
  // Size is passed by pointer and may have changed in the first read, so it is set to the full
  // capacity again.
  size = sizeof buffer;
  EXPECT_EQ(module_.Read(handle, buffer, &size, &meta, &boundary), 0);
  EXPECT_EQ(Utf8(meta), "<Result><ErrorCode>68</ErrorCode><Description>page &lt;blank&gt;</Description></Result>");
  platform::SysFreeString(meta);
  EXPECT_EQ(script_->reads, 2);
  // The handle is free again.
  EXPECT_TRUE(Call(handle, LLD_CC_RESET_HARDWARE).ok);
}

}  // namespace
}  // namespace lld::testing
