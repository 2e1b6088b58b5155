// The library's internal error codes, as the command layer and the
// operations leave them on the command object (the status table maps them to
// status numbers).
#pragma once

#include <cstdint>

namespace oem {

using ErrorCode = std::uint32_t;

// Numbers the outcomes of commands and lock starts as one flat set of constants, which the
// operations store on the command object or return in a LockResult. Zero alone means success, so a
// LockResult tests true just for that value. Some of the other codes come with usable data, so a
// false return has to be read together with its code.
inline constexpr ErrorCode kErrorNone = 0;
inline constexpr ErrorCode kErrorReadDataTimeOut = 173;
inline constexpr ErrorCode kErrorFlatbedCoverOpen = 196;
inline constexpr ErrorCode kErrorDriverBusy = 2000;
inline constexpr ErrorCode kErrorScannerBusy = 2001;
inline constexpr ErrorCode kErrorHandShakeTimeOut = 2003;
inline constexpr ErrorCode kErrorScannerConnectFailed = 2004;
// The commands set this for a null buffer or an out-of-range argument, before anything is sent to
// the device.
inline constexpr ErrorCode kErrorParameterCheck = 2005;
inline constexpr ErrorCode kErrorAllocateMemory = 2006;
inline constexpr ErrorCode kErrorLamp = 2007;
inline constexpr ErrorCode kErrorScannerLocked = 2008;
inline constexpr ErrorCode kErrorWarmUp = 2009;
inline constexpr ErrorCode kErrorReadAbort = 2010;
inline constexpr ErrorCode kErrorPaperJam = 2013;
inline constexpr ErrorCode kErrorAdfCoverOpen = 2014;
inline constexpr ErrorCode kErrorNoPaper = 2015;
inline constexpr ErrorCode kErrorNotFindScanner = 2019;
inline constexpr ErrorCode kErrorBackToHome = 2021;
// ReadImage returns false with this code while its out size still tells how many bytes the last
// block has.
inline constexpr ErrorCode kErrorEndOfPage = 2022;
inline constexpr ErrorCode kErrorSystem = 2023;
inline constexpr ErrorCode kErrorWriteNvram = 2024;
inline constexpr ErrorCode kErrorEopMultifeed = 2027;
inline constexpr ErrorCode kErrorSkew = 2033;
inline constexpr ErrorCode kErrorUnknown = 2999;
inline constexpr ErrorCode kErrorFlatbedHomeSensor = 3001;
inline constexpr ErrorCode kErrorAdfHomeSensor = 3002;
inline constexpr ErrorCode kErrorFlatbedDram = 3003;
inline constexpr ErrorCode kErrorAdfDram = 3004;
inline constexpr ErrorCode kErrorFlatbedLamp = 3005;
inline constexpr ErrorCode kErrorAdfLamp = 3006;
inline constexpr ErrorCode kErrorMultifeed = 3101;
inline constexpr ErrorCode kErrorManualCalibration = 3201;
inline constexpr ErrorCode kErrorPaperJam2 = 3205;
inline constexpr ErrorCode kErrorSensorFault = 3211;
// A jam reported with its location: this base plus the location, 3301-3399.
inline constexpr ErrorCode kErrorPaperJamLocationBase = 3300;
inline constexpr ErrorCode kErrorIpFormat = 3500;
// ReadImage counts this on a side like an end of page and, unless a side failed or has a
// multifeed, reports kErrorEndOfPage.
inline constexpr ErrorCode kErrorStartOfPage = 64001;
inline constexpr ErrorCode kErrorMultipleSopEop = 64002;
inline constexpr ErrorCode kErrorMultipleEop = 64003;

}  // namespace oem
