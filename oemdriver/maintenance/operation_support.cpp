// The shared pieces of the small device operations.
#include "oemdriver/maintenance/operation_support.h"

namespace oem {

// Wraps one SEND(10) or READ(10) in RunDeviceOperation, checking the caller's buffer first. A
// refusal is thrown as an IoFailure from inside the operation, ahead of the transfer.
void RefuseParameter() { throw IoFailure{kErrorParameterCheck}; }

void RequireBuffer(const void* buffer, std::uint32_t length) {
  // A null buffer passes when the length is 0; the length limit applies to non-null buffers too.
  if ((buffer == nullptr && length != 0) || length > kMaxTransferLength) RefuseParameter();
}

int SendBlockOperation(const char* name, std::uint8_t type, std::uint16_t qualifier, const void* data,
                       std::uint32_t length, const FrameOptions& options) {
  return RunDeviceOperation(name, options, [&](CurrentDevice& d) {
    RequireBuffer(data, length);
    return d.io.Send10(data, length, type, qualifier);
  });
}

int ReadBlockOperation(const char* name, std::uint8_t type, std::uint16_t qualifier, void* out,
                       std::uint32_t length, const FrameOptions& options) {
  return RunDeviceOperation(name, options, [&](CurrentDevice& d) {
    RequireBuffer(out, length);
    return d.io.Read10(out, length, type, qualifier, 0);
  });
}

}  // namespace oem
