// Windows error numbers and HRESULTs that the platform layer reports.
// The package compares results against these exact values, so they keep
// Windows' numbering.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using Win32Error = std::uint32_t;

// Names Windows error numbers as typed compile-time constants, with zero for success. Being
// constexpr, they can serve as case labels, which is how win32_error_name maps them back to text.
// A constant added here needs its own case there, or its description shows only "error" and the
// number.
inline constexpr Win32Error kErrorSuccess = 0;
// Windows separates a missing file (2) from a missing folder on the way to it (3). The registry
// also uses 2 for an absent value, which delete_app_id_value relies on.
inline constexpr Win32Error kErrorFileNotFound = 2;
inline constexpr Win32Error kErrorPathNotFound = 3;
inline constexpr Win32Error kErrorAccessDenied = 5;
inline constexpr Win32Error kErrorInvalidHandle = 6;
inline constexpr Win32Error kErrorNotEnoughMemory = 8;
inline constexpr Win32Error kErrorBadFormat = 11;
inline constexpr Win32Error kErrorInvalidData = 13;
inline constexpr Win32Error kErrorNotSameDevice = 17;
inline constexpr Win32Error kErrorNoMoreFiles = 18;
inline constexpr Win32Error kErrorSharingViolation = 32;
inline constexpr Win32Error kErrorFileExists = 80;
inline constexpr Win32Error kErrorDiskFull = 112;
inline constexpr Win32Error kErrorInvalidParameter = 87;
inline constexpr Win32Error kErrorInsufficientBuffer = 122;
inline constexpr Win32Error kErrorInvalidName = 123;
// 126 means the library itself was not found, 127 that a loaded library lacks the requested
// export.
inline constexpr Win32Error kErrorModNotFound = 126;
inline constexpr Win32Error kErrorProcNotFound = 127;
inline constexpr Win32Error kErrorDirNotEmpty = 145;
inline constexpr Win32Error kErrorBadPathname = 161;
inline constexpr Win32Error kErrorBusy = 170;
inline constexpr Win32Error kErrorAlreadyExists = 183;
inline constexpr Win32Error kErrorFilenameExcedRange = 206;
inline constexpr Win32Error kErrorMoreData = 234;
// This is the result of a wait that ran out, a different number from kErrorTimeout (1460), so a
// comparison with one does not catch the other.
inline constexpr Win32Error kWaitTimeout = 258;
inline constexpr Win32Error kErrorNoMoreItems = 259;
inline constexpr Win32Error kErrorNotOwner = 288;
inline constexpr Win32Error kErrorInvalidFlags = 1004;
inline constexpr Win32Error kErrorFileInvalid = 1006;
inline constexpr Win32Error kErrorBadKey = 1010;
inline constexpr Win32Error kErrorCantOpenKey = 1011;
inline constexpr Win32Error kErrorCantRead = 1012;
inline constexpr Win32Error kErrorCantWrite = 1013;
inline constexpr Win32Error kErrorKeyDeleted = 1018;
inline constexpr Win32Error kErrorNoUnicodeTranslation = 1113;
inline constexpr Win32Error kErrorNoSuchLogonSession = 1312;
inline constexpr Win32Error kErrorTimeout = 1460;
inline constexpr Win32Error kErrorCantResolveFilename = 1921;

// "ERROR_FILE_NOT_FOUND (2)" style text for logs and test failures.
std::string describe_win32_error(Win32Error error);

}  // namespace platform
