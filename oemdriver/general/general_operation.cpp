// GeneralOperation: the tagged read and send with their element widths.
#include "oemdriver/general/general_operation.h"

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/general/general_api.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

// Turns one tagged call into a request and hands it to GeneralRead or GeneralSend. The width of
// the data type times the count gives the byte size, and the same widths steer the byte swapping
// between device and host order. An unknown data type has width 0, so its request has size 0. The
// halves report trouble by exception, which GeneralOperation turns into a 0 result; an operation
// that is neither read nor send returns 1 with nothing done.
std::uint32_t GeneralElementWidth(std::uint32_t data_type) {
  switch (data_type) {
    case 2: case 6: case 9: case 10: return 1;
    case 3: case 7: case 11: return 2;
    case 4: case 8: case 12: case 14: return 4;
    case 5: case 13: case 15: return 8;
    default: return 0;
  }
}

// Swaps in place and is its own inverse, so it serves both directions. A trailing partial element
// stays as it is: 7 bytes of width 2 swap bytes 0 to 5 and leave byte 6.
void SwapGeneralElements(std::uint8_t* data, std::size_t size, std::uint32_t data_type) {
  switch (GeneralElementWidth(data_type)) {
    case 2:
      for (std::size_t at = 0; at + 2 <= size; at += 2) ByteSwap16InPlace(data + at);
      break;
    case 4:
      for (std::size_t at = 0; at + 4 <= size; at += 4) ByteSwap32InPlace(data + at);
      break;
    case 8:
      for (std::size_t at = 0; at + 8 <= size; at += 8) {
        // Only type 15 is swapped as one 64-bit value. Types 5 and 13 are two 32-bit halves that
        // keep their order: 01 02 03 04 05 06 07 08 becomes 04 03 02 01 08 07 06 05.
        if (data_type == 15) {
          ByteSwap64InPlace(data + at);
        } else {
          ByteSwap32InPlace(data + at);
          ByteSwap32InPlace(data + at + 4);
        }
      }
      break;
    default:
      break;
  }
}

namespace api {

int GeneralOperation(std::uint8_t operation, std::uint16_t tag, std::uint32_t data_type, std::uint16_t count,
                     void* data) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> GeneralOperation");
    DebugPrint(kLogLevelCalls, "Operation = %d, Tag = %d, DataType = %x, Data Count = %d", operation, tag, data_type,
               count);
    DriverState& state = Driver();
    GeneralRequest request{tag, data_type, static_cast<std::uint8_t*>(data),
                           std::size_t{GeneralElementWidth(data_type)} * count};
    int result = 1;
    if (operation == kGeneralRead || operation == kGeneralSend) {
      if (!state.HasCurrent()) {
        state.SetStatusFromCode(kErrorNotFindScanner);
        result = 0;
      } else if (request.bytes == nullptr && request.size != 0) {
        state.SetStatusFromCode(kErrorParameterCheck);
        result = 0;
      } else {
        CurrentDevice device{*state.current_io, *state.current_model};
        try {
          result = operation == kGeneralRead ? GeneralRead(device, request) : GeneralSend(device, request);
        } catch (const GeneralRefusal&) {
          // A refusal carries no status, so it is set here; a GeneralFailure adds none.
          state.SetStatusFromCode(kErrorParameterCheck);
          result = 0;
        } catch (const GeneralFailure&) {
          result = 0;
        }
      }
    }
    DebugPrint(kLogLevelCalls, "<= GeneralOperation ret = %d", result);
    return result;
  });
}

}  // namespace api

}  // namespace oem
