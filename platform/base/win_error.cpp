// Readable names for the Windows error numbers the platform reports.
#include "platform/base/win_error.h"

#include <cstdio>

namespace platform {

namespace {

// Turns an error number into readable text, made of its symbolic name and its decimal value.
// describe_win32_error gets the name from this switch and formats the two together. The names are
// string literals, so the returned pointers stay valid and nobody frees them.
const char* win32_error_name(Win32Error error) {
  switch (error) {
    case kErrorSuccess: return "ERROR_SUCCESS";
    case kErrorFileNotFound: return "ERROR_FILE_NOT_FOUND";
    case kErrorPathNotFound: return "ERROR_PATH_NOT_FOUND";
    case kErrorAccessDenied: return "ERROR_ACCESS_DENIED";
    case kErrorInvalidHandle: return "ERROR_INVALID_HANDLE";
    case kErrorNotEnoughMemory: return "ERROR_NOT_ENOUGH_MEMORY";
    case kErrorBadFormat: return "ERROR_BAD_FORMAT";
    case kErrorInvalidData: return "ERROR_INVALID_DATA";
    case kErrorSharingViolation: return "ERROR_SHARING_VIOLATION";
    // The header has no constant for 29, so the number is written out here.
    case 29: return "ERROR_WRITE_FAULT";
    case kErrorFileExists: return "ERROR_FILE_EXISTS";
    case kErrorDiskFull: return "ERROR_DISK_FULL";
    case kErrorInvalidParameter: return "ERROR_INVALID_PARAMETER";
    case kErrorInsufficientBuffer: return "ERROR_INSUFFICIENT_BUFFER";
    case kErrorInvalidName: return "ERROR_INVALID_NAME";
    case kErrorModNotFound: return "ERROR_MOD_NOT_FOUND";
    case kErrorProcNotFound: return "ERROR_PROC_NOT_FOUND";
    case kErrorBadPathname: return "ERROR_BAD_PATHNAME";
    case kErrorBusy: return "ERROR_BUSY";
    case kErrorAlreadyExists: return "ERROR_ALREADY_EXISTS";
    case kErrorFilenameExcedRange: return "ERROR_FILENAME_EXCED_RANGE";
    case kErrorMoreData: return "ERROR_MORE_DATA";
    case kWaitTimeout: return "WAIT_TIMEOUT";
    case kErrorNoMoreItems: return "ERROR_NO_MORE_ITEMS";
    case kErrorNotOwner: return "ERROR_NOT_OWNER";
    case kErrorInvalidFlags: return "ERROR_INVALID_FLAGS";
    case kErrorBadKey: return "ERROR_BADKEY";
    case kErrorCantOpenKey: return "ERROR_CANTOPEN";
    case kErrorCantRead: return "ERROR_CANTREAD";
    case kErrorCantWrite: return "ERROR_CANTWRITE";
    case kErrorKeyDeleted: return "ERROR_KEY_DELETED";
    case kErrorNoUnicodeTranslation: return "ERROR_NO_UNICODE_TRANSLATION";
    case kErrorFileInvalid: return "ERROR_FILE_INVALID";
    case kErrorTimeout: return "ERROR_TIMEOUT";
    // A number without a case still keeps its value in the final text: 1337 gives "error (1337)",
    // while 5 gives "ERROR_ACCESS_DENIED (5)".
    default: return "error";
  }
}

}  // namespace

std::string describe_win32_error(Win32Error error) {
  // The longest name has 28 characters; with a space, two parentheses, ten digits and the
  // terminator it needs 42 bytes. A longer name would be cut off by snprintf, not written past the
  // end.
  char text[64];
  std::snprintf(text, sizeof text, "%s (%u)", win32_error_name(error), static_cast<unsigned>(error));
  return text;
}

}  // namespace platform
