// The shipped module: Control and Read exported by name, answering as the
// core does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "lld/plugin/tests/plugin_fixture.h"

namespace lld::testing {
namespace {

using Exports = PluginTest;

// Loads the built module with dlopen, finds both entry points by their export names and calls them
// through plain function pointers, not through the fixture's own module object. Control on handle
// 0 must succeed and Read on a handle that was never opened must fail, each with its XML. The
// returned strings are freed before dlclose.
TEST_F(Exports, ControlAndReadAnswerThroughTheModule) {
  void* module = dlopen(DUNE9XK_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto* control = reinterpret_cast<LldControlFunction*>(dlsym(module, kLldControlExport));
  auto* read = reinterpret_cast<LldReadFunction*>(dlsym(module, kLldReadExport));
  ASSERT_NE(control, nullptr);
  ASSERT_NE(read, nullptr);

  platform::BSTR out = nullptr, error = nullptr;
  EXPECT_EQ(control(0, LLD_CC_GET_SUPPORTED, nullptr, &out, nullptr, 0, nullptr, nullptr, &error), 1);
  EXPECT_EQ(Utf8(error), "<Result><ErrorCode>0</ErrorCode><Description>Unknown Error Code</Description></Result>");
  // rfind with start position 0 can match nowhere but at the front, so this is a prefix test.
  EXPECT_EQ(Utf8(out).rfind("<Scanner Name=\"Kestrelon Duneskipper 9X\">", 0), 0u);
  platform::SysFreeString(out);
  platform::SysFreeString(error);

  std::uint8_t buffer[8];
  std::uint32_t size = sizeof buffer, boundary = 0;
  platform::BSTR meta = nullptr;
  EXPECT_EQ(read(0x1234, buffer, &size, &meta, &boundary), 0);
  EXPECT_NE(Utf8(meta).find("<ErrorCode>32771</ErrorCode>"), std::string::npos);
  platform::SysFreeString(meta);
  dlclose(module);
}

}  // namespace
}  // namespace lld::testing
