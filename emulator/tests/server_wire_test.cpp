// The device host's socket against a broken peer: unknown requests are
// refused, impossible sizes drop the connection, and the device carries on.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emulator/host/protocol.h"
#include "platform/process/unix_address.h"
#include "emulator/tests/emulator_fixture.h"

namespace emulator::testing {
namespace {

// Talks to the device host over a plain socket, below the bridge, so a test can send headers of
// its own making. raw_connection opens the socket and leaves closing it to the test; ask sends one
// header and reads the whole reply.
class ServerWire : public EmulatorTest {
 protected:
  int raw_connection() {
    platform::UnixAddress address;
    EXPECT_TRUE(address.assign(wire::socket_path(root().run_dir())));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, address.get(), address.size()), 0);
    return fd;
  }
  static wire::ReplyHeader ask(int fd, const wire::RequestHeader& request) {
    EXPECT_TRUE(wire::send_all(fd, wire::encode(request)));
    std::array<std::uint8_t, wire::kReplyHeaderSize> head{};
    EXPECT_TRUE(wire::receive_all(fd, head));
    const wire::ReplyHeader reply = wire::decode_reply(head);
    // The body is read even though it is dropped, or its bytes would be taken for the next reply's
    // header.
    std::vector<std::uint8_t> body(reply.payload_size);
    EXPECT_TRUE(wire::receive_all(fd, body));
    return reply;
  }
};

TEST_F(ServerWire, UnknownRequestsAreRefused) {
  const int fd = raw_connection();
  wire::RequestHeader unknown;
  unknown.op = static_cast<wire::Op>(99);
  wire::ReplyHeader reply = ask(fd, unknown);
  EXPECT_EQ(reply.ok, 0u);
  EXPECT_EQ(reply.error, static_cast<std::uint32_t>(EINVAL));

  wire::RequestHeader huge_read;
  huge_read.op = wire::Op::kGetData;
  huge_read.handle = 1;
  // One byte over the limit, but only as a length asked for: no payload follows the header, so the
  // host can refuse and keep the connection.
  huge_read.arg1 = wire::kMaxPayload + 1;
  reply = ask(fd, huge_read);
  EXPECT_EQ(reply.ok, 0u);

  // Sent on the same socket, this shows that two refusals left the connection in step.
  wire::RequestHeader enumerate;
  enumerate.op = wire::Op::kEnumerate;
  reply = ask(fd, enumerate);
  EXPECT_EQ(reply.ok, 1u);
  EXPECT_EQ(reply.payload_size, 4u);
  ::close(fd);
}

TEST_F(ServerWire, ImpossiblePayloadDropsTheConnection) {
  const int fd = raw_connection();
  wire::RequestHeader request;
  request.op = wire::Op::kSetData;
  request.handle = 1;
  // Here the oversized length announces bytes to come, though none are sent; the host has to act
  // on the header alone.
  request.payload_size = wire::kMaxPayload + 1;
  ASSERT_TRUE(wire::send_all(fd, wire::encode(request)));
  std::uint8_t byte = 0;
  // A reply byte would return 1 and an error -1, so 0 means the stream ended without an answer.
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed by the host
  ::close(fd);
  // Everyone else is still served.
  EXPECT_TRUE(exchanger().do_io(inquiry_cdb(36), {}, 36).ok);
}

}  // namespace
}  // namespace emulator::testing
