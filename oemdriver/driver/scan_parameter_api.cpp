// The scan-parameter exports: the window with its check, the gamma tables,
// the batch limits, the scan-length tuning, the speed mode and the strip
// colour. A running job freezes what they store: they compare and warn.
#include "oemdriver/driver/scan_parameter_api.h"

#include <algorithm>
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/check_scan_parameter.h"
#include "oemdriver/driver/device_tables.h"
#include "oemdriver/driver/export_frame.h"

namespace oem::api {

namespace {

// Takes settings from the caller, copies or adjusts them and keeps them in state.scan for a later
// job. While state.APjobWorking is set, the setters that write to state.scan leave it unchanged
// and at most log a warning. SetScanParameter is the one that takes the device lock, and under it
// calls EnsureLampReady and checks the record against the current model. SetGamma16BitTable
// narrows its table and goes through SetGammaTable. GuardExport wraps each exported body, so an
// exception becomes a recorded status and a 0 result.
constexpr std::uint32_t kMaxCacheSize = 0x20000000;
constexpr std::uint32_t kMaxReferencePages = 32;

void LogParameter(const ScanParameter& p) {
  // The int parameter widens the narrower fields, so a single %i format fits them all; the two
  // flag words are printed apart, in hex.
  auto line = [](const char* field, int value) { DebugPrint(kLogLevelCalls, "AP.ScanParameter.%s = %i", field, value); };
  line("Left", p.Left);
  line("Top", p.Top);
  line("Width", p.Width);
  line("Length", p.Length);
  line("PixelNum", p.PixelNum);
  line("LineNum", p.LineNum);
  line("ScanMode", p.ScanMode);
  line("ScanMethod", p.ScanMethod);
  line("BitPerPixel", p.BitPerPixel);
  line("ScanSpeed", p.ScanSpeed);
  line("Contrast", p.Contrast);
  line("Brightness", p.Brightness);
  line("HTPatternNo", p.HTPatternNo);
  line("Highlight", p.Highlight);
  line("Shadow", p.Shadow);
  line("ColorFilter", p.ColorFilter);
  line("Invert", p.Invert);
  line("IntelligentMultiFeedStyle", p.IntelligentMultiFeedStyle);
  DebugPrint(kLogLevelCalls, "AP.ScanParameter.ExtScanParam = 0x%X", static_cast<unsigned>(p.ExtScanParam));
  line("RExposure", p.RExposure);
  line("GExposure", p.GExposure);
  line("BExposure", p.BExposure);
  line("XRes", p.XRes);
  line("YRes", p.YRes);
  line("RGain", p.RGain);
  line("GGain", p.GGain);
  line("BGain", p.BGain);
  line("lensPosition", p.lensPosition);
  line("byBackgroundLines", p.byBackgroundLines);
  line("byPagesThisJob", p.byPagesThisJob);
  line("EnableBatchScan", p.EnableBatchScan);
  line("wPaperLength", p.wPaperLength);
  line("ExtIndex", p.ExtIndex);
  line("ExtSize", p.ExtSize);
  line("MaxPaperScan", p.byPagesThisJob);
  line("UltraSonicIntension", p.UltraSonicIntension);
  line("CompressionArgument", p.CompressionArgument);
  line("HiWordLength", p.HiWordLength);
  line("HiWordLineNum", p.HiWordLineNum);
  DebugPrint(kLogLevelCalls, "AP.ScanParameter.ExtScanParam2 = 0x%0X", static_cast<unsigned>(p.ExtScanParam2));
}

// Stores a new record (not during a job) and checks it; the caller holds the
// device lock.
int StoreAndCheck(DriverState& state, const ScanParameter& p) {
  // An empty result means the record passed; otherwise it holds the text that is logged below.
  const auto failure = CheckScanParameter(p, state.current_model->Inquiry(), *state.current_model);
  // A refused record is stored too and replaces an earlier accepted one. Parameter() then returns
  // it, while AcceptedParameter() gives nothing until a later record passes.
  state.scan.StoreParameter(p, !failure.has_value());
  if (!failure) return 1;
  DebugPrint(kLogLevelCalls, "Check Scan Parameter error = %s", *failure);
  state.SetStatusFromCode(kErrorParameterCheck);
  return 0;
}

// The caller must have made sure that a device is current, since both current pointers are used
// unchecked. A failed lock start reports its own code and returns before anything needs unlocking.
int SetScanParameterLocked(DriverState& state, const ScanParameter& p) {
  IoObject& io = *state.current_io;
  if (const LockResult start = io.IoLockStart(); !start) {
    state.SetStatusFromCode(start.code);
    return 0;
  }
  int result = 0;
  try {
    // This comes before the check, so a lamp failure leaves the stored record and its accepted
    // flag as they were.
    const ErrorCode lamp = EnsureLampReady(io);
    if (lamp != kErrorNone) {
      state.SetStatusFromCode(lamp);
    } else {
      LogParameter(p);
      result = StoreAndCheck(state, p);
    }
  } catch (...) {
    // The lock is given back here because the rethrow skips the release below; GuardExport in
    // SetScanParameter then records the failure.
    io.IoLockEnd();
    throw;
  }
  io.IoLockEnd();
  return result;
}

// Indexes of the stored tables a SetGammaTable colour names (front tables
// carry their rear copy along).
std::vector<std::size_t> GammaTargets(std::uint8_t color) {
  // The rear copy sits four places after its front table: colour 2 gives indexes 2 and 6, while
  // 0x12 gives 0x12 - 0x10 + 4 = 6 alone. Indexes 0 and 4 are not reached by any colour, and an
  // unknown colour gives an empty list.
  if (color >= 1 && color <= 3) return {color, color + 4u};
  if (color >= 0x11 && color <= 0x13) return {color - 0x10u + 4u};
  if (color == 0) return {1, 2, 3, 5, 6, 7};
  if (color == 0x10) return {5, 6, 7};
  return {};
}

}  // namespace

int SetScanParameter(const ScanParameter* parameter) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> SetScanParameter");
    DriverState& state = Driver();
    int result = 0;
    if (parameter == nullptr) {
      state.SetStatusFromCode(kErrorParameterCheck);
    } else if (!state.HasCurrent()) {
      state.SetStatusFromCode(kErrorNotFindScanner);
    } else {
      ScanParameter p;
      // Working on a private copy means that the log, the check and the store all see the same
      // bytes, and the caller's pointer need not be aligned.
      std::memcpy(&p, parameter, sizeof p);
      // During a job the call takes no device lock and checks nothing; it returns 1 even when the
      // record differs, and the job keeps the stored one.
      if (state.APjobWorking) {
        LogParameter(p);
        if (SameRecord(p, state.scan.Parameter())) {
          DebugPrint(kLogLevelCalls, "AP transfer same scan parameter, we bypass it");
        } else {
          DebugPrint(kLogLevelCalls,
                     "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps.");
        }
        result = 1;
      } else {
        result = SetScanParameterLocked(state, p);
      }
    }
    DebugPrint(kLogLevelCalls, "<= SetScanParameter ret = %d", result);
    return result;
  });
}

int SetGammaTable(const std::uint8_t* table, std::uint32_t color, std::uint16_t size) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> SetGammaTable, Color(%d),Size(%d)", static_cast<int>(color), static_cast<int>(size));
    DriverState& state = Driver();
    // The table always has 256 entries: a shorter buffer would be read past its end.
    if (table == nullptr || size < OEM_GAMMA_TABLE_ENTRIES) {
      state.SetStatusFromCode(kErrorParameterCheck);
      DebugPrint(kLogLevelCalls, "<= SetGammaTable ret = %d", 0);
      return 0;
    }
    GammaTable data;
    // Only the first data.size() entries are used, so a larger size is accepted and the rest of
    // the buffer ignored.
    std::memcpy(data.data(), table, data.size());
    // Only the low byte of the colour counts: 0x102 selects the same tables as 2. An illegal
    // colour leaves the list empty, so nothing is compared or stored, yet the call returns 1.
    const auto targets = GammaTargets(static_cast<std::uint8_t>(color));
    if (targets.empty()) DebugPrint(kLogLevelCalls, "Illegal color = 0x%x", static_cast<unsigned>(color & 0xFF));
    if (state.APjobWorking) {
      const bool differs = std::any_of(targets.begin(), targets.end(),
                                       [&](std::size_t index) { return state.scan.GammaDiffers(index, data); });
      if (differs) DebugPrint(kLogLevelCalls, "WARNING: GammaTable set different value in job");
    } else {
      // StoreGamma raises the changed flag only for a table that really differs, so setting the
      // same table again does not raise it.
      for (const std::size_t index : targets) state.scan.StoreGamma(index, data);
    }
    DebugPrint(kLogLevelCalls, "<= SetGammaTable ret = %d", 1);
    return 1;
  });
}

int SetGamma16BitTable(const std::uint16_t* table, std::uint32_t color) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> SetGamma16BitTable");
    int result = 0;
    if (table == nullptr) {
      Driver().SetStatusFromCode(kErrorParameterCheck);
    } else {
      GammaTable narrow;
      for (std::size_t k = 0; k < narrow.size(); ++k) {
        std::uint16_t entry;
        // The table comes without a size, so the caller must supply as many entries as narrow
        // holds. Copying the bytes avoids a 16-bit load from an address that may be unaligned.
        std::memcpy(&entry, table + k, sizeof entry);
        // Keeps the high byte and drops the low one without rounding: 0x12FF becomes 0x12.
        narrow[k] = static_cast<std::uint8_t>(entry >> 8);
      }
      // The inner call applies the colour and job rules, sets any status and writes its own log
      // lines between this call's two.
      result = SetGammaTable(narrow.data(), color, OEM_GAMMA_TABLE_ENTRIES);
    }
    DebugPrint(kLogLevelCalls, "<= SetGamma16BitTable ret=%d", result);
    return result;
  });
}

int SetBatchScanParameter(const BatchScanParameter* parameter) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> SetBatchScanParameter");
    DriverState& state = Driver();
    // A null parameter leaves this record all zero, and it is stored like any other, replacing the
    // previous limits.
    BatchScanParameter batch{};
    if (parameter != nullptr) {
      std::memcpy(&batch, parameter, sizeof batch);
      DebugPrint(kLogLevelCalls, " User.dwReferencePageCount = %d", static_cast<int>(batch.dwReferencePageCount));
      DebugPrint(kLogLevelCalls, " User.dwMaximumCachePage = %d", static_cast<int>(batch.dwMaximumCachePage));
      DebugPrint(kLogLevelCalls, " User.dwMaximumCacheSize = %d", static_cast<int>(batch.dwMaximumCacheSize));
      DebugPrint(kLogLevelCalls, " User.dwMaximumCacheSizeHighDWORD = %d",
                 static_cast<int>(batch.dwMaximumCacheSizeHighDWORD));
    }
    // Values over a limit are lowered, not refused: a size of 0x30000000 becomes 0x20000000 and 40
    // reference pages become 32. The high half of the size is dropped, and dwMaximumCachePage
    // passes through unchanged.
    batch.dwMaximumCacheSize = std::min(batch.dwMaximumCacheSize, kMaxCacheSize);
    batch.dwMaximumCacheSizeHighDWORD = 0;
    batch.dwReferencePageCount = std::min(batch.dwReferencePageCount, kMaxReferencePages);
    if (state.APjobWorking) {
      DebugPrint(kLogLevelCalls, "WARNING: AP set batch scan parameter in job");
    } else {
      state.scan.StoreBatch(batch);
    }
    // Read back from the store so that the log shows the limits in force, which during a job are
    // still the earlier ones.
    const BatchScanParameter stored = state.scan.Batch();
    DebugPrint(kLogLevelCalls, " Driver.dwReferencePageCount = %d", static_cast<int>(stored.dwReferencePageCount));
    DebugPrint(kLogLevelCalls, " Driver.dwMaximumCachePage = %d", static_cast<int>(stored.dwMaximumCachePage));
    DebugPrint(kLogLevelCalls, " Driver.dwMaximumCacheSize = %d", static_cast<int>(stored.dwMaximumCacheSize));
    DebugPrint(kLogLevelCalls, " Driver.dwMaximumCacheSizeHighDWORD = %d",
               static_cast<int>(stored.dwMaximumCacheSizeHighDWORD));
    DebugPrint(kLogLevelCalls, "<= SetBatchScanParameter ret=%i", 1);
    return 1;
  });
}

int TuneScanLength(std::uint16_t direction, std::uint16_t lines, std::uint8_t portion) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> TuneScanLength");
    DebugPrint(kLogLevelCalls, "Portion = %d, Direction = %d, line = %d", portion, direction, lines);
    DriverState& state = Driver();
    // The portion indexes four-entry arrays, so 0 to 3 are valid. A larger one is ignored, with 1
    // still returned.
    if (portion < kTunePortions) {
      if (!state.APjobWorking) {
        state.scan.StoreTuning(portion, direction, lines);
      } else {
        const ScanLengthTuning tuning = state.scan.Tuning();
        if (tuning.direction[portion] != direction && tuning.lines[portion] != lines) {
          DebugPrint(kLogLevelCalls, "WARNING: AP set different value in job processing");
        }
      }
    }
    DebugPrint(kLogLevelCalls, "<= TuneScanLength ret = %d", 1);
    return 1;
  });
}

int SetSpeedMode(std::uint8_t mode) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> SetSpeedMode Mode=%d", mode);
    DriverState& state = Driver();
    // The flag goes to the current model and not to state.scan, so without a model the mode is not
    // kept. Any nonzero mode becomes 1.
    if (state.current_model != nullptr) state.current_model->SetSpeedModeFlag(mode != 0 ? 1 : 0);
    DebugPrint(kLogLevelCalls, "<= SetSpeedMode");
    return 1;
  });
}

int SwitchStrip(std::uint16_t color) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> SwitchStrip");
    DebugPrint(kLogLevelCalls, "Color = %d", color);
    DriverState& state = Driver();
    if (!state.APjobWorking) {
      // The colour is stored as given, with no range check and no device needed.
      state.scan.StoreStripColor(color);
    } else if (state.scan.StripColor() != color) {
      DebugPrint(kLogLevelCalls, "WARNING: AP set different switch Color");
    }
    DebugPrint(kLogLevelCalls, "<= SwitchStrip ret = %d", 1);
    return 1;
  });
}

}  // namespace oem::api
