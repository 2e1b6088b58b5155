// Filling the feeder from synthetic sheets and folders of page images, and
// keeping the tray in the device's folder.
#include "emulator/scan/feeder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "emulator/scan/page_file.h"
#include "emulator/scan/synthetic_sheet.h"

namespace emulator {

namespace fs = std::filesystem;

namespace {

// Holds a queue of sheets in memory and mirrors it in a folder as a text index plus page files.
// Sheets are generated from a number or built by read_folder, which copies and checks images
// without touching the queue; add and replace then check the room before they take sheets in.
// Adding, replacing, clearing and picking end by rewriting the whole index, and restore() reads
// the same records back. A page file lives as long as the TrayFiles object its sheet shares,
// unless keep() was called on it.
constexpr const char* kIndexFile = "tray";

bool is_page_image(const fs::path& p) {
  std::string ext = p.extension().string();
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char holds for non-ASCII bytes on many platforms.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".png" || ext == ".pnm" || ext == ".ppm" || ext == ".pgm";
}

// The sheet stem a rear image belongs to, or "" for a front image.
std::string rear_of(const std::string& stem) {
  for (const char* suffix : {"-back", "_back"}) {
    const std::string s = suffix;
    // Strictly longer: "p1-back" gives "p1", but a file named just "-back" counts as a front,
    // since its owner would have an empty stem.
    if (stem.size() > s.size() && stem.compare(stem.size() - s.size(), s.size(), s) == 0) {
      return stem.substr(0, stem.size() - s.size());
    }
  }
  return {};
}

// The number alone rebuilds both faces, so the record needs nothing else. With no files attached,
// the sheet adds nothing to the tray's byte count.
Sheet synthetic_sheet(std::uint32_t n) {
  return {"synthetic-" + std::to_string(n), std::make_shared<SyntheticSheet>(n, Side::kFront),
          std::make_shared<SyntheticSheet>(n, Side::kRear), "synthetic " + std::to_string(n), nullptr};
}

// The fields must stay in the order read_face extracts them, for example: file pnm 2550 3300 300 1
// 17 0 "page-a1b2c3.pgm". Only the file name is written; the folder is joined on again when
// reading. Quoting lets a name with spaces come back as one field.
std::string face_record(const PageFileInfo& info, const fs::path& file) {
  std::ostringstream out;
  out << "file " << (info.format == PageFormat::kPng ? "png" : "pnm") << ' ' << info.width << ' ' << info.height << ' '
      << info.dpi << ' ' << info.channels << ' ' << info.raster_offset << ' ' << (info.interlaced ? 1 : 0) << ' '
      << std::quoted(file.filename().string());
  return out.str();
}

std::string blank_record(const PageSource& front) {
  return "blank " + std::to_string(front.width()) + " " + std::to_string(front.height()) + " " +
         std::to_string(front.dpi());
}

// The record is built anew from the values read, so that the next save() can write the restored
// sheet again.
struct StoredFace {
  std::shared_ptr<const PageSource> source;
  std::string record;
};

// A face read back from the index; no source when the record is damaged or
// its file is gone.
StoredFace read_face(std::istream& in, const fs::path& folder, std::vector<fs::path>& files) {
  std::string kind;
  in >> kind;
  if (kind == "blank") {
    std::uint32_t w = 0, h = 0, dpi = 0;
    // A zero size or resolution is refused here, before a page is made from it.
    if (!(in >> w >> h >> dpi) || w == 0 || h == 0 || dpi == 0) return {};
    auto blank = std::make_shared<BlankPage>(w, h, dpi);
    return {blank, blank_record(*blank)};
  }
  if (kind != "file") return {};
  std::string format, name;
  PageFileInfo info;
  int interlaced = 0;
  in >> format >> info.width >> info.height >> info.dpi >> info.channels >> info.raster_offset >> interlaced >>
      std::quoted(name);
  // A name with a slash is refused, so the index can refer only to entries directly in the tray's
  // folder. That matters because the files listed here are deleted along with their sheet.
  if (!in || (format != "png" && format != "pnm") || info.width == 0 || info.height == 0 || info.dpi == 0 ||
      name.empty() || name.find('/') != std::string::npos) {
    return {};
  }
  info.format = format == "png" ? PageFormat::kPng : PageFormat::kPnm;
  info.interlaced = interlaced != 0;
  const fs::path file = folder / name;
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return {};
  files.push_back(file);
  // The image is not decoded again here: the layout comes from the index, and FilePage opens the
  // file when a row is first asked for.
  return {std::make_shared<FilePage>(file, info), face_record(info, file)};
}

std::string quoted_text(const std::string& text) {
  std::ostringstream out;
  out << std::quoted(text);
  return out.str();
}

// A copy of `source` in `folder` with a name of its own, so the tray keeps
// its paper whatever becomes of the folder it came from. Made relative to the
// folder's handle: a machine root removed meanwhile gets no page file.
fs::path copy_in(const fs::path& source, const StateFolder& folder) {
  const platform::UniqueFd into = folder.open(true);
  const platform::UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from.valid()) throw std::system_error(errno, std::generic_category(), "cannot read " + source.string());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name;
  platform::UniqueFd to;
  while (!to.valid()) {
    name = "page-";
    // The array's size includes its terminating zero, so 1 is taken off: 37 - 1 leaves 36
    // characters to draw from.
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    // The extension must survive the renaming, because check_page_file chooses the decoder by it.
    name += source.extension().string();
    // O_EXCL makes testing for the name and claiming it one step. A name already taken fails with
    // EEXIST and the loop draws another; other errors end the copy.
    to.reset(::openat(into.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!to.valid() && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "cannot make a page file in " + folder.path().string());
    }
  }
  char block[65536];
  int error = 0;
  while (error == 0) {
    ssize_t n = ::read(from.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0) error = errno;
    // A write may take less than it was given. If 40000 of 65536 bytes go out, the pointer moves
    // on by 40000 and the next turn writes the remaining 25536.
    for (const char* at = block; error == 0 && n > 0;) {
      const ssize_t w = ::write(to.get(), at, static_cast<std::size_t>(n));
      if (w < 0 && errno == EINTR) continue;
      // A write that takes nothing without reporting an error becomes EIO; otherwise this loop
      // would never end.
      if (w <= 0) error = w < 0 ? errno : EIO;
      at += w > 0 ? w : 0;
      n -= w > 0 ? w : 0;
    }
  }
  // The caller has not learned the new name yet, so the partial copy has to be removed here.
  if (error != 0) {
    ::unlinkat(into.get(), name.c_str(), 0);
    throw std::system_error(error, std::generic_category(), "cannot copy " + source.string() + " into the tray");
  }
  return folder.path() / name;
}

}  // namespace

TrayFiles::~TrayFiles() {
  if (kept_) return;
  for (const fs::path& path : paths_) {
    std::error_code ignored;
    // The error_code form does not throw on a file system error, which matters in a destructor; a
    // file already gone is no problem either.
    fs::remove(path, ignored);
  }
}

std::uint64_t TrayFiles::bytes() const {
  std::uint64_t total = 0;
  for (const fs::path& path : paths_) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (!error) total += size;
  }
  return total;
}

// This body runs before tray_ is destroyed. Without the marks, the sheets would delete the very
// files that the saved index still names.
Feeder::~Feeder() {
  for (Sheet& sheet : tray_) {
    if (sheet.files) sheet.files->keep();
  }
}

// restore() begins by emptying the tray, so sheets added before this call are dropped; call it
// first.
void Feeder::keep_in(StateFolder folder) {
  folder_ = std::move(folder);
  restore();
}

void Feeder::add_synthetic(std::uint32_t count) {
  check_room(tray_.size(), count, 0);
  // With 3 as the last number and a count of 2, this adds sheets 4 and 5 and leaves the number at
  // 5.
  for (std::uint32_t i = 1; i <= count; ++i) tray_.push_back(synthetic_sheet(synthetic_number_ + i));
  synthetic_number_ += count;
  save();
}

// Works in two passes: the first sorts the images into fronts and rears by stem and settles
// pairing and count, the second copies and checks. Errors of the first pass thus come before a
// file has been copied. The map's ordering gives the name order of the sheets.
std::vector<Sheet> Feeder::read_folder(const fs::path& folder, const StateFolder& tray_folder) {
  std::map<std::string, fs::path> fronts, rears;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) throw std::runtime_error(folder.string() + ": " + error.message());
  for (const auto& entry : entries) {
    if (!entry.is_regular_file() || !is_page_image(entry.path())) continue;
    std::string stem = entry.path().stem().string();
    // "p1@200dpi-back" and "p1-back@200dpi" both pair with "p1@200dpi"/"p1".
    const auto at = stem.rfind('@');
    const std::string bare = at == std::string::npos ? stem : stem.substr(0, at);
    // "p1-back@200dpi" is cut to "p1-back" and pairs with "p1" here. "p1@200dpi-back" is cut to
    // "p1", which has no suffix, so the next branch tests the full stem, gets "p1@200dpi" and cuts
    // that to "p1".
    if (std::string owner = rear_of(bare); !owner.empty()) {
      rears[owner] = entry.path();
    } else if (std::string owner2 = rear_of(stem); !owner2.empty()) {
      rears[owner2.substr(0, owner2.rfind('@'))] = entry.path();
    } else {
      fronts[bare] = entry.path();
    }
  }
  // A rear without its front would be dropped without a word.
  for (const auto& [stem, path] : rears) {
    if (fronts.count(stem) == 0) {
      throw std::runtime_error(path.string() + ": a rear image without its front (\"" + stem + "\" with an image extension)");
    }
  }
  if (fronts.empty()) throw std::runtime_error(folder.string() + ": no page images (.png, .pnm, .ppm, .pgm)");
  if (fronts.size() > kMaxTraySheets) {
    throw std::runtime_error(folder.string() + ": " + std::to_string(fronts.size()) + " sheets; the tray holds " +
                             std::to_string(kMaxTraySheets));
  }

  std::vector<Sheet> sheets;
  std::uint64_t bytes = 0;
  auto face = [&](const fs::path& source, std::vector<fs::path>& copies, std::string& record) {
    const std::uint32_t dpi = stated_dpi(source);
    // Counts the source before copying it, over all faces of this folder. What the tray already
    // holds is added later, in check_room.
    bytes += fs::file_size(source);
    if (bytes > kMaxTrayFileBytes) {
      throw std::runtime_error(source.string() + ": the tray keeps at most " + std::to_string(kMaxTrayFileBytes >> 20) +
                               " MiB of page files");
    }
    // Listed before it is checked, so that the handler below also removes a copy that fails the
    // check.
    copies.push_back(copy_in(source, tray_folder));
    try {
      PageFileInfo info = check_page_file(copies.back());
      // The stated resolution goes into the record too, so a restore takes it from the index and
      // does not ask for it again.
      info.dpi = dpi;
      record += face_record(info, copies.back());
      return std::make_shared<const FilePage>(copies.back(), info);
    } catch (const std::exception& e) {
      // Names the file the user supplied, since the copy's random name would mean nothing to them.
      throw std::runtime_error(source.string() + ": " + e.what());
    }
  };
  for (const auto& [stem, path] : fronts) {
    std::vector<fs::path> copies;
    Sheet sheet;
    sheet.name = path.filename().string();
    sheet.record = "sheet " + quoted_text(sheet.name) + " ";
    try {
      sheet.front = face(path, copies, sheet.record);
      sheet.record += " ";
      if (auto r = rears.find(stem); r != rears.end()) {
        sheet.rear = face(r->second, copies, sheet.record);
      } else {
        sheet.rear = std::make_shared<BlankPage>(sheet.front->width(), sheet.front->height(), sheet.front->dpi());
        sheet.record += blank_record(*sheet.front);
      }
    } catch (...) {
      // This temporary owner deletes the copies of the unfinished sheet as it goes out of scope;
      // sheets already finished delete theirs as the vector unwinds.
      TrayFiles drop(copies);
      throw;
    }
    sheet.files = std::make_shared<TrayFiles>(std::move(copies));
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

// `keep` is how many present sheets stay: all of them for add, none for replace. With 900 in the
// tray, 500 more are refused as 1400, yet 500 may replace the 900.
void Feeder::check_room(std::size_t keep, std::size_t more, std::uint64_t more_bytes) const {
  if (keep + more > kMaxTraySheets) {
    throw std::runtime_error("the tray holds at most " + std::to_string(kMaxTraySheets) + " sheets (" +
                             std::to_string(keep) + " in it, " + std::to_string(more) + " more)");
  }
  std::uint64_t bytes = more_bytes;
  for (std::size_t i = 0; i < keep; ++i) bytes += tray_[i].files ? tray_[i].files->bytes() : 0;
  if (bytes > kMaxTrayFileBytes) {
    throw std::runtime_error("the tray keeps at most " + std::to_string(kMaxTrayFileBytes >> 20) + " MiB of page files");
  }
}

std::uint64_t Feeder::file_bytes(const std::vector<Sheet>& sheets) {
  std::uint64_t bytes = 0;
  for (const Sheet& sheet : sheets) bytes += sheet.files ? sheet.files->bytes() : 0;
  return bytes;
}

void Feeder::add(std::vector<Sheet> sheets) {
  // Throws before the tray is touched. Sheets moved into this call then die with the parameter,
  // and their page files go with them.
  check_room(tray_.size(), sheets.size(), file_bytes(sheets));
  for (Sheet& sheet : sheets) tray_.push_back(std::move(sheet));
  save();
}

void Feeder::replace(std::vector<Sheet> sheets) {
  check_room(0, sheets.size(), file_bytes(sheets));
  tray_.clear();
  for (Sheet& sheet : sheets) tray_.push_back(std::move(sheet));
  save();
}

void Feeder::add(Sheet sheet) {
  std::vector<Sheet> one;
  one.push_back(std::move(sheet));
  add(std::move(one));
}

void Feeder::clear() {
  // The synthetic numbering is left alone, so sheets added later carry on from the last number.
  tray_.clear();
  save();
}

std::vector<std::string> Feeder::names() const {
  std::vector<std::string> names;
  for (const Sheet& s : tray_) names.push_back(s.name);
  return names;
}

// The caller should hold the returned Sheet until both faces are read: a file page opens its path
// only when rows are asked for, and releasing the last reference to `files` deletes that path.
Sheet Feeder::pick() {
  Sheet sheet = std::move(tray_.front());
  tray_.pop_front();
  save();
  return sheet;
}

void Feeder::save() const {
  if (!folder_) return;
  // The stored value is the last number handed out; add_synthetic counts on from one above it.
  std::string text = "next-synthetic " + std::to_string(synthetic_number_) + "\n";
  for (const Sheet& sheet : tray_) {
    // A sheet put in by hand (tests) has no record and is not kept.
    if (!sheet.record.empty()) text += sheet.record + "\n";
  }
  try {
    folder_->write_atomically(kIndexFile, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                              Durability::kProcessEnd);
  } catch (const std::exception& e) {
    // The tray in the device stays right; only a later host would miss it.
    std::fprintf(stderr, "emulated scanner: cannot keep the tray: %s\n", e.what());
  }
}

void Feeder::restore() {
  tray_.clear();
  if (!folder_) return;
  const fs::path folder = folder_->path();
  std::ifstream in(folder / kIndexFile);
  std::set<fs::path> used;
  if (in) {
    std::string word;
    while (in >> word) {
      if (word == "next-synthetic") {
        in >> synthetic_number_;
      } else if (word == "synthetic") {
        std::uint32_t n = 0;
        // A failed extraction also makes the loop's next read fail, so a cut-off record ends the
        // restore.
        if (in >> n) tray_.push_back(synthetic_sheet(n));
      } else if (word == "sheet") {
        Sheet sheet;
        std::vector<fs::path> files;
        in >> std::quoted(sheet.name);
        const StoredFace front = read_face(in, folder, files);
        // After a bad front the stream's position means nothing, so the rear is not attempted.
        const StoredFace rear = front.source ? read_face(in, folder, files) : StoredFace{};
        if (!in || !front.source || !rear.source) {
          std::fprintf(stderr, "emulated scanner: the stored tray is damaged from sheet \"%s\" on\n", sheet.name.c_str());
          break;
        }
        sheet.front = front.source;
        sheet.rear = rear.source;
        sheet.record = "sheet " + quoted_text(sheet.name) + " " + front.record + " " + rear.record;
        // The paths must be noted before the move on the next line empties the vector.
        used.insert(files.begin(), files.end());
        sheet.files = std::make_shared<TrayFiles>(std::move(files));
        tray_.push_back(std::move(sheet));
      } else {
        break;  // a damaged index: keep what was read
      }
      if (tray_.size() >= kMaxTraySheets) break;
    }
  }
  // Page files no sheet of the tray owns: sheets taken by a host that ended
  // before it let go of them.
  std::error_code error;
  // This also runs when there was no index. Everything but the index and the files of restored
  // sheets is removed, so nothing else may be stored in this folder. The paths compare equal
  // because both sides are built from the same folder path.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename() != kIndexFile && used.count(entry.path()) == 0) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
}

}  // namespace emulator
