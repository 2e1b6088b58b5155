// Page image files read a row at a time: PNM by offset, PNG through libpng's
// row interface (interlaced ones decoded whole, within their limit).
#include "emulator/scan/page_file.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace emulator {

namespace {

// Checks PNM and PNG page images and later serves them as rows of 8-bit RGB. check_page_file picks
// a checker by extension and returns the layout that a FilePage is built with. FilePage opens the
// file at the first row and keeps a reader between calls; it asks reaches() before each read,
// because PNM rows can be fetched in any order while PNG rows come only forwards. Failures travel
// as exceptions: the check passes them to its caller, and FilePage::row turns them into white
// paper.
constexpr std::size_t kPnmHeadBytes = 64 * 1024;

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error(what); }

void check_size(std::uint64_t w, std::uint64_t h, std::uint64_t max_pixels = kMaxPagePixels) {
  // The sides are tested first, so the product is formed only from sides within the limit.
  if (w == 0 || h == 0 || w > kMaxPageSide || h > kMaxPageSide || w * h > max_pixels) {
    bad("unsupported image size " + std::to_string(w) + "x" + std::to_string(h));
  }
}

// One header number of a PNM file, skipping white space and comments.
std::uint64_t pnm_number(std::span<const std::uint8_t> b, std::size_t& at) {
  for (;;) {
    while (at < b.size() && std::isspace(b[at])) ++at;
    if (at < b.size() && b[at] == '#') {
      while (at < b.size() && b[at] != '\n') ++at;
      // White space may follow a comment, and another comment may follow that, so the scan starts
      // again until neither is found.
      continue;
    }
    break;
  }
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (at < b.size() && std::isdigit(b[at]) && digits < 10) value = value * 10 + (b[at++] - '0'), ++digits;
  // The digit loop stops at ten, so at most nine digits are accepted and the value stays below
  // 1,000,000,000. Zero digits means that something else, or the end of the buffer, stood where a
  // number belongs.
  if (digits == 0 || digits == 10) bad("damaged PNM header");
  return value;
}

// Owns one descriptor. The constructor throws when opening fails, so a finished object has a valid
// one and the destructor can close it without a test. Copying is barred because two owners would
// close it twice.
class Fd {
 public:
  explicit Fd(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) bad(std::string("cannot open: ") + std::strerror(errno));
  }
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  std::uint64_t size() const {
    // Seeking moves the file position, which does not disturb read_at, as pread takes its own
    // offset.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
  }
  // Exactly `out.size()` bytes at `offset`, or an error.
  void read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
      // pread may return fewer bytes than asked, so the loop goes on from what has arrived.
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) bad("raster is truncated");
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

PnmHeader read_pnm_header(const Fd& fd) {
  // The header, comments included, must end within the first 65536 bytes; the parser sees nothing
  // beyond them. A smaller file gives a smaller buffer, so read_at is not asked to go past the
  // end.
  std::vector<std::uint8_t> head(std::min<std::uint64_t>(fd.size(), kPnmHeadBytes));
  fd.read_at(0, head);
  return parse_pnm_header(head);
}

// A PNG file opened for 8-bit RGB rows: palettes, gray and 16-bit samples
// are converted by libpng as the rows come; transparent parts lie on white
// paper, as a page printed from the image would.
class PngRows {
 public:
  // A constructor that throws does not get its destructor run, so each failing path below releases
  // by hand what it has opened so far.
  explicit PngRows(const std::filesystem::path& path) {
    file_ = std::fopen(path.c_str(), "rbe");
    if (file_ == nullptr) bad(std::string("cannot open: ") + std::strerror(errno));
    std::uint8_t signature[8] = {};
    if (std::fread(signature, 1, 8, file_) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
      std::fclose(file_);
      bad("not a PNG file");
    }
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngRows::on_error, &PngRows::on_warning);
    info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
    if (info_ == nullptr) {
      release();
      bad("PNG: out of memory");
    }
    // libpng reports an error by jumping back here, and the exception is thrown only after that,
    // so it never has to pass through libpng's C frames. This target serves the constructor alone.
    if (setjmp(png_jmpbuf(png_))) {
      const std::string message = message_;
      release();
      bad("PNG: " + message);
    }
    png_set_read_fn(png_, file_, &PngRows::on_read);
    // The signature test has already consumed these 8 bytes, and libpng must be told not to expect
    // them again.
    png_set_sig_bytes(png_, 8);
    png_set_user_limits(png_, kMaxPageSide, kMaxPageSide);
    png_read_info(png_, info_);
    width_ = png_get_image_width(png_, info_);
    height_ = png_get_image_height(png_, info_);
    const int type = png_get_color_type(png_, info_);
    const int depth = png_get_bit_depth(png_, info_);
    const bool transparency = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    // From here to the update call, transformations are requested so that rows come out as 8-bit
    // RGB or RGBA whatever the file holds. A 4-bit gray image with a transparent shade, for
    // instance, is widened to 8 bits, given alpha and spread to color: 4 bytes a pixel.
    png_set_scale_16(png_);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    if (transparency) png_set_tRNS_to_alpha(png_);
    if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png_);
    alpha_ = (type & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
    if (interlaced_) png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    // The row buffers are sized from channels(), so a row of another length would overrun them. A
    // width of 2550 must give 7650 bytes, or 10200 with alpha.
    if (png_get_rowbytes(png_, info_) != std::size_t{width_} * channels()) png_error(png_, "unexpected row format");
    if (alpha_) rgba_.resize(std::size_t{width_} * 4);
  }
  ~PngRows() { release(); }
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool interlaced() const { return interlaced_; }
  // Counts the rows decoded so far, which is also the index of the row that comes next.
  std::uint32_t next_row() const { return next_; }

  // The next row of a non-interlaced image.
  void next(std::uint8_t* rgb) {
    // With alpha, libpng writes 4 bytes a pixel, more than the caller's 3-byte row can take, so
    // such a row goes through a buffer of its own.
    read_row(alpha_ ? rgba_.data() : rgb);
    if (alpha_) over_white(rgba_.data(), rgb, width_);
    ++next_;
  }

  // The whole image (interlaced ones), rows of 3 × width bytes.
  void all(std::vector<std::uint8_t>& rgb) {
    const std::size_t pixels = std::size_t{width_} * height_;
    std::vector<std::uint8_t> rgba(alpha_ ? pixels * 4 : 0);
    rgb.resize(pixels * 3);
    std::uint8_t* target = alpha_ ? rgba.data() : rgb.data();
    // libpng fills the image through one pointer per row, needed since the passes of an interlaced
    // image return to the same rows. Here they all point into a single block.
    std::vector<png_bytep> rows(height_);
    for (std::uint32_t y = 0; y < height_; ++y) rows[y] = target + std::size_t{y} * width_ * channels();
    read_image(rows.data());
    if (alpha_) over_white(rgba.data(), rgb.data(), pixels);
    next_ = height_;
  }

 private:
  static void on_error(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngRows*>(png_get_error_ptr(png));
    self->message_ = message != nullptr ? message : "damaged file";
    // libpng requires that an error handler does not return. The text is copied first, because the
    // jump abandons the stack frames it may lie in.
    png_longjmp(png, 1);
  }
  // The empty handler replaces libpng's default, which prints warnings to stderr; reading goes on.
  static void on_warning(png_structp, png_const_charp) {}
  // libpng's own reader says only "Read Error": a file that ends before its
  // image does is said as such, and a failed read by its cause.
  static void on_read(png_structp png, png_bytep data, std::size_t length) {
    std::FILE* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, file) == length) return;
    if (std::ferror(file) != 0) png_error(png, std::strerror(errno));
    png_error(png, "the file is cut short: it ends before its image does");
  }

  std::size_t channels() const { return alpha_ ? 4 : 3; }

  // RGBA samples laid on white paper: what is transparent shows the paper.
  static void over_white(const std::uint8_t* rgba, std::uint8_t* rgb, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, rgba += 4, rgb += 3) {
      const unsigned a = rgba[3];
      // Adding 127 rounds to nearest. A sample of 100 at alpha 128 gives (12800 + 32385 + 127) /
      // 255 = 177; alpha 0 gives 255 and alpha 255 leaves the sample as it was.
      for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>((rgba[c] * a + 255 * (255 - a) + 127) / 255);
    }
  }

  // Each libpng call that may jump back sits alone with its setjmp.
  void read_row(png_bytep row) {
    // The constructor's jump target ended with its frame, so each reading call sets a new one. The
    // object is complete by now, so its destructor does the releasing.
    if (setjmp(png_jmpbuf(png_))) bad("PNG: " + message_);
    png_read_row(png_, row, nullptr);
  }
  void read_image(png_bytepp rows) {
    if (setjmp(png_jmpbuf(png_))) bad("PNG: " + message_);
    png_read_image(png_, rows);
  }

  void release() {
    if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
    // Clearing the pointers makes a second call harmless and lets this serve a half-built object.
    png_ = nullptr;
    info_ = nullptr;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::string message_;
  std::uint32_t width_ = 0, height_ = 0, next_ = 0;
  bool interlaced_ = false;
  bool alpha_ = false;
  std::vector<std::uint8_t> rgba_;  // one row with its alpha, before laying it on paper
};

}  // namespace

PnmHeader parse_pnm_header(std::span<const std::uint8_t> b) {
  if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) bad("not a binary PGM/PPM (P5/P6) file");
  PnmHeader header;
  header.channels = b[1] == '6' ? 3 : 1;
  std::size_t at = 2;
  const std::uint64_t w = pnm_number(b, at);
  const std::uint64_t h = pnm_number(b, at);
  const std::uint64_t maxval = pnm_number(b, at);
  // Later code counts one byte per sample, in the raster size and in the row offsets, and that
  // rests on this test.
  if (maxval != 255) bad("only 8-bit samples (maxval 255) are supported");
  check_size(w, h);
  // One white-space byte ends the header.
  if (at >= b.size() || !std::isspace(b[at])) bad("damaged PNM header");
  header.width = static_cast<std::uint32_t>(w);
  header.height = static_cast<std::uint32_t>(h);
  // Exactly one byte is skipped, since the first sample may itself have the value of a space or
  // line feed. In "P5\n4 2\n255\n" the numbers end at offset 10, so the raster starts at 11.
  header.raster_offset = at + 1;
  return header;
}

// Holds what is needed to go on reading one open file. Callers must have a true answer from
// reaches(y) before read(y), which fills 3 bytes for each pixel of the row.
class FilePage::Reader {
 public:
  virtual ~Reader() = default;
  // Whether row `y` can still be read without starting over.
  virtual bool reaches(std::uint32_t y) const = 0;
  virtual void read(std::uint32_t y, std::span<std::uint8_t> rgb) = 0;
};

namespace {

class PnmReader final : public FilePage::Reader {
 public:
  PnmReader(const std::filesystem::path& path, const PageFileInfo& info)
      : fd_(path), info_(info), samples_(std::size_t{info.width} * info.channels) {}
  bool reaches(std::uint32_t) const override { return true; }
  void read(std::uint32_t y, std::span<std::uint8_t> rgb) override {
    // The sample buffer is exactly one row long, so its size is also the distance between rows.
    // With a raster at 15 and 100 RGB pixels a row, row 2 starts at 15 + 2 * 300 = 615.
    fd_.read_at(info_.raster_offset + std::uint64_t{y} * samples_.size(), samples_);
    if (info_.channels == 3) {
      std::copy(samples_.begin(), samples_.end(), rgb.begin());
      return;
    }
    for (std::size_t x = 0; x < samples_.size(); ++x) rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = samples_[x];
  }

 private:
  Fd fd_;
  PageFileInfo info_;
  std::vector<std::uint8_t> samples_;
};

class PngReader final : public FilePage::Reader {
 public:
  explicit PngReader(const std::filesystem::path& path) : rows_(path) {
    // No row of an interlaced image is sure to be final before the last pass, so the whole picture
    // is decoded once and rows are then copied from memory.
    if (rows_.interlaced()) rows_.all(whole_);
  }
  // The row last read is kept: a page scanned above its own resolution asks
  // each row more than once, and starting the file over for it would decode
  // the page once a row.
  bool reaches(std::uint32_t y) const override {
    // With 5 rows decoded, row 4 is still held and rows from 5 on lie ahead, but row 3 is gone,
    // and FilePage must open a new reader for it.
    return rows_.interlaced() || y >= rows_.next_row() || (rows_.next_row() > 0 && y == rows_.next_row() - 1);
  }
  void read(std::uint32_t y, std::span<std::uint8_t> rgb) override {
    const std::size_t bytes = std::size_t{rows_.width()} * 3;
    if (rows_.interlaced()) {
      std::copy_n(whole_.begin() + static_cast<std::ptrdiff_t>(y * bytes), bytes, rgb.begin());
      return;
    }
    last_.resize(bytes);
    // A repeat of the held row skips decoding. Otherwise the rows before `y` are decoded and
    // overwritten one by one, as a PNG stream cannot be entered in the middle.
    if (rows_.next_row() == 0 || y != rows_.next_row() - 1) {
      while (rows_.next_row() < y) rows_.next(last_.data());  // rows the sensor skips
      rows_.next(last_.data());
    }
    std::copy_n(last_.begin(), bytes, rgb.begin());
  }

 private:
  PngRows rows_;
  std::vector<std::uint8_t> whole_;
  std::vector<std::uint8_t> last_;
};

PageFileInfo check_png(const std::filesystem::path& path, std::uint64_t max_pixels) {
  PngRows rows(path);
  PageFileInfo info;
  info.format = PageFormat::kPng;
  info.width = rows.width();
  info.height = rows.height();
  info.interlaced = rows.interlaced();
  // The size is judged from the header, before pixel memory is taken or rows are decoded.
  check_size(info.width, info.height, max_pixels);
  if (info.interlaced) {
    // An interlaced page sits in memory whole, so it has a byte limit of its own; 5000 x 7000
    // pixels take 105,000,000 bytes.
    if (std::uint64_t{info.width} * info.height * 3 > kMaxInterlacedBytes) {
      bad("interlaced PNG larger than " + std::to_string(kMaxInterlacedBytes >> 20) +
          " MiB decoded; save it without interlacing");
    }
    std::vector<std::uint8_t> whole;
    rows.all(whole);
    return info;
  }
  std::vector<std::uint8_t> row(std::size_t{info.width} * 3);
  // The pixels are thrown away. Decoding every row makes damage deep in the file show up now and
  // not in the middle of a scan.
  for (std::uint32_t y = 0; y < info.height; ++y) rows.next(row.data());
  return info;
}

PageFileInfo check_pnm(const std::filesystem::path& path, std::uint64_t max_pixels) {
  const Fd fd(path);
  const PnmHeader header = read_pnm_header(fd);
  check_size(header.width, header.height, max_pixels);
  const std::uint64_t raster = std::uint64_t{header.width} * header.height * header.channels;
  // The first test keeps the unsigned subtraction from wrapping round. Bytes left over after the
  // raster are accepted.
  if (fd.size() < header.raster_offset || fd.size() - header.raster_offset < raster) bad("raster is truncated");
  PageFileInfo info;
  info.format = PageFormat::kPnm;
  info.width = header.width;
  info.height = header.height;
  info.channels = header.channels;
  info.raster_offset = header.raster_offset;
  return info;
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

PageFileInfo check_page_file(const std::filesystem::path& path, std::uint64_t max_pixels) {
  const std::string ext = lower_extension(path);
  try {
    if (ext == ".png") return check_png(path, max_pixels);
    if (ext == ".pnm" || ext == ".ppm" || ext == ".pgm") return check_pnm(path, max_pixels);
    // The extension picks the decoder, but the content must agree: a PNG named .pnm fails the
    // P5/P6 test. The three PNM extensions are interchangeable, since the header tells gray from
    // color.
    bad("not a page image (.png, .pnm, .ppm, .pgm)");
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as the same kind of error as a damaged file, so callers
    // need to handle one kind.
    bad("out of memory");
  }
}

// Opens nothing, so a tray full of sheets holds no descriptors for pages not yet read.
FilePage::FilePage(std::filesystem::path path, const PageFileInfo& info) : path_(std::move(path)), info_(info) {}

FilePage::~FilePage() = default;

// Although const, this changes the reader and the failure flag without a lock, so two threads must
// not read one page at the same time.
void FilePage::row(std::uint32_t y, std::span<std::uint8_t> rgb) const {
  if (!failed_) {
    try {
      if (!reader_ || !reader_->reaches(y)) {
        // Lets go of the old reader before another is made, so the page has the file open once at
        // most.
        reader_.reset();
        if (info_.format == PageFormat::kPng) {
          reader_ = std::make_unique<PngReader>(path_);
        } else {
          reader_ = std::make_unique<PnmReader>(path_, info_);
        }
      }
      reader_->read(y, rgb);
      return;
    } catch (const std::exception&) {
      // Checked when loaded, so only a file changed under the tray gets
      // here: the rest of the face is plain paper.
      failed_ = true;
      reader_.reset();
    }
  }
  // Fills the full row, covering anything a failed read had already put there. Since the flag
  // stays set, later rows come here directly and the file is not tried again.
  std::fill_n(rgb.begin(), std::size_t{info_.width} * 3, kPaperWhite);
}

}  // namespace emulator
