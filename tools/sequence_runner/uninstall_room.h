// Room an installed product keeps on its disk for its own uninstall: a file
// of zeros beside its kept package. The uninstall frees it before it writes
// anything (its rollback script, the driver installer tool, its logs), so a
// disk filled up meanwhile still lets the product come off; an uninstall
// that is rolled back makes it again.
#pragma once

#include <cstdint>
#include <string>

namespace sequence_runner {

// Enough for everything an uninstall writes before its removals free room.
inline constexpr std::uintmax_t kUninstallRoomBytes = 4u << 20;

// The room's file for the product `code` (a Windows path).
std::string uninstall_room_path(const std::string& code);

// True when the room is kept whole.
bool uninstall_room_kept(const std::string& code);
// Makes the room, or what is missing of it: whole or not at all, or (not
// `whole`, for a rollback, whose own logs may have taken a little) as much
// as the disk gives. True when it is kept (not `whole`: some of it).
bool keep_uninstall_room(const std::string& code, bool whole);
// Frees the room; true when there was one to free.
bool free_uninstall_room(const std::string& code);

}  // namespace sequence_runner
