// The export of the maker's utility library MRVUtils.dll that the installer
// tool calls: help archives unpacked into a folder.
#pragma once

extern "C" {
// (archive path, destination folder), both Windows paths as wide strings;
// 0 on success.
using ExtractHELPFunction = int(const char16_t* archive, const char16_t* destination);
}
