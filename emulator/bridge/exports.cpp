// The bridge library's exported entry points: each call goes to the device
// host of this process's machine root, and comes back with the result and
// errno the host gave. No exception leaves an entry point.
#pragma GCC visibility push(default)
#include "platform/usb_bridge/nvusb_abi.h"
#include "emulator/bridge/nvemu_control.h"
#pragma GCC visibility pop

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "emulator/core/byte_order.h"
#include "emulator/host/host_client.h"
#include "platform/machine/machine_root.h"

namespace {

using emulator::CallResult;
using emulator::wire::Op;
using emulator::wire::RequestHeader;

// The library's connection to the hardware of this process's machine root,
// made at the first call and made anew when the process moves to another
// root (a test harness runs one root after another).
std::mutex g_client_mutex;
// Null until the first call. The mutex covers its creation and replacement in client(); the
// requests themselves run after the lock is released.
std::unique_ptr<emulator::HostClient> g_client;

void forget_after_fork() {
  // The child must not talk over its parent's sockets; it connects anew.
  if (g_client) g_client->forget_connections();
}

// Returns the client for the current machine root, building one on first use or when run_dir has
// changed. The reference is used after the lock is gone, so a client must never be destroyed on a
// switch of roots. This can throw, so call it only inside guarded.
emulator::HostClient& client() {
  const auto run_dir = platform::MachineRoot::current().run_dir();
  std::lock_guard lock(g_client_mutex);
  if (!g_client || g_client->run_dir() != run_dir) {
    // Fork handlers add up and cannot be withdrawn, so a single registration serves every later
    // client: the handler looks at g_client when it runs, not when it is registered.
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, forget_after_fork); });
    // A client of an earlier root is kept alive: another thread may still
    // be in a call on it.
    static std::vector<std::unique_ptr<emulator::HostClient>> retired;
    // The move leaves g_client null. If building the new client then throws, the next call finds
    // null and tries again.
    if (g_client) retired.push_back(std::move(g_client));
    g_client = std::make_unique<emulator::HostClient>(run_dir, emulator::default_host_program());
  }
  return *g_client;
}

// Turns the host's answer into the entry points' convention: 1 for success, 0 with errno set for
// failure. It leaves errno alone on success, so callers should test the return value first.
int finish(const CallResult& result) {
  if (!result.ok) errno = result.error;
  return result.ok ? 1 : 0;
}

int fail(int error) {
  errno = error;
  return 0;
}

// Runs `body`, turning any exception into a failure.
template <typename Body>
int guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // This handler must stay ahead of the catch-all, or running out of memory would be reported as
    // EIO.
    return fail(ENOMEM);
  } catch (...) {
    return fail(EIO);
  }
}

// For requests that are complete with a handle and at most one argument: no payload goes out and
// no reply body is collected.
CallResult simple(Op op, std::int32_t handle, std::uint32_t arg0 = 0) {
  RequestHeader request;
  request.op = op;
  request.handle = handle;
  request.arg0 = arg0;
  return client().call(request, {});
}

CallResult enumerate(std::vector<std::int32_t>& handles) {
  RequestHeader request;
  request.op = Op::kEnumerate;
  std::vector<std::uint8_t> body;
  const CallResult result = client().call(request, {}, &body);
  handles.clear();
  // The body is a packed run of little-endian 32-bit handles. An incomplete tail is ignored: 10
  // bytes give two handles. After a failed call the loop does not run, and the list stays empty.
  for (std::size_t at = 0; result.ok && at + 4 <= body.size(); at += 4) {
    handles.push_back(static_cast<std::int32_t>(emulator::get_le32(body, at)));
  }
  return result;
}

// A call that fills `buffer` with exactly `length` bytes.
int receive(Op op, std::int32_t handle, std::uint32_t arg0, void* buffer, std::uint32_t length) {
  // Zero and negative handles, null buffers and zero lengths are refused before client() is
  // reached, so they cause no traffic to the host.
  if (handle <= 0 || buffer == nullptr || length == 0) return fail(EINVAL);
  RequestHeader request;
  request.op = op;
  request.handle = handle;
  request.arg0 = arg0;
  // The wanted size travels in arg1, because a receiving request has no payload whose size could
  // tell it.
  request.arg1 = length;
  std::size_t received = 0;
  const CallResult result = client().call_into(request, std::span(static_cast<std::uint8_t*>(buffer), length), received);
  if (!result.ok) return finish(result);
  // A short answer counts as a failure even when the host reports success: 60 bytes for a request
  // of 64 gives EIO.
  if (received != length) return fail(EIO);
  return 1;
}

// The counterpart of receive, with the same argument checks. The length is carried by the payload
// span, so arg1 is not set.
int send(Op op, std::int32_t handle, std::uint32_t arg0, const void* data, std::uint32_t length) {
  if (handle <= 0 || data == nullptr || length == 0) return fail(EINVAL);
  RequestHeader request;
  request.op = op;
  request.handle = handle;
  request.arg0 = arg0;
  return finish(client().call(request, std::span(static_cast<const std::uint8_t*>(data), length)));
}

}  // namespace

extern "C" {

// The handle list is complete before the first callback runs, and g_client_mutex is not held by
// then. With no device attached the callback is not called and the result is still 1.
int NvUSB_EnumAvailableDevice(void* context, NvUSB_EnumCallback callback) {
  return guarded([&] {
    if (callback == nullptr) return fail(EINVAL);
    std::vector<std::int32_t> handles;
    const CallResult result = enumerate(handles);
    if (!result.ok) return finish(result);
    // One call per attached device; what the callback answers does not
    // change what the bus reports.
    for (std::int32_t handle : handles) callback(context, handle);
    return 1;
  });
}

int NvUSB_GetFirstAvailableDevice(int32_t* deviceHandle) {
  return guarded([&] {
    if (deviceHandle == nullptr) return fail(EINVAL);
    std::vector<std::int32_t> handles;
    const CallResult result = enumerate(handles);
    if (!result.ok) return finish(result);
    // Unlike the enumeration, an empty bus is an error here. The caller's variable is written only
    // on success.
    if (handles.empty()) return fail(ENODEV);
    *deviceHandle = handles.front();
    return 1;
  });
}

int NvUSB_ConnectToDevice(int32_t deviceHandle) {
  return guarded([&] { return deviceHandle <= 0 ? fail(EINVAL) : finish(simple(Op::kConnect, deviceHandle)); });
}

int NvUSB_DisconnectDevice(int32_t deviceHandle) {
  return guarded([&] { return deviceHandle <= 0 ? fail(EINVAL) : finish(simple(Op::kDisconnect, deviceHandle)); });
}

int NvUSB_ConnectIsAvailable(int32_t deviceHandle) {
  return guarded([&] { return deviceHandle <= 0 ? fail(EINVAL) : finish(simple(Op::kIsAvailable, deviceHandle)); });
}

// The command byte goes to the host in arg0, the field that holds the address for memory
// transfers.
int NvUSB_VenderCmd_GetData(int32_t deviceHandle, uint8_t command, void* buffer, uint32_t length) {
  return guarded([&] { return receive(Op::kGetData, deviceHandle, command, buffer, length); });
}

int NvUSB_VenderCmd_SetData(int32_t deviceHandle, uint8_t command, const void* data, uint32_t length) {
  return guarded([&] { return send(Op::kSetData, deviceHandle, command, data, length); });
}

#ifndef DUNE9X_NVUSB_WITHOUT_MEMORY_WRITE
// Takes the length before the buffer, the reverse of the vendor commands, so the two are swapped
// on the way into send.
int NvUSB_MemoryWrite(int32_t deviceHandle, uint32_t address, uint32_t length, const void* buffer) {
  return guarded([&] { return send(Op::kMemoryWrite, deviceHandle, address, buffer, length); });
}
#endif

int NvUSB_MemoryRead(int32_t deviceHandle, uint32_t address, uint32_t length, void* buffer) {
  return guarded([&] { return receive(Op::kMemoryRead, deviceHandle, address, buffer, length); });
}

int NvUSB_Cfg_DeviceTimeOutGet(int32_t deviceHandle, uint32_t* seconds) {
  return guarded([&] {
    if (deviceHandle <= 0 || seconds == nullptr) return fail(EINVAL);
    RequestHeader request;
    request.op = Op::kTimeoutGet;
    request.handle = deviceHandle;
    // The timeout comes back through the last argument instead of a reply body, which is why the
    // body pointer is null.
    return finish(client().call(request, {}, nullptr, seconds));
  });
}

int NvUSB_Cfg_DeviceTimeOutSet(int32_t deviceHandle, uint32_t seconds) {
  // Only the handle is checked here; the number of seconds, zero included, goes to the host as
  // given.
  return guarded([&] { return deviceHandle <= 0 ? fail(EINVAL) : finish(simple(Op::kTimeoutSet, deviceHandle, seconds)); });
}

int NvUSB_Call(uint32_t, void*, uint32_t, void*, uint32_t) {
  // No extended functions on this bridge.
  return fail(ENOSYS);
}

// Has its own try block because guarded returns an int and this returns a pointer.
void* NvUSB_GetProcAddress(const char* name) {
  try {
    if (name == nullptr) return nullptr;
    struct Entry {
      std::string_view name;
      void* address;
    };
    // An entry point added to this library can be found by name only if it is listed here too;
    // NvEmu_Control is not listed, so asking for it gives ENOENT. The condition around
    // NvUSB_MemoryWrite must match the one around its definition.
    const Entry entries[] = {
        {"NvUSB_EnumAvailableDevice", reinterpret_cast<void*>(&NvUSB_EnumAvailableDevice)},
        {"NvUSB_GetFirstAvailableDevice", reinterpret_cast<void*>(&NvUSB_GetFirstAvailableDevice)},
        {"NvUSB_ConnectToDevice", reinterpret_cast<void*>(&NvUSB_ConnectToDevice)},
        {"NvUSB_DisconnectDevice", reinterpret_cast<void*>(&NvUSB_DisconnectDevice)},
        {"NvUSB_ConnectIsAvailable", reinterpret_cast<void*>(&NvUSB_ConnectIsAvailable)},
        {"NvUSB_VenderCmd_GetData", reinterpret_cast<void*>(&NvUSB_VenderCmd_GetData)},
        {"NvUSB_VenderCmd_SetData", reinterpret_cast<void*>(&NvUSB_VenderCmd_SetData)},
#ifndef DUNE9X_NVUSB_WITHOUT_MEMORY_WRITE
        {"NvUSB_MemoryWrite", reinterpret_cast<void*>(&NvUSB_MemoryWrite)},
#endif
        {"NvUSB_MemoryRead", reinterpret_cast<void*>(&NvUSB_MemoryRead)},
        {"NvUSB_GetProcAddress", reinterpret_cast<void*>(&NvUSB_GetProcAddress)},
        {"NvUSB_Call", reinterpret_cast<void*>(&NvUSB_Call)},
        {"NvUSB_Cfg_DeviceTimeOutGet", reinterpret_cast<void*>(&NvUSB_Cfg_DeviceTimeOutGet)},
        {"NvUSB_Cfg_DeviceTimeOutSet", reinterpret_cast<void*>(&NvUSB_Cfg_DeviceTimeOutSet)},
    };
    for (const Entry& entry : entries) {
      // Names are compared whole and with case, so "nvusb_call" finds nothing.
      if (entry.name == name) return entry.address;
    }
    errno = ENOENT;
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

int NvEmu_Control(const char* command, char* reply, uint32_t replySize) {
  return guarded([&] {
    // A null reply is accepted only with a size of 0, which means the caller does not want the
    // text.
    if (command == nullptr || (reply == nullptr && replySize != 0)) return fail(EINVAL);
    std::string text;
    const CallResult result = client().control(command, text);
    // The size test keeps replySize - 1 from wrapping around at 0. Longer text is cut to fit and
    // always terminated: 20 characters into a reply of 8 leave 7 and the terminator. The copy
    // happens before the result is looked at, so a failed command also hands back whatever text it
    // produced.
    if (replySize > 0) {
      const std::size_t n = std::min<std::size_t>(text.size(), replySize - 1);
      std::memcpy(reply, text.data(), n);
      reply[n] = '\0';
    }
    return finish(result);
  });
}

}  // extern "C"
