// Session moniker display names.
#include "platform/com/remote/session_moniker.h"

#include <gtest/gtest.h>

#include "platform/com/unknown.h"

namespace platform::remote {
namespace {

// Runs parse_session_moniker over a table of well-formed and malformed display names, then checks
// how creating an object from a malformed name fails. Every valid row names this one class, so a
// single constant serves as the expected CLSID.
constexpr CLSID kClass = guid("{B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B}");

TEST(SessionMoniker, DisplayNames) {
  // Keywords and hex digits match in either case, and braces around the CLSID are optional.
  // 4294967295 is the largest 32-bit value and is refused as a session number; 99999999999 does
  // not fit in 32 bits at all.
  const struct {
    const char* name;
    bool valid;
    // In a valid row nullopt means the name said Console; in an invalid row it is not compared.
    std::optional<SessionId> session;
  } cases[] = {
      {"Session:Console!clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B", true, std::nullopt},
      {"session:console!CLSID:b6ecceA5-bbf4-47a4-b7e3-630d5813b57b", true, std::nullopt},
      {"Session:0!clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B", true, 0},
      {"Session:12!clsid:{B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B}", true, 12},
      {"Session:!clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B", false, std::nullopt},
      {"Session:-1!clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B", false, std::nullopt},
      {"Session:4294967295!clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B", false, std::nullopt},
      {"Session:99999999999!clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B", false, std::nullopt},
      {"Session:Console!clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57", false, std::nullopt},
      {"Session:Console!clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B!x", false, std::nullopt},
      {"Session:Console clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B", false, std::nullopt},
      {"clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<SessionMonikerName> parsed = parse_session_moniker(c.name);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->session, c.session) << c.name;
    EXPECT_EQ(parsed->clsid, kClass) << c.name;
  }
}

TEST(SessionMoniker, MalformedNameIsASyntaxErrorAndGivesNoObject) {
  // Starting from a non-null pointer proves that the failing call itself cleared the output.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(create_instance_from_session_moniker("Session:Nowhere", IUnknown::kIid, &object), MK_E_SYNTAX);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
}  // namespace platform::remote
