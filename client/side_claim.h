// A page side's file claimed before its sheet is fed: its names are taken
// (created new, never through a link or onto a file already there) and the
// room its PNG may need is held, so that a sheet that left the tray always
// has where its sides go.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client/png_page.h"
#include "platform/process/unique_fd.h"

namespace mainjob {

// The most a side of `shape` takes as a PNG file: its lines with their
// filter bytes, what deflate adds to incompressible data, and the chunks.
std::uint64_t PngRoom(const PageImage& shape);

// Gives back the names of every side claimed and not yet in place, for a
// job that ends without unwinding (a scan stuck in a call that does not
// come back): no empty page stays behind.
void ReleaseUnwrittenClaims();

class ClaimedSide {
 public:
  // Takes `<path>.part` (written into, holding `room` bytes) and, with
  // kKeep, `path` itself (empty until the page is in place). Empty and
  // *claimed set, or why not ("cannot write <path>: No space left on
  // device", "<path> is there already and is kept ...").
  static std::string Claim(const std::filesystem::path& path, std::uint64_t room, Existing existing,
                           std::optional<ClaimedSide>& claimed);
  ClaimedSide(ClaimedSide&&) noexcept = default;
  ClaimedSide& operator=(ClaimedSide&&) noexcept = default;
  // A side never written gives its names back.
  ~ClaimedSide();

  // Encodes the page into the claimed file and puts it in place; empty, or
  // the reason naming the file and the cause.
  std::string Write(const PageLines& lines);
  std::string Write(const PageImage& page);
  const std::filesystem::path& path() const;

  struct Name {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    bool Ours() const;  // the name still holds the file made at it
    void Remove() const;  // only while it is ours
  };
  struct State {
    std::filesystem::path path;
    platform::UniqueFd file;
    Name temp;
    std::optional<Name> placeholder;  // with kKeep
    bool placed = false;
  };

 private:
  explicit ClaimedSide(std::unique_ptr<State> state) : state_(std::move(state)) {}
  std::unique_ptr<State> state_;
};

}  // namespace mainjob
