// A page side's file claimed before its sheet is fed: its `.part` file is
// made new (never through a link or onto a file already there), locked while
// the job lives and given the room its PNG may need, so that a sheet that
// left the tray always has where its sides go. Nothing stands at the page's
// own name until the page is there whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client/page_folder.h"
#include "client/png_page.h"

namespace mainjob {

// The most a side of `shape` takes as a PNG file: its lines with their
// filter bytes, what deflate adds to incompressible data, and the chunks.
std::uint64_t PngRoom(const PageImage& shape);

// Removes the `.part` files of every side claimed and not yet in place, for
// a job that ends without unwinding (a scan stuck in a call that does not
// come back).
void ReleaseUnwrittenClaims();

class ClaimedSide {
 public:
  // Takes `<name>.part` in `folder` (written into, holding `room` bytes);
  // with kKeep, refused while a file stands at `name`. A `.part` that no
  // living job holds (a killed job's) is taken over; one a living job holds
  // never is. Empty and *claimed set, or why not ("cannot write <path>: No
  // space left on device ...", "<path> is there already and is kept").
  static std::string Claim(std::shared_ptr<const PageFolder> folder, const std::string& name, std::uint64_t room,
                           Existing existing, std::optional<ClaimedSide>& claimed);
  // The same in the folder `path` names, opened for this side alone.
  static std::string Claim(const std::filesystem::path& path, std::uint64_t room, Existing existing,
                           std::optional<ClaimedSide>& claimed);
  ClaimedSide(ClaimedSide&&) noexcept;
  ClaimedSide& operator=(ClaimedSide&&) noexcept;
  // A side never written gives its `.part` back.
  ~ClaimedSide();

  // Encodes the page into the claimed file and puts it at its name, never
  // over a file there with kKeep; empty, or the reason naming the file and
  // the cause.
  std::string Write(const PageLines& lines);
  std::string Write(const PageImage& page);
  const std::filesystem::path& path() const;

  struct State;

 private:
  explicit ClaimedSide(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mainjob
