// The maker's folders below the common application-data and common-files
// folders, and folder creation with access for the machine's users.
#pragma once

#include <string>

namespace common {

// The company everything of this package files its folders under.
inline constexpr const char* kVendorCompany = "Kestrelon";

// Gives the root's group full access to an existing folder (the stand-in for
// the Users group); never opens it to everyone. False when the folder is
// missing or its rights cannot be changed.
bool GrantUsersAccess(const std::string& folder);

// Creates the missing folders of a Windows path (a file name after the last
// backslash is ignored), each granted with GrantUsersAccess when `grant` is
// set. True when the folder exists at the end.
bool CreateDirectoryTree(const std::string& path, bool grant);

// "<common app data>\<company>\<subPath>\" into `out`; subPath may carry one
// leading and one trailing backslash. Created (and granted) only on request.
// False, `out` unchanged, when the folder cannot be named or created.
bool GetCommonAppDataVendorFolder(const std::string& company, const std::string& subPath, std::string& out,
                                  bool create, bool grant);

// "<32-bit common files>\Kestrelon\" (else "<common files>\Kestrelon\").
bool GetCommonFilesX86VendorFolder(std::string& out);

}  // namespace common
