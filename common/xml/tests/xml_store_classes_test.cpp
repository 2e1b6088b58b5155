// The store's class tree: whose logging block is in force, the string policy,
// and the template over a two-byte character type.
#include "common/xml/msxml6_store_stl.h"
#include "common/xml/tests/recording_log_sink.h"

#include "platform/text/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

using testing::RecordingLogSink;

// All three base features have every flag set at first, yet the failed load logs nothing. Raising
// the flag of the store's own feature on the same sink then yields one line under that name.
TEST(XmlStoreClasses, TheMostDerivedBlockIsInForce) {
  RecordingLogSink sink;
  // Only the base features want errors: nothing is logged, since the store's
  // own feature is the one asked.
  sink.SetFlag("MSXML6Root", 7);
  sink.SetFlag("MSXML6StoreBase", 7);
  sink.SetFlag("MSXML6StoreTmpl", 7);
  MSXML6StoreSTL store;
  store.SetLogObject2(&sink);
  EXPECT_FALSE(store.LoadXML("<bad"));
  EXPECT_TRUE(sink.lines.empty());
  // Exactly two names are registered, the feature and its data feature, both from the most derived
  // class; none of the bases adds its own.
  EXPECT_EQ(sink.registered, (std::vector<std::string>{"MSXML6StoreSTL", "MSXML6StoreSTL.Data"}));

  sink.SetFlag("MSXML6StoreSTL", 1);
  EXPECT_FALSE(store.LoadXML("<bad"));
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].feature, "MSXML6StoreSTL");

  // Through each base, the same block answers.
  MSXML6Root& root = store;
  MSXML6StoreBase& base = store;
  // The calls go through references to the bases, so virtual dispatch has to lead back to the
  // names and the flag of MSXML6StoreSTL.
  EXPECT_EQ(root.GetFeatureName(), "MSXML6StoreSTL");
  EXPECT_EQ(base.GetDataFeatureName(), "MSXML6StoreSTL.Data");
  EXPECT_EQ(base._getFeatureFlag(), 1u);
}

// The same failing load is repeated with no sink, a sink without flags, the flag set, and the sink
// taken away. Only the third adds a line, so the flag is looked up at the time of logging and not
// remembered from when the sink was attached.
TEST(XmlStoreClasses, FlagWordIsReadLiveAndNoSinkLogsNothing) {
  RecordingLogSink sink;
  MSXML6StoreSTL store;
  EXPECT_EQ(store._getFeatureFlag(), 0u);
  EXPECT_EQ(store.GetLogObject(), nullptr);
  EXPECT_FALSE(store.LoadXML("<bad"));  // no sink: nothing to do, nothing breaks
  store.SetLogObject2(&sink);
  EXPECT_FALSE(store.LoadXML("<bad"));
  EXPECT_TRUE(sink.lines.empty());
  sink.SetFlag("MSXML6StoreSTL", 1);
  EXPECT_FALSE(store.LoadXML("<bad"));
  EXPECT_EQ(sink.lines.size(), 1u);
  store.SetLogObject2(nullptr);
  EXPECT_FALSE(store.LoadXML("<bad"));
  EXPECT_EQ(sink.lines.size(), 1u);
}

TEST(XmlStoreClasses, ShowContextWritesAnInformationLine) {
  RecordingLogSink sink;
  sink.SetFlag("MSXML6StoreSTL", 4);
  MSXML6StoreSTL store;
  store.SetLogObject2(&sink);
  ASSERT_TRUE(store.LoadXML("<R><C>é</C></R>"));
  // Loading leaves the store without a context, so this first call has no node to show; the second
  // one follows a SelectNode.
  store.ShowContext();
  ASSERT_TRUE(store.SelectNode("/R/C"));
  store.ShowContext();
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].level, XmlLogLevel::Info);
  EXPECT_EQ(sink.lines[0].message, "Context is Null.\n");
  // Only the context's own subtree is written, and é stays a character instead of becoming a
  // numeric reference.
  EXPECT_EQ(sink.lines[1].message, "Document from Context: <C>é</C>\n");
}

TEST(XmlStoreClasses, StringPolicyOfTheStdStringStore) {
  MSXML6StoreSTL store;
  std::unique_ptr<char[]> buffer;
  // The smallest int is written as a subtraction because 2147483648 on its own does not fit in an
  // int.
  store.IntToString(buffer, -2147483647 - 1);
  ASSERT_TRUE(buffer);
  EXPECT_STREQ(buffer.get(), "-2147483648");
  char* first = buffer.get();
  store.IntToString(buffer, 7);
  EXPECT_EQ(buffer.get(), first);  // made once, reused
  EXPECT_STREQ(buffer.get(), "7");
  store.FreeIntString(buffer);
  EXPECT_FALSE(buffer);
  std::string native;
  ASSERT_TRUE(store.CharsToBSTR(native, nullptr));
  EXPECT_EQ(native, "");
  ASSERT_TRUE(store.StringToBSTR(native, "Köln"));
  std::string out;
  ASSERT_TRUE(store.StringFromBSTR(out, native));
  EXPECT_EQ(out, "Köln");
  // Starting from true proves that StringCStr writes the flag and does not just leave it alone.
  bool must_free = true;
  EXPECT_EQ(store.StringCStr(out, &must_free), out.c_str());
  EXPECT_FALSE(must_free);
  // In UTF-8 the ö takes two bytes and K, l and n one each, which makes 5.
  EXPECT_EQ(store.LengthInChars("Köln"), 5u);  // bytes of UTF-8
}

// The same template over UTF-16 characters, as a UTF-16 valued store is built.
class Utf16Store final : public MSXML6StoreTmpl<std::u16string, char16_t>, public MSXML6StoreBase {
  DUNE9X_XML_LOG_BLOCK("Utf16Store")

 public:
  void IntToString(std::unique_ptr<char16_t[]>& buffer, int value) override {
    // An int needs at most 11 characters plus the terminator, so 32 units are enough for every
    // value and the buffer can be reused without checking its size. Decimal digits are plain
    // ASCII, so the conversion below can be dereferenced directly.
    if (!buffer) buffer = std::make_unique<char16_t[]>(32);
    std::u16string text = *platform::utf8_to_utf16(std::to_string(value));
    std::copy(text.begin(), text.end(), buffer.get());
    buffer[text.size()] = u'\0';
  }
  // When the conversion fails, out keeps its former value and the caller learns of it only through
  // the result.
  bool StringFromBSTR(std::u16string& out, const XmlNativeText& in) override {
    auto wide = platform::utf8_to_utf16(in);
    if (wide) out = *wide;
    return wide.has_value();
  }
  bool StringToBSTR(XmlNativeText& out, const std::u16string& in) override {
    auto narrow = platform::utf16_to_utf8(in);
    if (narrow) out = *narrow;
    return narrow.has_value();
  }
  bool CharsToBSTR(XmlNativeText& out, const char16_t* in) override {
    // Building a u16string from a null pointer is undefined, so null is turned into an empty
    // string first.
    return StringToBSTR(out, in != nullptr ? std::u16string(in) : std::u16string());
  }
  void FreeIntString(std::unique_ptr<char16_t[]>& buffer) override { buffer.reset(); }
  const char16_t* StringCStr(const std::u16string& s, bool* must_free) override {
    *must_free = false;
    // The pointer refers to the storage of s itself, so it is good only while s lives unchanged,
    // and there is nothing for the caller to free.
    return s.c_str();
  }
};

TEST(XmlStoreClasses, TemplateServesAUtf16Store) {
  Utf16Store store;
  ASSERT_TRUE(store.LoadXML(u"<R><Name>\U0001F4E0 Köln</Name></R>"));
  ASSERT_TRUE(store.GoToRoot());
  std::u16string text;
  ASSERT_TRUE(store.GetText(u"Name", text));
  EXPECT_EQ(text, u"\U0001F4E0 Köln");
  // The emoji is a surrogate pair and counts 2, the space 1 and the four letters 4, which makes 7.
  EXPECT_EQ(store.GetTextLength(u"Name"), 7u);  // UTF-16 code units
  ASSERT_TRUE(store.SetTextInt(u"Count", 12));
  EXPECT_EQ(store.GetTextInt(u"Count", 0), 12);
  // A high surrogate without its partner has no UTF-8 form, so StringToBSTR fails. SetText must
  // then refuse before it touches the node, and the old text is read back to show that.
  const char16_t lone_surrogate[] = {0xD800, 0};
  EXPECT_FALSE(store.SetText(u"Name", lone_surrogate));
  ASSERT_TRUE(store.GetText(u"Name", text));
  EXPECT_EQ(text, u"\U0001F4E0 Köln");
}

}  // namespace
}  // namespace common
