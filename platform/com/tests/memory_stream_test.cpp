// The memory stream: seeks and writes as a page writer uses them, from
// several threads, and sizes it refuses.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/stream.h"

namespace platform {
namespace {

std::string text_of(IStream* stream) {
  std::vector<std::uint8_t> bytes = stream_contents(stream);
  return std::string(bytes.begin(), bytes.end());
}

TEST(MemoryStream, HeaderRewrittenAfterAppendingAtTheEnd) {
  ComPtr<IStream> stream = create_memory_stream();
  ASSERT_TRUE(stream);
  std::uint32_t written = 0;
  ASSERT_EQ(stream->Write("HDR0", 4, &written), S_OK);
  EXPECT_EQ(written, 4u);
  std::uint64_t position = 0;
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, &position), S_OK);
  ASSERT_EQ(stream->Write("rows", 4, nullptr), S_OK);
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, &position), S_OK);
  ASSERT_EQ(stream->Write("HDR1", 4, nullptr), S_OK);
  EXPECT_EQ(text_of(stream.get()), "HDR1rows");
  // Writing past the end leaves zeros in the gap.
  ASSERT_EQ(stream->Seek(2, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 10u);
  ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
  EXPECT_EQ(text_of(stream.get()), std::string("HDR1rows\0\0!", 11));
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, 0), S_OK);
  EXPECT_EQ(stat.cbSize, 11u);

  char back[8] = {};
  std::uint32_t read = 0;
  ASSERT_EQ(stream->Seek(-3, STREAM_SEEK_END, nullptr), S_OK);
  EXPECT_EQ(stream->Read(back, sizeof back, &read), S_FALSE);
  EXPECT_EQ(read, 3u);
}

TEST(MemoryStream, RefusesBadSeeksAndHugeSizes) {
  ComPtr<IStream> stream = create_memory_stream();
  std::uint64_t position = 0;
  EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(0, 7, &position), STG_E_INVALIDFUNCTION);
  ASSERT_EQ(stream->Seek(INT64_MAX, STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(stream->Seek(1, STREAM_SEEK_CUR, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_MEDIUMFULL);
  EXPECT_EQ(stream->SetSize(kMaxMemoryStreamBytes + 1), STG_E_MEDIUMFULL);
  EXPECT_EQ(stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->LockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(text_of(stream.get()), "");
  // It still answers its interfaces' parents.
  EXPECT_TRUE(stream.query<ISequentialStream>());
  EXPECT_TRUE(stream.query<IUnknown>());
}

TEST(MemoryStream, AppendsFromTwoThreadsLoseNothing) {
  ComPtr<IStream> stream = create_memory_stream();
  auto appender = [&](char mark) {
    for (int i = 0; i < 2000; ++i) {
      // Seek and write as one step would need a lock of the caller's; a
      // write on its own never tears.
      stream->Write(&mark, 1, nullptr);
    }
  };
  std::thread a(appender, 'a');
  std::thread b(appender, 'b');
  a.join();
  b.join();
  std::string text = text_of(stream.get());
  ASSERT_EQ(text.size(), 4000u);
  EXPECT_EQ(std::count(text.begin(), text.end(), 'a'), 2000);
}

}  // namespace
}  // namespace platform
