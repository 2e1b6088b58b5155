// Speed of the device with page images against the synthetic sheet: a letter
// sheet scanned duplex at 600 dpi, from a 300-dpi photograph-like PNG (each
// row of the file serves two scanned rows) and from the synthetic sheet, in
// bytes of raw lines per second. The two should be close.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "emulator/core/scsi_device.h"
#include "emulator/scan/feeder.h"
#include "emulator/testing/page_images.h"
#include "platform/testing/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDpi = 600;
constexpr std::uint32_t kPixels = 2592 * kDpi / 300;
constexpr std::uint32_t kBytesPerLine = kPixels * 3;
constexpr std::uint32_t kLines = 8400 * kDpi / 300;

std::vector<std::uint8_t> duplex_window() {
  std::vector<std::uint8_t> data(emulator::kWindowDataSize, 0);
  data[7] = emulator::kWindowDescriptorSize;
  std::uint8_t* d = data.data() + emulator::kWindowHeaderSize;
  d[3] = kDpi & 0xFF, d[2] = kDpi >> 8, d[5] = kDpi & 0xFF, d[4] = kDpi >> 8;
  d[16] = (2592 * 4) >> 8, d[17] = (2592 * 4) & 0xFF;
  d[25] = 5, d[26] = 8, d[42] = 0xA0;
  d[45] = (kBytesPerLine >> 8) & 0xFF, d[46] = kBytesPerLine & 0xFF, d[59] = kBytesPerLine >> 16;
  d[47] = (kLines >> 8) & 0xFF, d[48] = kLines & 0xFF, d[60] = kLines >> 16;
  d[57] = 0x10, d[61] = 30;
  return data;
}

// range(0): 0 the synthetic sheet, 1 a page image.
void BM_DuplexLetterAt600Dpi(benchmark::State& state) {
  const bool image = state.range(0) != 0;
  platform::testing::TempMachineRoot root;
  const fs::path pages = root.directory() / "pages";
  fs::create_directories(pages);
  if (image) {
    emulator::testing::WritePage(emulator::testing::MakePage({emulator::testing::PageKind::kPhoto}),
                                 pages / "photo.png");
  }
  emulator::ScsiDevice device("D9XBENCH3", emulator::DeviceFiles(emulator::StateFolder::at(root.directory() / "dev")));
  device.execute(std::vector<std::uint8_t>{0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0}, duplex_window());
  constexpr std::uint32_t kBlock = 128 * kBytesPerLine;
  const std::vector<std::uint8_t> read{0x28, 0, 0, 0, 0x0A, 0x0D, (kBlock >> 16) & 0xFF, (kBlock >> 8) & 0xFF,
                                       kBlock & 0xFF, 0};
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (image) {
      device.feeder().replace(emulator::Feeder::read_folder(pages, emulator::StateFolder::at(root.directory() / "tray")));
    } else {
      device.set_sheets(1);
    }
    state.ResumeTiming();
    device.execute(std::vector<std::uint8_t>{0x1B, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}, {});
    for (;;) {
      const emulator::CommandOutcome out = device.execute(read, {});
      if (out.data_in.empty()) break;
      bytes += static_cast<std::int64_t>(out.data_in.size());
    }
    device.execute(std::vector<std::uint8_t>{0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {});
  }
  state.SetBytesProcessed(bytes);
  state.SetLabel(image ? "page image" : "synthetic");
}
BENCHMARK(BM_DuplexLetterAt600Dpi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
