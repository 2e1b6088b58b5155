// The stub of IDUNE9XNotifications takes SetState's two numbers whole and
// nothing else.
#include "notifications/notifications_marshal.h"

#include <gtest/gtest.h>

#include "notifications/notifications_module.h"
#include "platform/com/remote/call_context.h"

namespace notifications {
namespace {

using platform::remote::WireReader;
using platform::remote::WireWriter;

// Feeds hand-built argument bytes to the stub and checks both the result and what reached the
// module. Method 1 takes two 32-bit numbers, the process id and then the state; too few, a byte
// too many or another method number is refused before the object is called. The refused rows that
// carry a state use 1, so the final state of 2 shows that none of them got through. The stub
// writes no reply bytes in any row.
TEST(NotificationsStub, TakesTwoNumbersAndRefusesAnythingElse) {
  CDUNE9XNotificationsWrapperModule module;
  auto object = platform::make_com_object<CDUNE9XNotifications>(module);
  std::unique_ptr<platform::remote::InterfaceStub> stub = make_notifications_stub(object.get());
  ASSERT_TRUE(stub);
  const struct {
    std::uint16_t method;
    std::vector<std::int32_t> numbers;
    std::size_t extra_bytes;
    platform::HRESULT expected;
  } cases[] = {
      {1, {0, 2}, 0, platform::S_OK},
      {1, {0}, 0, platform::RPC_X_BAD_STUB_DATA_HR},
      {1, {0, 1}, 1, platform::RPC_X_BAD_STUB_DATA_HR},
      {1, {}, 0, platform::RPC_X_BAD_STUB_DATA_HR},
      {2, {0, 1}, 0, platform::RPC_S_PROCNUM_OUT_OF_RANGE_HR},
  };
  for (const auto& c : cases) {
    WireWriter args;
    for (std::int32_t n : c.numbers) args.i32(n);
    for (std::size_t i = 0; i < c.extra_bytes; ++i) args.u8(0);
    WireReader in(args.bytes());
    WireWriter out;
    EXPECT_EQ(stub->invoke(c.method, in, out), c.expected) << c.method << " " << c.numbers.size();
    EXPECT_TRUE(out.bytes().empty());
  }
  EXPECT_EQ(module.state(), 2) << "only the whole call changed the state";
}

// The stated id must be the caller's own or 0, which states none; 4243 and -1 fail against the
// caller 4242.
TEST(NotificationsStub, ACallerMayStateOnlyItsOwnProcessId) {
  CDUNE9XNotificationsWrapperModule module;
  auto object = platform::make_com_object<CDUNE9XNotifications>(module);
  std::unique_ptr<platform::remote::InterfaceStub> stub = make_notifications_stub(object.get());
  platform::CallerIdentity caller;
  caller.pid = 4242;
  // Makes this identity the current caller for as long as the scope lives, so it has to outlast
  // the calls below.
  platform::CallerScope scope(caller);
  const struct {
    std::int32_t pid;
    platform::HRESULT expected;
  } cases[] = {{4242, platform::S_OK}, {0, platform::S_OK}, {4243, platform::E_INVALIDARG}, {-1, platform::E_INVALIDARG}};
  for (const auto& c : cases) {
    WireWriter args;
    args.i32(c.pid);
    args.i32(1);
    WireReader in(args.bytes());
    WireWriter out;
    EXPECT_EQ(stub->invoke(1, in, out), c.expected) << c.pid;
  }
  // The row with 0 was accepted after the one with 4242, yet the module doesn't hold 0. The
  // refused ids left no trace either.
  EXPECT_EQ(module.pid(), 4242);
}

TEST(NotificationsStub, NoStubForAnObjectWithoutTheInterface) {
  // With no object to ask for the interface, the result is an empty pointer, so callers have to
  // test it before they invoke.
  EXPECT_FALSE(make_notifications_stub(nullptr));
}

}  // namespace
}  // namespace notifications
