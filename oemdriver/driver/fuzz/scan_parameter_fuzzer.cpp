// Fuzzes the scan window a caller hands over: any 69-byte record the check
// accepts must give the DUNE9X model a working window, a descriptor and
// complete stage lists whose cuts lie inside the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "emulator/core/inquiry_profile.h"
#include "oemdriver/driver/check_scan_parameter.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stage_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ip = oemdriver::imageproc;
  if (size < sizeof(oem::ScanParameter)) return 0;
  oem::ScanParameter p;
  std::memcpy(&p, data, sizeof p);
  // Further bytes vary the INQUIRY record the check and the model read.
  oem::InquiryData::Bytes inquiry = emulator::dune9x_inquiry();
  for (std::size_t at = sizeof p; at + 1 < size; at += 2) inquiry[data[at] % inquiry.size()] = data[at + 1];
  static oem::CDuneskipper9X model;
  model.SetInquiryData(oem::InquiryData(inquiry));
  if (oem::CheckScanParameter(p, model.Inquiry(), model)) return 0;
  if (!model.SetScanWindow(p, oem::IdentityGammaTables())) std::abort();
  (void)model.BuildWindowDescriptor();
  for (std::uint32_t kind = 0; kind < 4; ++kind) {
    std::uint32_t count = 0;
    const oem::ImageProcessEntry* list = nullptr;
    model.GetImageProcessList(kind, count, list);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (list[i].StageId != ip::kStageCutImage) continue;
      const auto cut = ip::CutImageParams::Read(static_cast<const std::uint8_t*>(list[i].Params));
      if (static_cast<std::uint64_t>(cut.dwCutLeft) + cut.dwCutRight > cut.Pixel) std::abort();
    }
  }
  return 0;
}
