// Room an installed product keeps on its disk for its own uninstall: a file
// of zeros beside its kept package. The uninstall frees it before it writes
// anything (its rollback script, the driver installer tool, its logs), so a
// disk filled up meanwhile still lets the product come off; an uninstall
// that is rolled back makes it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sequence_runner {

// Enough for everything an uninstall writes before its removals free room.
inline constexpr std::uintmax_t kUninstallRoomBytes = 4u << 20;

// The room's file for the product `code` (a Windows path).
std::string uninstall_room_path(const std::string& code);

// Its host path: the folder mapped and the name added as it is, so a link
// at the name is seen as the link it is, wherever it leads.
std::filesystem::path uninstall_room_file(const std::string& code);

// True when the room is kept whole: a regular file of this user's, with no
// other name, of the room's size.
bool uninstall_room_kept(const std::string& code);

// What stands at the room's name when it is not a room of the product's own
// ("a symbolic link", "a folder", "a hard link to another file", ...);
// empty when nothing does, or the product's own room (whole or short).
std::string stranger_at_uninstall_room(const std::string& code);

struct RoomKept {
  bool kept = false;
  std::string why_not;  // for the console: the disk full, what stands at the name, ...
  explicit operator bool() const { return kept; }
};
// Makes the room, or makes it whole: a new file of its own, written out and
// then renamed into place, so nothing that stood at the name (a link, another
// user's file) is written through; a folder there is refused. `whole`: whole
// or not at all; not `whole` (for a rollback, whose own logs may have taken
// a little): as much as the disk gives. Kept when it is (not `whole`: some).
RoomKept keep_uninstall_room(const std::string& code, bool whole);

// Frees the room: the name goes, whatever file or link stood there (a folder
// stays); true when one went.
bool free_uninstall_room(const std::string& code);

}  // namespace sequence_runner
