// Read into blocks another process created: the HAL opens them by name and
// fills them; the creator finds the bytes and the metadata.
#include <fcntl.h>
#include <unistd.h>

#include "hal/tests/hal_fixture.h"
#include "platform/process/process.h"

namespace hal::testing {
namespace {

using platform::S_OK;

// The client program with a pipe to its stdin and one from its stdout.
class PipedChild {
 public:
  // O_CLOEXEC keeps the raw pipe numbers from surviving exec in the client. A stray copy of the
  // stdin write end there would keep the client from seeing the end of its own input.
  explicit PipedChild(const std::vector<std::string>& arguments) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    platform::SpawnOptions options;
    options.program = arguments[0];
    options.arguments = arguments;
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    // Once the client runs, this process closes its copies of the client's two ends. While it
    // still held out[1], the read in Line() could not report end of file after the client exits.
    platform::SpawnResult spawned = platform::Process::spawn(options);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    EXPECT_TRUE(spawned.process) << spawned.detail;
    if (spawned.process) process_.emplace(std::move(*spawned.process));
  }
  ~PipedChild() {
    // Closing stdin has to come before the wait, or a client still reading its input would never
    // end. After an earlier Say this does nothing, because stdin_ is already -1.
    Say("");
    if (process_) process_->wait(platform::kInfinite);
    ::close(stdout_);
  }
  // Reads one byte at a time so that nothing beyond the newline is taken from the pipe and lost to
  // the next call. End of file or a read error also ends the line, so a client that died yields an
  // empty string.
  std::string Line() {
    std::string text;
    char c;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
  }
  // Works once: the pipe is closed after the line, and later calls return at once.
  void Say(const std::string& line) {
    if (stdin_ < 0) return;
    std::string text = line + "\n";
    EXPECT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(stdin_);
    stdin_ = -1;
  }
  std::uint32_t ExitCode() {
    process_->wait(platform::kInfinite);
    return process_->exit_code();
  }

 private:
  std::optional<platform::Process> process_;
  int stdin_ = -1;
  int stdout_ = -1;
};

ReadStep Chunk(std::uint32_t bytes, std::uint32_t boundary, std::uint8_t seed) {
  ReadStep step;
  step.bytes = bytes;
  step.boundary = boundary;
  step.seed = seed;
  step.xml =
      "<Result><Format><Compression>None</Compression><Pixels>RGB</Pixels><Interleave>Pixel</Interleave>"
      "<LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder><PixelGender>BlackIsZero</PixelGender>"
      "<BitOrder>MSBFirst</BitOrder><BytesPerLine>64</BytesPerLine></Format>"
      "<Address><Side>Front</Side><ImageFromTheStream>0</ImageFromTheStream></Address></Result>";
  return step;
}

TEST_F(HalTest, ReadFillsBlocksAnotherProcessCreated) {
  // The pairs 8192:1, 8192:2 and 300:3 match the byte counts and seeds of the three chunks
  // scripted below, so both lists have to change together.
  PipedChild client({RASTER_CLIENT, "8192", "4", "8192:1,8192:2,300:3"});
  const std::string raster_name = client.Line();
  const std::string meta_name = client.Line();
  ASSERT_FALSE(raster_name.empty());
  ASSERT_FALSE(meta_name.empty());

  auto hal = NewClient();
  ASSERT_NO_FATAL_FAILURE(ConnectAndLock(hal.get()));
  fake().ScriptRead(Chunk(8192, 1, 1));
  fake().ScriptRead(Chunk(8192, 2, 2));
  fake().ScriptRead(Chunk(300, 3, 3));
  platform::Bstr raster = platform::Bstr::from_utf8(raster_name).value();
  platform::Bstr meta = platform::Bstr::from_utf8(meta_name).value();
  ASSERT_EQ(hal->Read(raster.get(), meta.get(), 3), S_OK);
  // Sent only after Read has returned, when the blocks are filled.
  client.Say("done");
  EXPECT_EQ(client.Line(), "ok");
  EXPECT_EQ(client.ExitCode(), 0u);
}

}  // namespace
}  // namespace hal::testing
