// Local-server activation with real processes: the server program is
// started on demand once, every client gets its own object, calls run one
// at a time on the server's loop thread, a client's death releases its
// object, a dead or stopped server gives an HRESULT, the server ends after
// idling and starts again, and malformed frames or foreign callers are
// refused while the server goes on serving.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/bitness.h"
#include "platform/com/class_registry.h"
#include "platform/com/remote/call_context.h"
#include "platform/com/remote/call_deadline.h"
#include "platform/com/remote/protocol.h"
#include "platform/com/remote/seqpacket.h"
#include "platform/com/remote/server_paths.h"
#include "platform/com/remote/wire_format.h"
#include "platform/com/tests/remote/test_remote.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_creation.h"
#include "platform/process/environment.h"
#include "platform/process/liveness.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace platform::remote_test {
namespace {

namespace fs = std::filesystem;
using remote::WireReader;
using remote::WireWriter;

constexpr const char* kServerPath = "C:\\Program Files\\Kestrelon\\ComLocalTest.exe";
constexpr CLSID kStrayClass = guid("{5A0E3B57-6F2C-4D1B-9C3E-2B7A41D0C1FF}");

std::string server_command(int idle_ms, const std::string& extra = "") {
  return std::string("\"") + kServerPath + "\" --idle-ms " + std::to_string(idle_ms) + extra;
}

class LocalServerTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    testing::install_file(root(), DUNE9X_COM_REMOTE_SERVER, kServerPath);
    register_test_remote_marshaler();
    use_idle_ms(5000);
  }
  void TearDown() override {
    // Ends a server a test left running.
    if (server_pid_ != 0) {
      if (std::optional<ProcessWatch> watch = ProcessWatch::open(server_pid_)) {
        watch->terminate();
        watch->wait(10000);
      }
    }
  }
  void use_idle_ms(int idle_ms) {
    ASSERT_EQ(register_local_server(kTestRemoteClass, "Remote test", server_command(idle_ms)), kErrorSuccess);
  }
  ComPtr<ITestRemote> create() {
    ComPtr<ITestRemote> object;
    HRESULT hr = create_instance(kTestRemoteClass, CLSCTX_LOCAL_SERVER, object);
    EXPECT_EQ(hr, S_OK) << describe_hresult(hr);
    return object;
  }
  std::uint32_t server_of(ITestRemote& object) {
    std::uint32_t pid = 0, thread = 0, caller = 0, most = 0;
    EXPECT_EQ(object.Identify(&pid, &thread, &caller, &most), S_OK);
    server_pid_ = pid;
    return pid;
  }

  ProcessId server_pid_ = 0;
};

struct ClientRun {
  Process process;
  UniqueFd output;
};

ClientRun start_client(const std::vector<std::string>& arguments, bool stdin_pipe = false, UniqueFd* input = nullptr) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  SpawnOptions options;
  options.program = DUNE9X_COM_REMOTE_CLIENT;
  options.arguments = {DUNE9X_COM_REMOTE_CLIENT};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.stdout_fd = out[1];
  int in[2] = {-1, -1};
  if (stdin_pipe) {
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    options.stdin_fd = in[0];
  }
  SpawnResult spawned = Process::spawn(options);
  ::close(out[1]);
  if (stdin_pipe) {
    ::close(in[0]);
    input->reset(in[1]);
  }
  EXPECT_TRUE(spawned.process.has_value()) << spawned.detail;
  return ClientRun{std::move(*spawned.process), UniqueFd(out[0])};
}

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// An action set once the client went (a call of it served after its
// connection closed) runs at once; a cleared one never runs.
TEST(ClientDepartureTest, AnActionRunsOnceTheClientWentAndNeverOnceCleared) {
  struct Case {
    const char* name;
    bool departed_before;
    bool cleared;
    int runs;
  };
  for (const Case& c : {Case{"set, then gone", false, false, 1}, Case{"gone, then set", true, false, 1},
                        Case{"set, cleared, then gone", false, true, 0}}) {
    SCOPED_TRACE(c.name);
    ClientDeparture departure;
    int runs = 0;
    if (c.departed_before) departure.depart();
    departure.on_departure([&runs] { ++runs; });
    if (c.cleared) departure.on_departure({});
    if (!c.departed_before) departure.depart();
    EXPECT_EQ(runs, c.runs);
  }
}

TEST_F(LocalServerTest, TwoClientProcessesShareOneServerEachWithItsOwnObjectAndCallsNeverOverlap) {
  constexpr int kRounds = 300;
  ClientRun first = start_client({"identify", std::to_string(kRounds)});
  ClientRun second = start_client({"identify", std::to_string(kRounds)});
  std::string first_out = read_all(first.output.get());
  std::string second_out = read_all(second.output.get());
  ASSERT_EQ(first.process.wait(30000), WaitResult::Signaled);
  ASSERT_EQ(second.process.wait(30000), WaitResult::Signaled);
  ASSERT_EQ(first.process.exit_code(), 0u);
  ASSERT_EQ(second.process.exit_code(), 0u);

  unsigned server[2], thread[2], caller[2], most[2];
  int total[2];
  ASSERT_EQ(std::sscanf(first_out.c_str(), "%u %u %u %u %d", &server[0], &thread[0], &caller[0], &most[0], &total[0]), 5);
  ASSERT_EQ(std::sscanf(second_out.c_str(), "%u %u %u %u %d", &server[1], &thread[1], &caller[1], &most[1], &total[1]),
            5);
  server_pid_ = server[0];
  EXPECT_EQ(server[0], server[1]) << "the program started once";
  EXPECT_EQ(thread[0], thread[1]) << "every call ran on the loop thread";
  EXPECT_EQ(caller[0], first.process.pid());
  EXPECT_EQ(caller[1], second.process.pid());
  EXPECT_EQ(most[1], 1u);
  EXPECT_EQ(total[0], kRounds) << "each client has its own object";
  EXPECT_EQ(total[1], kRounds);
}

TEST_F(LocalServerTest, AServerUnderARootPastTheSocketAddressLimitIsStartedAndReached) {
  // A root of 120 characters and more: its sockets' paths are longer than a
  // socket address holds.
  fs::path deep = root().directory() / "machine";
  while (deep.native().size() < 120) deep /= "a-rather-long-folder";
  const MachineRoot long_root(deep);
  create_machine(long_root);
  ASSERT_EQ(::setenv(MachineRoot::kEnvironmentVariable, deep.c_str(), 1), 0);
  ASSERT_GT(remote::server_paths(long_root, kTestRemoteClass).socket.native().size(), sizeof(sockaddr_un{}.sun_path));
  testing::install_file(long_root, DUNE9X_COM_REMOTE_SERVER, kServerPath);
  use_idle_ms(5000);

  ComPtr<ITestRemote> object = create();
  ASSERT_TRUE(object);
  EXPECT_NE(server_of(*object), 0u);
  std::int32_t total = 0;
  ASSERT_EQ(object->Add(3, &total), S_OK);
  EXPECT_EQ(total, 3);
  ComPtr<ITestRemote> second = create();
  ASSERT_TRUE(second);
  EXPECT_EQ(server_of(*second), server_pid_) << "the second activation found the running server";
}

TEST_F(LocalServerTest, TwoThreadsShareOneProxyAndEachHasOneOfItsOwn) {
  constexpr int kCalls = 200;
  ComPtr<ITestRemote> shared = create();
  ASSERT_TRUE(shared);
  server_of(*shared);
  std::atomic<int> failures{0};
  std::vector<std::int32_t> own_totals(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      ComPtr<ITestRemote> own;
      if (FAILED(create_instance(kTestRemoteClass, CLSCTX_LOCAL_SERVER, own))) ++failures;
      for (int i = 0; i < kCalls && own; ++i) {
        std::int32_t total = 0;
        if (shared->Add(1, &total) != S_OK || own->Add(1, &own_totals[static_cast<std::size_t>(t)]) != S_OK) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::int32_t total = 0;
  ASSERT_EQ(shared->Add(0, &total), S_OK);
  EXPECT_EQ(total, 2 * kCalls) << "no call of the shared proxy was lost or answered twice";
  EXPECT_EQ(own_totals[0], kCalls);
  EXPECT_EQ(own_totals[1], kCalls);
}

TEST_F(LocalServerTest, NullAndEmptyStringsStayApart) {
  ComPtr<ITestRemote> object = create();
  ASSERT_TRUE(object);
  const struct {
    const char* name;
    bool null;
    std::u16string text;
  } cases[] = {
      {"null", true, u""},
      {"empty", false, u""},
      {"text", false, u"<Result>\u00e9</Result>"},
      {"embedded NUL", false, std::u16string(u"a\0b", 3)},
      {"long", false, std::u16string(100000, u'x')},
      {"near the frame limit", false, std::u16string(500000, u'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bstr in = c.null ? Bstr() : Bstr(c.text);
    Bstr out(u"stale");
    ASSERT_EQ(object->Echo(in.get(), out.put()), S_OK);
    EXPECT_EQ(out.is_null(), c.null);
    EXPECT_EQ(out.view(), c.text);
  }
}

TEST_F(LocalServerTest, VariantsCrossBothWays) {
  ComPtr<ITestRemote> object = create();
  ASSERT_TRUE(object);
  std::vector<Variant> cases;
  cases.emplace_back();
  cases.push_back(Variant::of_i4(-7));
  cases.push_back(Variant::of_ui4(0xFFFFFFF0u));
  cases.push_back(Variant::of_i8(-(std::int64_t{1} << 40)));
  Variant no_array;
  no_array.get()->vt = VT_ARRAY | VT_UI1;
  no_array.get()->parray = nullptr;
  cases.push_back(std::move(no_array));
  Variant empty_array;
  ASSERT_EQ(make_byte_array(empty_array.get(), 0), S_OK);
  cases.push_back(std::move(empty_array));
  Variant bytes;
  ASSERT_EQ(make_byte_array(bytes.get(), 3, FADF_FIXEDSIZE), S_OK);
  byte_array_bytes(bytes.value())[2] = 0xAB;
  cases.push_back(std::move(bytes));

  for (Variant& sent : cases) {
    SCOPED_TRACE(sent.type());
    Variant in;
    ASSERT_EQ(VariantCopy(in.get(), sent.get()), S_OK);
    Variant out = Variant::of_i4(99);
    ASSERT_EQ(object->EchoVariant(in.get(), out.get()), S_OK);
    EXPECT_EQ(in.type(), VT_I4) << "the in/out variant came back changed";
    EXPECT_EQ(in.value().lVal, sent.type());
    ASSERT_EQ(out.type(), sent.type());
    if (sent.type() == (VT_ARRAY | VT_UI1)) {
      ASSERT_EQ(out.value().parray == nullptr, sent.value().parray == nullptr);
      if (sent.value().parray != nullptr) {
        std::span<std::uint8_t> a = byte_array_bytes(out.value()), b = byte_array_bytes(sent.value());
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
        EXPECT_EQ(out.value().parray->fFeatures & FADF_FIXEDSIZE, sent.value().parray->fFeatures & FADF_FIXEDSIZE);
      }
    } else {
      EXPECT_EQ(out.value().llVal, sent.value().llVal);
    }
  }
}

// A call that waits with the message pump (as a device lock does) while
// another client's call comes in: that call is answered once the wait ends,
// and the server goes on answering afterwards instead of losing its wake.
TEST_F(LocalServerTest, ACallWaitingWithTheMessagePumpLeavesTheServerAwake) {
  ComPtr<ITestRemote> waiting = create();
  ComPtr<ITestRemote> other = create();
  ASSERT_TRUE(waiting && other);
  Created<Event> started = Event::create(EventReset::kManual, false, "Global\\RemoteTestPumping");
  ASSERT_TRUE(started.ok());
  const Bstr name = *Bstr::from_utf8("Global\\RemoteTestPumping");
  HRESULT pumped = E_FAIL;
  std::thread pumping([&] { pumped = waiting->PumpMessages(name.get(), 1000); });
  ASSERT_EQ(started.object.wait(30000), kWaitObject0);
  std::int32_t total = 0;
  EXPECT_EQ(other->Add(1, &total), S_OK);  // arrives during the wait
  pumping.join();
  EXPECT_EQ(pumped, S_OK);
  EXPECT_EQ(other->Add(1, &total), S_OK) << "the server stopped answering";
  EXPECT_EQ(total, 2);
  EXPECT_EQ(waiting->Add(5, &total), S_OK);
  EXPECT_EQ(total, 5);
}

// The other client's call is served during the wait, not after it: a call
// waiting for a lock that another client holds lets that client give it back.
TEST_F(LocalServerTest, ACallArrivingDuringAPumpingWaitIsAnsweredDuringIt) {
  ComPtr<ITestRemote> waiting = create();
  ComPtr<ITestRemote> other = create();
  ASSERT_TRUE(waiting && other);
  Created<Event> started = Event::create(EventReset::kManual, false, "Global\\RemoteTestLongPump");
  Created<Event> ended = Event::create(EventReset::kManual, false, "Global\\RemoteTestLongPumpEnded");
  ASSERT_TRUE(started.ok() && ended.ok());
  const Bstr name = *Bstr::from_utf8("Global\\RemoteTestLongPump");
  HRESULT pumped = E_FAIL;
  // The wait ends only when this test ends it, after the other call.
  std::thread pumping([&] { pumped = waiting->PumpMessages(name.get(), kWaitForever); });
  ASSERT_EQ(started.object.wait(30000), kWaitObject0);
  std::int32_t total = 0;
  {
    remote::CallDeadlineScope bound(std::chrono::seconds(20));
    EXPECT_EQ(other->Add(7, &total), S_OK) << "the call was not answered during the wait";
  }
  EXPECT_EQ(total, 7);
  ASSERT_TRUE(ended.object.set());
  pumping.join();
  EXPECT_EQ(pumped, S_OK);
  EXPECT_EQ(other->Add(1, &total), S_OK);
  EXPECT_EQ(total, 8);
}

// A client killed in the middle of its own call, while that call waits with
// the message pump: its object goes only once the call has returned, and the
// server serves the others meanwhile and afterwards.
TEST_F(LocalServerTest, AClientKilledDuringItsPumpingCallLosesItsObjectOnceTheCallReturns) {
  Created<Event> released = Event::create(EventReset::kManual, false, "Global\\ComTestPumpReleased");
  Created<Event> started = Event::create(EventReset::kManual, false, "Global\\ComTestPumpStarted");
  Created<Event> ended = Event::create(EventReset::kManual, false, "Global\\ComTestPumpStartedEnded");
  ASSERT_TRUE(released.ok() && started.ok() && ended.ok());
  ClientRun client = start_client({"pump", "Global\\ComTestPumpReleased", "Global\\ComTestPumpStarted"});
  ASSERT_EQ(started.object.wait(30000), kWaitObject0);
  ASSERT_TRUE(client.process.terminate(9));
  ASSERT_EQ(client.process.wait(10000), WaitResult::Signaled);

  ComPtr<ITestRemote> other = create();
  ASSERT_TRUE(other);
  server_of(*other);
  std::int32_t total = 0;
  EXPECT_EQ(other->Add(2, &total), S_OK) << "answered during the dead client's wait";
  ASSERT_TRUE(ended.object.set());
  EXPECT_EQ(released.object.wait(30000), kWaitObject0) << "the dead client's object was never released";
  EXPECT_EQ(other->Add(1, &total), S_OK);
  EXPECT_EQ(total, 3);
}

// Its object waits for the call's end, but the server learns of the client's
// going at once: a job of that client need not wait behind the call to stop.
TEST_F(LocalServerTest, AClientKilledDuringItsCallIsToldGoneBeforeItsObjectGoes) {
  Created<Event> released = Event::create(EventReset::kManual, false, "Global\\ComTestGoneReleased");
  Created<Event> departed = Event::create(EventReset::kManual, false, "Global\\ComTestGoneReleasedDeparted");
  Created<Event> started = Event::create(EventReset::kManual, false, "Global\\ComTestGoneStarted");
  Created<Event> ended = Event::create(EventReset::kManual, false, "Global\\ComTestGoneStartedEnded");
  ASSERT_TRUE(released.ok() && departed.ok() && started.ok() && ended.ok());
  ClientRun client = start_client({"pump", "Global\\ComTestGoneReleased", "Global\\ComTestGoneStarted"});
  ASSERT_EQ(started.object.wait(30000), kWaitObject0);
  EXPECT_EQ(departed.object.wait(0), kWaitTimedOut) << "told gone while it lives";
  ASSERT_TRUE(client.process.terminate(9));
  ASSERT_EQ(client.process.wait(10000), WaitResult::Signaled);
  EXPECT_EQ(departed.object.wait(30000), kWaitObject0) << "the client's going was not told";
  EXPECT_EQ(released.object.wait(0), kWaitTimedOut) << "the object went while its call ran";
  ASSERT_TRUE(ended.object.set());
  EXPECT_EQ(released.object.wait(30000), kWaitObject0) << "the dead client's object was never released";
}

TEST_F(LocalServerTest, AClientKilledWhileHoldingAnObjectHasItReleased) {
  const std::string release_name = "Global\\ComTestReleased";
  const std::string ready_name = "Global\\ComTestReady";
  Created<Event> released = Event::create(EventReset::kManual, false, release_name);
  Created<Event> ready = Event::create(EventReset::kManual, false, ready_name);
  ASSERT_TRUE(released.ok() && ready.ok());
  ComPtr<ITestRemote> keeper = create();  // keeps the server alive and names it
  ASSERT_TRUE(keeper);
  server_of(*keeper);

  UniqueFd input;
  ClientRun client = start_client({"hold", release_name, ready_name}, true, &input);
  ASSERT_EQ(ready.object.wait(30000), kWaitObject0);
  EXPECT_EQ(released.object.wait(0), kWaitTimedOut);
  ASSERT_TRUE(client.process.terminate(9));
  ASSERT_EQ(client.process.wait(10000), WaitResult::Signaled);
  EXPECT_EQ(released.object.wait(10000), kWaitObject0) << "the dead client's object was never released";
  std::int32_t total = 0;
  EXPECT_EQ(keeper->Add(2, &total), S_OK) << "the server goes on serving the others";
}

TEST_F(LocalServerTest, TheServerEndsAfterItsLastObjectAndStartsAgainOnDemand) {
  use_idle_ms(100);
  ComPtr<ITestRemote> object = create();
  ASSERT_TRUE(object);
  ProcessId first = server_of(*object);
  std::optional<ProcessWatch> watch = ProcessWatch::open(first);
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->wait(300), WaitResult::Timeout) << "a server with an object stays";
  object.reset();
  ASSERT_EQ(watch->wait(10000), WaitResult::Signaled);

  object = create();
  ASSERT_TRUE(object);
  EXPECT_NE(server_of(*object), first);
}

// Any class can be held by IUnknown alone: the object lives in the server,
// and keeps it running, until the client lets it go.
TEST_F(LocalServerTest, AnObjectHeldByIUnknownAloneKeepsItsServer) {
  use_idle_ms(100);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(CoCreateInstance(kTestRemoteClass, nullptr, CLSCTX_LOCAL_SERVER, IUnknown::kIid, unknown.put_void()), S_OK);
  ASSERT_TRUE(unknown);
  ComPtr<IUnknown> again;
  EXPECT_EQ(unknown->QueryInterface(IUnknown::kIid, again.put_void()), S_OK);
  EXPECT_EQ(again.get(), unknown.get());
  again.reset();

  ComPtr<ITestRemote> other = create();
  ASSERT_TRUE(other);
  std::optional<ProcessWatch> watch = ProcessWatch::open(server_of(*other));
  ASSERT_TRUE(watch);
  other.reset();
  EXPECT_EQ(watch->wait(500), WaitResult::Timeout) << "the IUnknown's object keeps its server";
  unknown.reset();
  EXPECT_EQ(watch->wait(10000), WaitResult::Signaled) << "the server idles out once it is released";
}

// A server with a short idle time, started before any client, waits for
// its first client (as the client whose activation started it may be slow
// to connect) and ends only after that client is done.
TEST_F(LocalServerTest, AServerWaitsForItsFirstClientLongerThanItsIdleTime) {
  SpawnOptions options;
  options.program = map_windows_path(kServerPath, root()).value();
  options.arguments = {kServerPath, "--idle-ms", "1"};
  SpawnResult spawned = Process::spawn(options);
  ASSERT_TRUE(spawned.process) << spawned.detail;
  server_pid_ = spawned.process->pid();
  const fs::path socket = remote::server_paths(root(), kTestRemoteClass).socket;
  for (int turn = 0; turn < 500 && !fs::exists(socket); ++turn) {
    ASSERT_EQ(spawned.process->wait(20), WaitResult::Timeout) << "ended before it listened";
  }
  ASSERT_TRUE(fs::exists(socket));
  EXPECT_EQ(spawned.process->wait(300), WaitResult::Timeout) << "ended before its first client came";

  use_idle_ms(1);
  ComPtr<ITestRemote> object = create();
  ASSERT_TRUE(object);
  EXPECT_EQ(server_of(*object), spawned.process->pid()) << "the waiting server serves it";
  object.reset();
  EXPECT_EQ(spawned.process->wait(10000), WaitResult::Signaled);
}

TEST_F(LocalServerTest, ActivationsRacingTheIdleExitStillSucceed) {
  use_idle_ms(1);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    ComPtr<ITestRemote> object = create();
    ASSERT_TRUE(object);
    std::int32_t total = 0;
    ASSERT_EQ(object->Add(i, &total), S_OK);
    EXPECT_EQ(total, i);
    server_of(*object);
  }
}

TEST_F(LocalServerTest, AKilledServerFailsCallsWithAnHresult) {
  ComPtr<ITestRemote> object = create();
  ASSERT_TRUE(object);
  std::optional<ProcessWatch> watch = ProcessWatch::open(server_of(*object));
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->terminate());
  ASSERT_EQ(watch->wait(10000), WaitResult::Signaled);
  std::int32_t total = 0;
  EXPECT_EQ(object->Add(1, &total), RPC_S_SERVER_UNAVAILABLE_HR);
  EXPECT_EQ(object->Add(1, &total), RPC_E_DISCONNECTED);
}

TEST_F(LocalServerTest, AServerKilledDuringACallFailsThatCall) {
  ComPtr<ITestRemote> object = create();
  ASSERT_TRUE(object);
  std::optional<ProcessWatch> server = ProcessWatch::open(server_of(*object));
  ASSERT_TRUE(server);
  ASSERT_EQ(::kill(static_cast<pid_t>(server->pid()), SIGSTOP), 0);
  HRESULT during = S_OK;
  std::thread caller([&] {
    std::int32_t total = 0;
    during = object->Add(1, &total);
  });
  ASSERT_TRUE(server->terminate());
  caller.join();
  EXPECT_EQ(during, RPC_S_SERVER_UNAVAILABLE_HR);
}

TEST_F(LocalServerTest, AStoppedServerTimesOutInsteadOfHanging) {
  ComPtr<ITestRemote> object = create();
  ASSERT_TRUE(object);
  ProcessId server = server_of(*object);
  set_environment_variable("DUNE9X_COM_CALL_TIMEOUT_MS", "200");
  ASSERT_EQ(::kill(static_cast<pid_t>(server), SIGSTOP), 0);
  std::int32_t total = 0;
  EXPECT_EQ(object->Add(1, &total), RPC_E_TIMEOUT);
  EXPECT_EQ(object->Add(1, &total), RPC_E_DISCONNECTED) << "a late reply is never taken for a later call";
  ::kill(static_cast<pid_t>(server), SIGCONT);
  set_environment_variable("DUNE9X_COM_CALL_TIMEOUT_MS", std::nullopt);
  ComPtr<ITestRemote> again = create();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Add(5, &total), S_OK);
  EXPECT_EQ(total, 5);
}

// The caller's own deadline, far inside the general call time-out: a
// stopped server fails the call by it, a late reply never answers a later
// call, and once the server runs again a new object works.
TEST_F(LocalServerTest, AStoppedServerFailsACallByTheCallersDeadline) {
  ComPtr<ITestRemote> object = create();
  ASSERT_TRUE(object);
  ProcessId server = server_of(*object);
  ASSERT_EQ(::kill(static_cast<pid_t>(server), SIGSTOP), 0);
  std::int32_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    remote::CallDeadlineScope bound(std::chrono::milliseconds(300));
    EXPECT_EQ(object->Add(1, &total), RPC_E_TIMEOUT);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "the general time-out held";
  ::kill(static_cast<pid_t>(server), SIGCONT);
  EXPECT_EQ(object->Add(1, &total), RPC_E_DISCONNECTED) << "a late reply is never taken for a later call";
  ComPtr<ITestRemote> again = create();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Add(5, &total), S_OK);
  EXPECT_EQ(total, 5);
}

// Activating a class of a stopped server under the caller's deadline: the
// listener takes the connection, the creation never comes, and the caller
// hears so by its own deadline, not the activation's half a minute.
TEST_F(LocalServerTest, AStoppedServerFailsAnActivationByTheCallersDeadline) {
  ComPtr<ITestRemote> keeper = create();
  ASSERT_TRUE(keeper);
  ProcessId server = server_of(*keeper);
  ASSERT_EQ(::kill(static_cast<pid_t>(server), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  {
    remote::CallDeadlineScope bound(std::chrono::milliseconds(300));
    ComPtr<ITestRemote> object;
    EXPECT_EQ(CoCreateInstance(kTestRemoteClass, nullptr, CLSCTX_LOCAL_SERVER, ITestRemote::kIid, object.put_void()),
              RPC_E_TIMEOUT);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the activation's time-out held";
  ::kill(static_cast<pid_t>(server), SIGCONT);
  std::int32_t total = 0;
  EXPECT_EQ(keeper->Add(3, &total), S_OK);
  EXPECT_EQ(total, 3);
}

// A deadline bounds the calls of its own thread while it lives: a call
// longer than it fails there, the same call on another thread at the same
// time, and on this thread after the scope, is answered.
TEST_F(LocalServerTest, ACallersDeadlineBoundsOnlyItsThreadsCallsWhileItLives) {
  ComPtr<ITestRemote> bounded = create();
  ComPtr<ITestRemote> other = create();
  ASSERT_TRUE(bounded && other);
  Created<Event> started = Event::create(EventReset::kManual, false, "Global\\RemoteTestDeadline");
  ASSERT_TRUE(started.ok());
  const Bstr name = *Bstr::from_utf8("Global\\RemoteTestDeadline");
  {
    remote::CallDeadlineScope outer(std::chrono::seconds(60));
    {
      remote::CallDeadlineScope bound(std::chrono::milliseconds(100));
      HRESULT elsewhere = E_FAIL;
      std::thread unbounded([&] { elsewhere = other->PumpMessages(name.get(), 600); });
      EXPECT_EQ(bounded->PumpMessages(name.get(), 600), RPC_E_TIMEOUT);
      unbounded.join();
      EXPECT_EQ(elsewhere, S_OK);
    }
    EXPECT_EQ(other->PumpMessages(name.get(), 600), S_OK) << "the outer bound came back";
  }
  std::int32_t total = 0;
  EXPECT_EQ(other->Add(2, &total), S_OK);
  EXPECT_EQ(total, 2);
}

TEST_F(LocalServerTest, AStoppedServerWithAFullQueueTimesActivationOut) {
  ComPtr<ITestRemote> keeper = create();
  ASSERT_TRUE(keeper);
  ProcessId server = server_of(*keeper);
  fs::path socket = remote::server_paths(root(), kTestRemoteClass).socket;
  ASSERT_EQ(::kill(static_cast<pid_t>(server), SIGSTOP), 0);
  // Connections nobody takes, until the listener's queue is full.
  std::vector<UniqueFd> waiting;
  for (int i = 0; i < 10000; ++i) {
    UniqueFd fd = remote::connect_seqpacket(socket, remote::Clock::now());
    if (!fd.valid()) {
      ASSERT_EQ(errno, ETIMEDOUT);
      break;
    }
    waiting.push_back(std::move(fd));
  }
  set_environment_variable("DUNE9X_COM_ACTIVATION_TIMEOUT_MS", "300");
  ComPtr<ITestRemote> object;
  EXPECT_EQ(CoCreateInstance(kTestRemoteClass, nullptr, CLSCTX_LOCAL_SERVER, ITestRemote::kIid, object.put_void()),
            RPC_E_TIMEOUT);
  set_environment_variable("DUNE9X_COM_ACTIVATION_TIMEOUT_MS", std::nullopt);
  waiting.clear();
  ::kill(static_cast<pid_t>(server), SIGCONT);
  std::int32_t total = 0;
  EXPECT_EQ(keeper->Add(3, &total), S_OK);
}

TEST_F(LocalServerTest, ActivationFailuresAreTold) {
  // A program that serves another class ends after idling; its client was
  // waiting for a listener that never came.
  ASSERT_EQ(register_local_server(kStrayClass, "Stray", server_command(50)), kErrorSuccess);
  const struct {
    const char* name;
    CLSID clsid;
    const char* command;  // null: leave the registration as it is
    HRESULT expected;
  } cases[] = {
      {"not registered", guid("{5A0E3B57-6F2C-4D1B-9C3E-2B7A41D0C1FE}"), nullptr, REGDB_E_CLASSNOTREG},
      {"missing program", kTestRemoteClass, "\"C:\\Program Files\\Kestrelon\\Missing.exe\"", CO_E_SERVER_EXEC_FAILURE},
      {"program serving another class", kStrayClass, nullptr, CO_E_SERVER_EXEC_FAILURE},
  };
  // A started server waits for its first client as long as an activation
  // may take (the stray one's starter never connects): a short activation
  // time-out, the server's and the client's, ends the stray case soon.
  set_environment_variable("DUNE9X_COM_ACTIVATION_TIMEOUT_MS", "2000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.command != nullptr) {
      ASSERT_EQ(register_local_server(c.clsid, "Case", c.command), kErrorSuccess);
    }
    ComPtr<ITestRemote> object;
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_LOCAL_SERVER, ITestRemote::kIid, object.put_void()),
              c.expected);
    EXPECT_FALSE(object);
  }
  set_environment_variable("DUNE9X_COM_ACTIVATION_TIMEOUT_MS", std::nullopt);
  ComPtr<IUnknown> unknown;
  use_idle_ms(5000);
  EXPECT_EQ(CoCreateInstance(kTestRemoteClass, nullptr, CLSCTX_LOCAL_SERVER, IClassFactory::kIid, unknown.put_void()),
            E_NOINTERFACE)
      << "no proxy for the interface";
}

TEST_F(LocalServerTest, AnX86ClientStartsTheServiceOfAClassRegisteredIn64BitView) {
  // As an installer registers a service's class: the 64-bit class names its
  // AppID, whose LocalService is the service that serves it.
  constexpr const char* kService = "DUNE9XRemoteTest";
  const std::string app_id = "{5A0E3B57-6F2C-4D1B-9C3E-2B7A41D0C1AA}";
  ServiceConfig config;
  config.name = config.display_name = kService;
  config.binary_path = std::string("\"") + kServerPath + "\" --service " + kService + " --idle-ms 5000";
  ASSERT_EQ(create_service(config), kErrorSuccess);
  RegistryKey key;
  ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot)
                .open("CLSID\\" + to_string(kTestRemoteClass), kKeyAllAccess | kKeyWow64_64Key, key),
            kErrorSuccess);
  ASSERT_EQ(key.set_string("AppID", app_id), kErrorSuccess);
  ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot).create("AppID\\" + app_id, kKeyAllAccess, key), kErrorSuccess);
  ASSERT_EQ(key.set_string("LocalService", kService), kErrorSuccess);

  set_process_bitness(Bitness::X86);
  ComPtr<ITestRemote> object = create();
  set_process_bitness(Bitness::X64);
  ASSERT_TRUE(object);
  ServiceStatus status;
  ASSERT_EQ(query_service_status(kService, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceRunning);
  EXPECT_EQ(server_of(*object), status.process_id) << "served by the service, not a process of its own";
}

// COM's activation starts the server the class names: an x86 client's own
// system folder would be SysWOW64, where the server is not.
TEST_F(LocalServerTest, AnX86ClientStartsTheSystemFolderServerTheClassNames) {
  constexpr const char* kSystemServer = "C:\\Windows\\System32\\ComLocalTest.exe";
  testing::install_file(root(), DUNE9X_COM_REMOTE_SERVER, kSystemServer);
  ASSERT_EQ(register_local_server(kTestRemoteClass, "Remote test", std::string(kSystemServer) + " --idle-ms 5000"),
            kErrorSuccess);
  set_process_bitness(Bitness::X86);
  ComPtr<ITestRemote> object = create();
  set_process_bitness(Bitness::X64);
  ASSERT_TRUE(object);
  EXPECT_NE(server_of(*object), 0u);
}

// Raw frames on a connection of its own, answered one by one.
class RawConnection {
 public:
  explicit RawConnection(const fs::path& socket) : fd_(remote::connect_seqpacket(socket)) {}
  bool valid() const { return fd_.valid(); }
  // Sends `frame` and returns the reply's call id and HRESULT (and out values).
  std::pair<std::uint32_t, HRESULT> exchange(const std::vector<std::uint8_t>& frame,
                                             std::vector<std::uint8_t>* outs = nullptr) {
    auto deadline = remote::Clock::now() + std::chrono::seconds(10);
    EXPECT_EQ(remote::send_frame(fd_.get(), frame, deadline), remote::IoResult::kOk);
    std::vector<std::uint8_t> reply;
    EXPECT_EQ(remote::receive_frame(fd_.get(), remote::kMaxFrameBytes, deadline, reply), remote::IoResult::kOk);
    WireReader reader(reply);
    std::uint32_t id = 0;
    std::int32_t hr = 0;
    EXPECT_TRUE(reader.u32(id) && reader.i32(hr));
    if (outs != nullptr) outs->assign(reply.begin() + std::min<std::size_t>(reply.size(), 8), reply.end());
    return {id, hr};
  }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

std::vector<std::uint8_t> request(std::uint32_t id, std::uint16_t method, const WireWriter& args = WireWriter()) {
  WireWriter frame;
  frame.u32(id);
  frame.u16(method);
  frame.raw(args.bytes());
  return frame.bytes();
}

// The arguments of the request that creates an ITestRemote object.
WireWriter create_arguments() {
  WireWriter args;
  args.guid(kTestRemoteClass);
  args.guid(ITestRemote::kIid);
  return args;
}

TEST_F(LocalServerTest, MalformedFramesGetAnErrorAndTheConnectionGoesOn) {
  ComPtr<ITestRemote> keeper = create();
  ASSERT_TRUE(keeper);
  server_of(*keeper);
  RawConnection raw(remote::server_paths(root(), kTestRemoteClass).socket);
  ASSERT_TRUE(raw.valid());

  const WireWriter create_args = create_arguments();
  WireWriter half_guid;
  half_guid.u32(kTestRemoteClass.Data1);
  WireWriter add_args;
  add_args.i32(5);
  WireWriter add_extra = add_args;
  add_extra.u8(0);
  WireWriter wrong_class;
  wrong_class.guid(kStrayClass);
  wrong_class.guid(ITestRemote::kIid);
  WireWriter lying_bstr;
  lying_bstr.i32(0x40000000);

  const struct {
    const char* name;
    std::vector<std::uint8_t> frame;
    std::uint32_t reply_id;
    HRESULT expected;
  } cases[] = {
      {"empty frame", {}, 0, RPC_X_BAD_STUB_DATA_HR},
      {"truncated header", {7, 0, 0}, 0, RPC_X_BAD_STUB_DATA_HR},
      {"call before create", request(8, 1, add_args), 8, CO_E_OBJNOTCONNECTED},
      {"truncated create", request(9, 0, half_guid), 9, RPC_X_BAD_STUB_DATA_HR},
      {"create of another class", request(10, 0, wrong_class), 10, REGDB_E_CLASSNOTREG},
      {"create", request(11, 0, create_args), 11, S_OK},
      {"second create", request(12, 0, create_args), 12, E_UNEXPECTED},
      {"unknown method", request(13, 999, add_args), 13, RPC_S_PROCNUM_OUT_OF_RANGE_HR},
      {"extra bytes", request(14, 1, add_extra), 14, RPC_X_BAD_STUB_DATA_HR},
      {"truncated arguments", request(15, 1), 15, RPC_X_BAD_STUB_DATA_HR},
      {"string longer than its frame", request(16, 2, lying_bstr), 16, RPC_X_BAD_STUB_DATA_HR},
      {"oversized frame", request(17, 1, WireWriter()), 17, RPC_X_BAD_STUB_DATA_HR},
      {"good call", request(18, 1, add_args), 18, S_OK},
  };
  int big = 4 << 20;
  ASSERT_EQ(::setsockopt(raw.fd(), SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big), 0) << "needs root";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> frame = c.frame;
    if (std::string_view(c.name) == "oversized frame") frame.resize(remote::kMaxFrameBytes + 1);
    std::vector<std::uint8_t> outs;
    auto [id, hr] = raw.exchange(frame, &outs);
    EXPECT_EQ(id, c.reply_id);
    EXPECT_EQ(hr, c.expected) << describe_hresult(hr);
  }
  std::int32_t total = 0;
  EXPECT_EQ(keeper->Add(1, &total), S_OK);
}

TEST_F(LocalServerTest, AServerOutOfDescriptorsServesTheWaitingAsSoonAsOneCloses) {
  ASSERT_EQ(register_local_server(kTestRemoteClass, "Remote test", server_command(5000, " --fd-limit 40")), kErrorSuccess);
  ComPtr<ITestRemote> keeper = create();
  ASSERT_TRUE(keeper);
  server_of(*keeper);
  remote::ServerPaths paths = remote::server_paths(root(), kTestRemoteClass);
  const WireWriter create_args = create_arguments();
  // More connections than the server has descriptors: the last wait unanswered.
  constexpr int kConnections = 50;
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<RawConnection>(paths.socket));
    ASSERT_TRUE(connections.back()->valid());
    ASSERT_EQ(remote::send_frame(connections.back()->fd(), request(1, 0, create_args),
                                 remote::Clock::now() + std::chrono::seconds(10)),
              remote::IoResult::kOk);
  }
  auto answered = [&](RawConnection& connection, int wait_ms) {
    std::vector<std::uint8_t> reply;
    return remote::receive_frame(connection.fd(), 64, remote::Clock::now() + std::chrono::milliseconds(wait_ms), reply) ==
           remote::IoResult::kOk;
  };
  int first_unanswered = -1;
  for (int i = 0; i < kConnections; ++i) {
    if (!answered(*connections[static_cast<std::size_t>(i)], first_unanswered < 0 ? 5000 : 0)) {
      if (first_unanswered < 0) first_unanswered = i;
    }
  }
  ASSERT_GT(first_unanswered, 0) << "the limit was never reached";
  // One answered connection closes: the waiting ones are taken in turn.
  connections[0].reset();
  connections[1].reset();
  EXPECT_TRUE(answered(*connections[static_cast<std::size_t>(first_unanswered)], 10000));
  std::int32_t total = 0;
  EXPECT_EQ(keeper->Add(1, &total), S_OK);
}

TEST_F(LocalServerTest, AClientThatNeverReadsItsRepliesLosesItsConnectionNotTheOthersTheirs) {
  ComPtr<ITestRemote> keeper = create();
  ASSERT_TRUE(keeper);
  server_of(*keeper);
  RawConnection flooder(remote::server_paths(root(), kTestRemoteClass).socket);
  ASSERT_TRUE(flooder.valid());
  const WireWriter create_args = create_arguments();
  ASSERT_EQ(flooder.exchange(request(1, 0, create_args)).second, S_OK);
  // Requests whose replies nobody takes, until the socket refuses more.
  WireWriter add_args;
  add_args.i32(1);
  std::vector<std::uint8_t> frame = request(2, 1, add_args);
  int sent = 0;
  while (sent < 1000000 &&
         remote::send_frame(flooder.fd(), frame, remote::Clock::now() + std::chrono::milliseconds(200)) ==
             remote::IoResult::kOk) {
    ++sent;
  }
  set_environment_variable("DUNE9X_COM_CALL_TIMEOUT_MS", "30000");
  std::int32_t total = 0;
  EXPECT_EQ(keeper->Add(1, &total), S_OK) << "after " << sent << " unread requests";
  EXPECT_EQ(total, 1);
}

// In a child that runs as `uid` (in group `gid` alone): what a raw connection
// to the server gets. 0: refused by the folder's mode; 1: refused by the
// server with E_ACCESSDENIED; anything else: let in or another failure.
int connect_as(const fs::path& socket, uid_t uid, gid_t gid) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(20);
    UniqueFd fd = remote::connect_seqpacket(socket);
    if (!fd.valid()) ::_exit(errno == EACCES ? 0 : 21);
    WireWriter args = create_arguments();
    auto deadline = remote::Clock::now() + std::chrono::seconds(10);
    std::vector<std::uint8_t> frame = request(1, 0, args), reply;
    if (remote::send_frame(fd.get(), frame, deadline) != remote::IoResult::kOk) ::_exit(22);
    if (remote::receive_frame(fd.get(), 64, deadline, reply) != remote::IoResult::kOk) ::_exit(23);
    WireReader reader(reply);
    std::uint32_t id = 0;
    std::int32_t hr = 0;
    ::_exit(reader.u32(id) && reader.i32(hr) && id == 1 && hr == E_ACCESSDENIED ? 1 : 24);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only the root's owner and the superuser are served: another user, and a
// member of the root's group in a root its owner opened to the group, are
// kept out by the folders, and opened up by hand, told no by the server.
TEST_F(LocalServerTest, CallersOtherThanTheRootsOwnerAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  ComPtr<ITestRemote> keeper = create();
  ASSERT_TRUE(keeper);
  server_of(*keeper);
  remote::ServerPaths paths = remote::server_paths(root(), kTestRemoteClass);
  constexpr gid_t kGroup = 4240;
  const struct {
    const char* who;
    uid_t uid;
    gid_t gid;
  } callers[] = {{"nobody", 65534, 65534}, {"a member of the root's group", 4241, kGroup}};
  ASSERT_EQ(::chown(root().directory().c_str(), static_cast<uid_t>(-1), kGroup), 0);
  for (const auto& caller : callers) EXPECT_EQ(connect_as(paths.socket, caller.uid, caller.gid), 0) << caller.who;
  ::chmod(root().directory().c_str(), 0770);
  EXPECT_EQ(connect_as(paths.socket, 4241, kGroup), 0) << "the folders inside keep the group out";
  // Opened up by hand, the server itself still tells each caller no.
  for (const fs::path& dir : {root().directory(), root().run_dir(), paths.socket.parent_path()}) {
    ::chmod(dir.c_str(), 0777);
  }
  ::chmod(paths.socket.c_str(), 0666);
  for (const auto& caller : callers) EXPECT_EQ(connect_as(paths.socket, caller.uid, caller.gid), 1) << caller.who;
  ::chmod(root().directory().c_str(), 0700);
  std::int32_t total = 0;
  EXPECT_EQ(keeper->Add(1, &total), S_OK);
}

}  // namespace
}  // namespace platform::remote_test
