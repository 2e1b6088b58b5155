// The BSTR-valued store: its string policy and parity with the std::string store.
#include "lld/util/msxml6_store_bstr.h"

#include <gtest/gtest.h>

#include "common/xml/msxml6_store_stl.h"

namespace lld {
namespace {

TEST(MSXML6StoreBSTR, ValuesComeOutAsBstrs) {
  MSXML6StoreBSTR store;
  ASSERT_TRUE(store.LoadXML(u"<R><Name a=\"K\u00f6ln\">  \U0001F4E0 x  </Name><N>12</N></R>"));
  ASSERT_TRUE(store.GoToRoot());
  platform::Bstr text;
  ASSERT_TRUE(store.GetText(u"//Name", text));
  EXPECT_EQ(text.view(), u"\U0001F4E0 x");  // trimmed, as the document store gives element text
  // The length counts UTF-16 units: U+1F4E0 takes a surrogate pair, so with the blank and the x it
  // makes four.
  EXPECT_EQ(platform::SysStringLen(text.get()), 4u);
  ASSERT_TRUE(store.SelectNode(u"//Name"));
  ASSERT_TRUE(store.GetAttribute(u"a", text));
  EXPECT_EQ(text.view(), u"K\u00f6ln");
  platform::Bstr xml;
  ASSERT_TRUE(store.GetXML(xml));
  // The selected node is still Name, yet its sibling N is in the result, so GetXML isn't limited
  // to the selection.
  EXPECT_NE(xml.view().find(u"<N>12</N>"), std::u16string_view::npos);
  // A high surrogate alone has no UTF-8 form, so CharsToBSTR refuses it and SetText must report
  // the failure.
  const char16_t lone[] = {0xD800, 0};
  EXPECT_FALSE(store.SetText(u"//N", lone));
  EXPECT_FALSE(store.LoadXML(nullptr));
}

TEST(MSXML6StoreBSTR, IntegersReadAsTheStdStringStoreReadsThem) {
  // Covers blanks, signs, no digits, empty text, trailing letters, one past the largest 32-bit
  // int, and hex. The expected numbers come from the std::string store, so the test fixes
  // agreement between the stores, not the values themselves.
  const char* texts[] = {"12", " 7 ", "-3", "abc", "", "12abc", "2147483648", "0x10", "+5"};
  for (const char* t : texts) {
    std::string doc = std::string("<R v=\"") + t + "\"><N>" + t + "</N></R>";
    common::MSXML6StoreSTL stl;
    MSXML6StoreBSTR bstr;
    ASSERT_TRUE(stl.LoadXML(doc.c_str()));
    // Widening byte by byte is right only because these texts are all ASCII.
    std::u16string wide(doc.begin(), doc.end());
    ASSERT_TRUE(bstr.LoadXML(wide.c_str()));
    ASSERT_TRUE(stl.GoToRoot());
    ASSERT_TRUE(bstr.GoToRoot());
    EXPECT_EQ(bstr.GetTextInt(u"//N", -99), stl.GetTextInt("//N", -99)) << t;
    ASSERT_TRUE(stl.SelectNode("/R"));
    ASSERT_TRUE(bstr.SelectNode(u"/R"));
    EXPECT_EQ(bstr.GetAttributeInt(u"v", -99), stl.GetAttributeInt("v", -99)) << t;
    EXPECT_EQ(bstr.GetAttributeInt(u"missing", -99), -99);
  }
}

TEST(MSXML6StoreBSTR, StringPolicy) {
  MSXML6StoreBSTR store;
  std::unique_ptr<char16_t[]> buffer;
  // Written as a subtraction because 2147483648 doesn't fit a 32-bit int before it is negated.
  store.IntToString(buffer, -2147483647 - 1);
  EXPECT_EQ(std::u16string(buffer.get()), u"-2147483648");
  char16_t* first = buffer.get();
  store.IntToString(buffer, 5);
  // The same address shows that the second call reused the buffer.
  EXPECT_EQ(buffer.get(), first);
  store.FreeIntString(buffer);
  EXPECT_FALSE(buffer);
  common::XmlNativeText native;
  ASSERT_TRUE(store.CharsToBSTR(native, nullptr));
  EXPECT_EQ(native, "");
  ASSERT_TRUE(store.StringToBSTR(native, platform::Bstr()));
  EXPECT_EQ(native, "");
  platform::Bstr out;
  ASSERT_TRUE(store.StringFromBSTR(out, "K\xC3\xB6ln"));
  EXPECT_EQ(out.view(), u"K\u00f6ln");
  EXPECT_FALSE(store.StringFromBSTR(out, "\xFF"));
  // Starts true, so the last check proves that StringCStr wrote false.
  bool mustFree = true;
  EXPECT_EQ(store.StringCStr(out, &mustFree), out.get());
  EXPECT_FALSE(mustFree);
}

}  // namespace
}  // namespace lld
