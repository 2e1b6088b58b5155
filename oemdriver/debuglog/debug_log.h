// The library's debug log: opened by InitializeDriver (and for the length of
// a GetDeviceList call), closed by TerminateDriver; a leveled print that every
// operation uses for its "=> " and "<= " lines, hex dumps and raw dump files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace oem {

// Entry and exit lines are level 1; hex dumps of data level 2 or more; dump
// files only at level 3 or more.
inline constexpr std::uint32_t kLogLevelCalls = 1;
inline constexpr std::uint32_t kLogLevelDumps = 3;

inline constexpr const char* kDebugLogFileName = "TRDrv.txt";

// Reads the settings and opens the log; nothing when it is already open.
void OpenDebugLog();
void CloseDebugLog();
bool IsDebugLogOpen();

// The level in force (0 = no log).
std::uint32_t DebugLevel();
// The log folder as a Windows path ending in "\" (empty before the first opening).
std::string DebugLogFolder();

// Formats (Windows printf formats) and writes one line; 0 without output when
// the debug level is below the line's level.
int DebugPrint(std::uint32_t level, const char* format, ...);
int DebugPrintV(std::uint32_t level, const char* format, va_list args);

// One line per 16 bytes: "%04x : " and "%02x " per byte.
void DebugHexDump(std::uint32_t level, const void* data, std::size_t length);

void RegisterLogThread(std::uint64_t thread_id);
void UnregisterLogThread(std::uint64_t thread_id);

// Raw dump files in the log folder.
bool DumpToFile(const char* name, const void* data, std::size_t length);
bool DeleteDumpFile(const char* name);

// Appends bytes to a Windows path (mode 1 creates anew and a length of 0
// deletes; option 0x100 puts the log folder in front of the path).
bool AppendToFile(const char* path, const void* data, std::size_t length, unsigned mode);

}  // namespace oem
