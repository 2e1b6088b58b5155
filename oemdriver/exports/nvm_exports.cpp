// The exported NVM functions.
#include "oemdriver/exports/oem_api.h"
#include "oemdriver/exports/oem_export.h"
#include "oemdriver/nvm/nvm_api.h"

namespace {

// Carries NVM record calls from C callers to an api layer that takes plain bytes. Each export
// casts its record with Bytes where needed and runs the call inside Guarded, which returns the
// body's result or 0 if it throws.
template <typename Body>
int32_t Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return 0;
  }
}

// The two overloads keep constness: ReadNVMData's record becomes writable bytes, WriteNVMData's
// stays const. The cast leaves the address unchanged, and null stays null.
std::uint8_t* Bytes(void* record) { return static_cast<std::uint8_t*>(record); }
const std::uint8_t* Bytes(const void* record) { return static_cast<const std::uint8_t*>(record); }

}  // namespace

OEM_EXPORT int32_t ReadNVMData(OEM_NVMData* record) {
  return Guarded([&] { return oem::api::ReadNVMData(Bytes(record)); });
}

OEM_EXPORT int32_t WriteNVMData(const OEM_NVMData* record) {
  return Guarded([&] { return oem::api::WriteNVMData(Bytes(record)); });
}

OEM_EXPORT int32_t SetNVRAMValue(const void* buffer, uint32_t size, uint16_t tag) {
  return Guarded([&] { return oem::api::SetNVRAMValue(buffer, size, tag); });
}

OEM_EXPORT int32_t TestNVM(void) {
  return Guarded([] { return oem::api::TestNVM(); });
}

OEM_EXPORT int32_t InitializeNVM(const OEM_NVMIdentity* identity) {
  return Guarded([&] { return oem::api::InitializeNVM(Bytes(identity)); });
}

OEM_EXPORT int32_t CheckNVMData(const OEM_NVMIdentity* identity) {
  return Guarded([&] { return oem::api::CheckNVMData(Bytes(identity)); });
}

OEM_EXPORT int32_t SendEdgeData(const OEM_EdgeData* edges, uint8_t scan_method) {
  return Guarded([&] { return oem::api::SendEdgeData(Bytes(edges), scan_method); });
}

// No length is passed, so the size is a fixed agreement: oem_api.h gives 160 bytes for this record
// and 128 for the endorser one.
OEM_EXPORT int32_t ReadQENVMData(void* record) {
  return Guarded([&] { return oem::api::ReadQENVMData(Bytes(record)); });
}

OEM_EXPORT int32_t WriteQENVMData(const void* record) {
  return Guarded([&] { return oem::api::WriteQENVMData(Bytes(record)); });
}

OEM_EXPORT int32_t ReadEndorserNVMData(void* record) {
  return Guarded([&] { return oem::api::ReadEndorserNVMData(Bytes(record)); });
}
