// Built files the front end places into the machine root, copied again only
// when they changed: each copy is recorded in the machine's registry with the
// identity of the built file it came from and its own, and a job whose built
// file and placed copy are still those two leaves the copy as it is.
#pragma once

#include <filesystem>
#include <string>

namespace mainjob {

// A file's identity: its device, inode, size and modification time (a copy
// or a new link of the build gives another); empty when it cannot be read.
std::string FileIdentity(const std::filesystem::path& path);

// Places `built` at `target` (copied beside it under a name of this
// process's own, then renamed over it, so a process that has the old one
// loaded keeps it) unless the record says it is there already. Throws
// std::filesystem::filesystem_error when it cannot be placed.
void PlaceCopy(const std::filesystem::path& built, const std::filesystem::path& target);

}  // namespace mainjob
