// Raster blocks shared with another process that opens them by name: what
// it writes the client reads, bad headers and another user's mapping are
// refused there, and the buffer lives exactly as long as some process holds it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "framework/memmgr/memmgr_interfaces.h"
#include "platform/com/class_registry.h"
#include "platform/machine/machine_root.h"
#include "platform/modules/module_loader.h"
#include "platform/process/process.h"
#include "platform/sync/object_folder.h"
#include "platform/sync/object_name.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace memmgr {
namespace {

using namespace platform;

// Runs the memory manager's module in this process and in a separate writer program that share
// blocks through a named buffer. A test creates blocks, hands the buffer's name to a Writer, and
// follows its progress through the lines it prints; closing the writer's stdin lets a waiting one
// go on. The tests then read the blocks back, or compare the writer's printed HRESULT and exit
// code with the expected refusal. Buffers last only while held, so the scopes and resets of the
// ComPtrs are part of what is tested.
constexpr const char* kModulePath = "C:\\Program Files\\Common Files\\Kestrelon\\MRVMemMgr.dll";

Bstr text(const std::string& utf8) { return Bstr::from_utf8(utf8).value(); }

// The writer program with a pipe to its stdin and one from its stdout.
class Writer {
 public:
  Writer(const std::string& buffer_name, const char* mode) {
    int in[2], out[2];
    // Close-on-exec keeps this process's pipe ends out of the child. If the child inherited the
    // write end of its own stdin, it would never see that pipe close.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    SpawnOptions options;
    options.program = DUNE9X_MEMMGR_WRITER;
    options.arguments = {DUNE9X_MEMMGR_WRITER, buffer_name, mode};
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    // The child's ends are closed here once it has them; with out[1] still open in this process,
    // line() would never reach the end of the output.
    SpawnResult spawned = Process::spawn(options);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    EXPECT_TRUE(spawned.process) << spawned.detail;
    if (spawned.process) process_.emplace(std::move(*spawned.process));
  }
  // Stdin closes before the wait: a writer in "fill-one" or "hold" mode exits only after that, so
  // waiting first would hang. Its stdout stays open until it has ended.
  ~Writer() {
    close_stdin();
    if (process_) process_->wait(kInfinite);
    ::close(stdout_);
  }
  // The next line it says ("" at its end).
  std::string line() {
    // Reads one byte at a time so that nothing after the newline is taken from the next call.
    std::string text;
    char c;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
  }
  void close_stdin() {
    // The -1 makes a second call do nothing, which matters when a test closes stdin before the
    // destructor does.
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // Blocks until the program ends, so a writer waiting on stdin needs close_stdin() or terminate()
  // first.
  std::uint32_t exit_code() {
    process_->wait(kInfinite);
    return process_->exit_code();
  }
  Process& process() { return *process_; }

 private:
  std::optional<Process> process_;
  int stdin_ = -1;
  int stdout_ = -1;
};

// Installs and registers the module for each test, because both this process and the writer create
// the objects by class id.
class SharedBlocks : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    platform::testing::install_file(root(), DUNE9X_MEMMGR_MODULE, kModulePath);
    std::optional<Library> module = Library::load(kModulePath);
    ASSERT_TRUE(module);
    auto* register_server = module->function<DllRegisterServerFunction>("DllRegisterServer");
    ASSERT_NE(register_server, nullptr);
    ASSERT_EQ(register_server(), S_OK);
  }
  void TearDown() override { CoFreeUnusedLibraries(); }

  ComPtr<IRasterBlocks> client_blocks(std::uint64_t block_size, std::uint32_t count) {
    ComPtr<IRasterBlocks> blocks;
    EXPECT_EQ(create_instance(CLSID_RasterBlocks, CLSCTX_ALL, blocks), S_OK);
    EXPECT_EQ(blocks->Init(block_size, count), S_OK);
    return blocks;
  }
  static std::string name_of(IRasterBlocks* blocks) {
    ComPtr<IVBuffer> buffer;
    EXPECT_EQ(blocks->GetVBuffer(buffer.put()), S_OK);
    Bstr name;
    EXPECT_EQ(buffer->GetName(name.put()), S_OK);
    return name.to_utf8().value();
  }
  // The buffer opened here is released on return, so asking does not keep the mapping alive.
  static HRESULT open_by_name(const std::string& name) {
    ComPtr<IVBuffer> buffer;
    EXPECT_EQ(create_instance(CLSID_VBuffer, CLSCTX_ALL, buffer), S_OK);
    return buffer->SetName(text(name).get());
  }
  // Block `index` as the writer fills it: 'A' + index over `filled` bytes.
  static void expect_block(IRasterBlocks* blocks, std::uint32_t index, std::uint64_t filled) {
    // A failed ASSERT in this helper leaves only the helper; the calling test goes on.
    SCOPED_TRACE(index);
    ASSERT_EQ(blocks->SelectBlock(index), S_OK);
    std::uint64_t got = 0;
    ASSERT_EQ(blocks->GetFilled(&got), S_OK);
    EXPECT_EQ(got, filled);
    std::uint64_t size = 0;
    blocks->GetBlockSize(&size);
    std::uint8_t* data = nullptr;
    ASSERT_EQ(blocks->MapView(0, size, &data), S_OK);
    // Counts the leading run of the block's letter. Equality with `filled` shows both that every
    // filled byte is right and that the byte after them was not written with the letter.
    std::uint64_t matching = 0;
    while (matching < size && data[matching] == 'A' + index) ++matching;
    EXPECT_EQ(matching, filled);
    blocks->UnmapView(data);
  }
};

TEST_F(SharedBlocks, AnotherProcessFillsTheBlocksTheClientReads) {
  ComPtr<IRasterBlocks> blocks = client_blocks(65536, 5);
  Writer writer(name_of(blocks.get()), "fill");
  EXPECT_EQ(writer.line(), "done");
  // Waiting for the exit means the writer has let go of everything before the blocks are read.
  ASSERT_EQ(writer.exit_code(), 0u);

  // The writer fills half of what is left three times: 32768 + 16384 + 8192 = 57344 bytes.
  std::uint64_t filled = 65536 / 2 + 65536 / 4 + 65536 / 8;
  auto descriptor = blocks.query<IRasterBlockDescriptor>();
  for (std::uint32_t i = 0; i < 5; ++i) {
    expect_block(blocks.get(), i, filled);
    std::int32_t image = -1, side = -1, lines = -1, boundary = -1;
    descriptor->get_Image(&image);
    descriptor->get_Side(&side);
    descriptor->get_NumberOfLines(&lines);
    blocks->GetBlockBoundary(&boundary);
    EXPECT_EQ(image, static_cast<std::int32_t>(i));
    EXPECT_EQ(side, static_cast<std::int32_t>(i % 2));
    EXPECT_EQ(lines, static_cast<std::int32_t>(100 + i));
    EXPECT_EQ(boundary, i == 4 ? 3 : 1);
  }
  std::int32_t level = 0;
  blocks->GetBoundary(&level);
  // Neither side calls SetBoundary; the level comes from the 3 the writer sets on the last block.
  EXPECT_EQ(level, 3);
}

TEST_F(SharedBlocks, BadBuffersAreRefusedByTheProcessThatOpensThem) {
  struct Case {
    const char* what;
    std::function<std::string(ComPtr<IVBuffer>&, ComPtr<IRasterBlocks>&)> make;
    const char* said;
  };
  const Case cases[] = {
      {"a buffer without blocks",
       [](ComPtr<IVBuffer>& buffer, ComPtr<IRasterBlocks>&) {
         EXPECT_EQ(create_instance(CLSID_VBuffer, CLSCTX_ALL, buffer), S_OK);
         EXPECT_EQ(buffer->Create(1 << 20, text("Meta").get()), S_OK);
         std::uint8_t* at = nullptr;
         // The mapping is large enough for a header, so the refusal comes from the magic and not
         // from the size.
         buffer->MapView(0, 40, &at);
         std::memset(at, 0x28, 40);  // a metadata header, not blocks
         buffer->UnmapView(at);
         Bstr name;
         buffer->GetName(name.put());
         return name.to_utf8().value();
       },
       "Attach failed: 0x8007000B"},
      {"a damaged header",
       [this](ComPtr<IVBuffer>& buffer, ComPtr<IRasterBlocks>& blocks) {
         blocks = client_blocks(4096, 4);
         blocks->GetVBuffer(buffer.put());
         std::uint8_t* at = nullptr;
         // Offset 24 is the low byte of the block count. Changing 4 to 200 leaves the stored check
         // value wrong, while the magic and version still match, hence "damaged" and not
         // "foreign".
         buffer->MapView(24, 1, &at);
         *at = 200;  // the block count
         buffer->UnmapView(at);
         return name_of(blocks.get());
       },
       "Attach failed: 0x8007000D"},
      {"a missing buffer", [](ComPtr<IVBuffer>&, ComPtr<IRasterBlocks>&) { return std::string("Gone"); },
       "SetName failed: 0x80070002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Held here and filled by `make` through references: if they were local to `make`, the buffer
    // would be gone before the writer opened it.
    ComPtr<IVBuffer> buffer;
    ComPtr<IRasterBlocks> blocks;
    std::string name = c.make(buffer, blocks);
    Writer writer(name, "fill");
    EXPECT_EQ(writer.line(), c.said);
    EXPECT_EQ(writer.exit_code(), 1u);
  }
}

TEST_F(SharedBlocks, AnotherUsersMappingIsRefused) {
  ComPtr<IVBuffer> buffer;
  ASSERT_EQ(create_instance(CLSID_VBuffer, CLSCTX_ALL, buffer), S_OK);
  ASSERT_EQ(buffer->Create(4096, text("Planted").get()), S_OK);
  Bstr name;
  buffer->GetName(name.put());
  // As if a stranger had made it first: the object now belongs to another user.
  auto parsed = sync_detail::parse_object_name(name.to_utf8().value());
  std::string shm = sync_detail::object_path_for(MachineRoot::current(), std::get<sync_detail::ObjectName>(parsed)).value_or("");
  // Giving a file to another user needs privilege, so this test has to run with it.
  ASSERT_EQ(::chown(shm.c_str(), 4242, 4242), 0) << shm;
  Writer writer(name.to_utf8().value(), "fill");
  // Refused when the name is opened (0x80070005 is access denied), before any header is read.
  EXPECT_EQ(writer.line(), "SetName failed: 0x80070005");
  EXPECT_EQ(writer.exit_code(), 1u);
}

TEST_F(SharedBlocks, AWriterKilledMidReadLeavesWhatItWrote) {
  std::string name;
  {
    ComPtr<IRasterBlocks> blocks = client_blocks(8192, 3);
    name = name_of(blocks.get());
    Writer writer(name, "fill-one");
    // The writer says "one" after block 0 is complete, so what it has written is known before it
    // is killed.
    ASSERT_EQ(writer.line(), "one");
    // Stopped first, so that terminate() has to end a process that cannot run any code of its own.
    ASSERT_EQ(::kill(static_cast<pid_t>(writer.process().pid()), SIGSTOP), 0);
    writer.process().terminate(9);
    EXPECT_EQ(writer.exit_code(), 9u);
    expect_block(blocks.get(), 0, 8192 / 2 + 8192 / 4 + 8192 / 8);
    // Block 1 was never reached: its count is 0 and its first byte is not 'B'.
    expect_block(blocks.get(), 1, 0);
  }
  // Every holder is gone, the dead one included: so is the buffer.
  EXPECT_EQ(open_by_name(name), HRESULT_FROM_WIN32(kErrorFileNotFound));
}

TEST_F(SharedBlocks, TheBufferLivesWhileAnyProcessHoldsIt) {
  ComPtr<IRasterBlocks> blocks = client_blocks(4096, 2);
  const std::string name = name_of(blocks.get());
  Writer writer(name, "hold");
  ASSERT_EQ(writer.line(), "held");
  // From here only the writer holds the buffer, so the SetName below succeeds only if its hold is
  // enough.
  blocks.reset();  // the creator lets go first; the other process still holds it
  ComPtr<IVBuffer> again;
  ASSERT_EQ(create_instance(CLSID_VBuffer, CLSCTX_ALL, again), S_OK);
  ASSERT_EQ(again->SetName(text(name).get()), S_OK);
  // The writer now fills block 0, after the creator has let go; `again` keeps the result once the
  // writer exits.
  writer.close_stdin();
  EXPECT_EQ(writer.line(), "done");
  ASSERT_EQ(writer.exit_code(), 0u);
  ComPtr<IRasterBlocks> reader;
  ASSERT_EQ(create_instance(CLSID_RasterBlocks, CLSCTX_ALL, reader), S_OK);
  ASSERT_EQ(reader->Attach(again.get()), S_OK);
  expect_block(reader.get(), 0, 2048 + 1024 + 512);
  // The reader holds the buffer through Attach, so both references have to go before the name
  // disappears.
  reader.reset();
  again.reset();
  EXPECT_EQ(open_by_name(name), HRESULT_FROM_WIN32(kErrorFileNotFound));
}

}  // namespace
}  // namespace memmgr
