// The exports that answer without device traffic.
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/firmware/firmware_api.h"

namespace oem::api {

// Logs the entry and exit of a named export and returns the result its caller chose. The two
// functions below first clear the caller's buffers, skipping null ones, and then report 1 through
// it.
int IdleOperation(const char* name, int result) {
  DebugPrint(kLogLevelCalls, "=> %s", name);
  DebugPrint(kLogLevelCalls, "<= %s ret = %d", name, result);
  return result;
}

int GetLCD_String(char* first, char* second) {
  if (first != nullptr) first[0] = '\0';
  if (second != nullptr) second[0] = '\0';
  return IdleOperation("GetLCD_String", 1);
}

int DetectOtherAccessories(void* buffer, std::uint16_t size) {
  if (buffer != nullptr) std::memset(buffer, 0, size);
  return IdleOperation("DetectOtherAccessories", 1);
}

}  // namespace oem::api
