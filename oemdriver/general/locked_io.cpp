// The locked single commands.
#include "oemdriver/general/locked_io.h"

#include "oemdriver/driver/export_frame.h"

namespace oem {

namespace {

// Runs one device command under the device lock and reports success as a bool. LockedRead and
// LockedSend pass their command in as a lambda, which runs only if the lock is held. The driver's
// own status is not set here; a caller that wants the reason passes a StatusPair.
template <typename Command>
bool Locked(IoObject& io, StatusPair* failure, Command command) {
  bool ok = false;
  ErrorCode code = kErrorNone;
  {
    DeviceLockScope lock(io);
    ok = lock.held() && command();
    // The error has to be taken from the scope object before it is destroyed.
    if (!ok) code = lock.error();
  }
  if (!ok && failure != nullptr) *failure = StatusPairFor(code);
  return ok;
}

}  // namespace

bool LockedRead(IoObject& io, void* buffer, std::uint32_t length, std::uint8_t type, std::uint16_t qualifier,
                StatusPair* failure) {
  return Locked(io, failure, [&] { return io.Read10(buffer, length, type, qualifier, 0); });
}

bool LockedSend(IoObject& io, const void* data, std::uint32_t length, std::uint8_t type, std::uint16_t qualifier,
                StatusPair* failure) {
  return Locked(io, failure, [&] { return io.Send10(data, length, type, qualifier); });
}

}  // namespace oem
