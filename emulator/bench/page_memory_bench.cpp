// Memory of page images: a 20000 x 20000 PNG (a few hundred KiB of file, 1.2 GB
// of RGB pixels) loaded into a tray of 50 sheets and scanned, duplex at 300 dpi.
// Reports the process's peak resident memory and how much the load and the
// scan added to it; a page is read a row at a time, so neither grows with the
// image.
#include <benchmark/benchmark.h>
#include <png.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "emulator/core/scsi_device.h"
#include "platform/testing/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void write_flat_png(const fs::path& path, std::uint32_t side) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(side, 120);
  for (std::uint32_t y = 0; y < side; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

std::vector<std::uint8_t> duplex_window() {
  std::vector<std::uint8_t> data(emulator::kWindowDataSize, 0);
  data[7] = emulator::kWindowDescriptorSize;
  std::uint8_t* d = data.data() + emulator::kWindowHeaderSize;
  d[3] = 300 & 0xFF, d[2] = 300 >> 8, d[5] = 300 & 0xFF, d[4] = 300 >> 8;
  d[16] = (2592 * 4) >> 8, d[17] = (2592 * 4) & 0xFF;
  d[25] = 5, d[26] = 8, d[42] = 0xA0;
  d[45] = 7776 >> 8, d[46] = 7776 & 0xFF;
  d[47] = 8400 >> 8, d[48] = 8400 & 0xFF;
  d[57] = 0x10, d[61] = 30;
  return data;
}

void BM_HugePageInATrayOfFifty(benchmark::State& state) {
  platform::testing::TempMachineRoot root;
  const fs::path pages = root.directory() / "pages";
  fs::create_directories(pages);
  write_flat_png(pages / "huge.png", 20000);
  const double before = peak_rss_mib();
  double after_load = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    emulator::ScsiDevice device("D9XBENCH2", emulator::DeviceFiles(emulator::StateFolder::at(root.directory() / "scan")));
    device.feeder().replace(emulator::Feeder::read_folder(pages, emulator::StateFolder::at(root.directory() / "scan" / "tray")));
    device.feeder().add_synthetic(49);
    after_load = peak_rss_mib();
    device.execute(std::vector<std::uint8_t>{0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0}, duplex_window());
    device.execute(std::vector<std::uint8_t>{0x1B, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}, {});
    const std::vector<std::uint8_t> read{0x28, 0, 0, 0, 0x0A, 0x0D, 0x1F, 0xEA, 0xE0, 0};  // 269 lines
    for (;;) {
      const emulator::CommandOutcome out = device.execute(read, {});
      if (out.data_in.empty()) break;
      bytes += static_cast<std::int64_t>(out.data_in.size());
    }
  }
  state.SetBytesProcessed(bytes);
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.counters["load_added_mib"] = after_load - before;
  state.counters["scan_added_mib"] = peak_rss_mib() - after_load;
}
BENCHMARK(BM_HugePageInATrayOfFifty)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
