// The wrapper's reading back of a source that custom data set up: paper
// source, duplex, double feed, compression per paper source and the window.
#include <algorithm>
#include <limits>

#include "buttonhw/wrapper/config_helpers.h"
#include "buttonhw/wrapper/twain_wrap.h"
#include "platform/memory/global_memory.h"

using namespace twain;

namespace {

// Takes a source as custom data left it and brings the caller's description into line with it. Run
// first sends the custom data, if given, then the few sets the wrapper depends on, and chooses the
// paper source. Only then does it read duplex, double feed and window back, since ScanHardware,
// which SelectFeederSource may change, decides what the later steps ask. A step that returns
// anything but JLHARDWARE_STATUS_OK ends the run. ReadDuplexStateOf runs the duplex step alone.
constexpr std::int32_t kDSDataPlain = 0x4477;
constexpr std::int32_t kDSDataDuplex = 0x4478;
constexpr TwStatus kCapSeqError = PackStatus(TWCC_CAPSEQERROR, TWRC_FAILURE);

// Depends on ScanHardware as it is now, so the answer can differ before and after
// SelectFeederSource.
bool Feeder(const _JLSCANINFO& info) {
  return info.ScanHardware == JLSCANHRDW_ADF || info.ScanHardware == JLSCANHRDW_SHEETFED;
}

// Values beyond 32 bits stop at the nearest limit instead of wrapping.
std::int32_t ClampToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// One run of ConfigDSData over an open source.
class DSDataRun {
 public:
  DSDataRun(CTWAINwrap& wrap, CTWAINSession& session, _JLSCANINFO& info) : wrap_(wrap), s_(session), info_(info) {}

  _JLSTATUS Run();
  _JLSTATUS SelectFeederSource();
  _JLSTATUS ReadDuplexState();
  _JLSTATUS ReadDoubleFeedState();
  _JLSTATUS ApplyCompressionToSources();
  _JLSTATUS ReadBackWindow();

 private:
  _JLSTATUS SetCompression(std::uint16_t kind, bool flag);

  CTWAINwrap& wrap_;
  CTWAINSession& s_;
  _JLSCANINFO& info_;
};

_JLSTATUS DSDataRun::SelectFeederSource() {
  if (info_.ADF == 0 && info_.Sheetfed == 0) return JLHARDWARE_STATUS_OK;
  // Remembers that the source picks between glass and feeder by itself; an empty feeder then means
  // a flatbed scan, not an error.
  bool sensed = false;
  bool feeder_on = false;
  TwStatus status = kTwOk;
  if (info_.Flatbed != 0) {
    std::optional<bool> sensing = ReadBool(s_, CAP_AUTOMATICSENSEMEDIUM, &status);
    if (status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
    if (sensing == true) {
      sensed = true;
      if (SetBool(s_, CAP_FEEDERENABLED, true) == kTwBummer) return JLHARDWARE_STATUS_FAIL;
      feeder_on = true;
    }
  }
  if (!feeder_on) {
    std::optional<bool> enabled = ReadBool(s_, CAP_FEEDERENABLED, &status);
    if (status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
    // An unreadable or disabled feeder leaves ScanHardware as the caller set it.
    if (enabled != true) return JLHARDWARE_STATUS_OK;
  }
  auto current = s_.GetStringCapability(CAP_DS_PAPERSOURCE);
  if (current.status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
  if (current.ok() && current.value.item_type == TWTY_STR255 &&
      current.value.text.find("Flatbed") != std::string::npos) {
    auto sources = s_.GetStringValues(CAP_DS_PAPERSOURCE);
    if (sources.status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
    // Tries the sources not named as flatbed until one reports its camera enabled. Each must be
    // selected before the camera is read, and if none reports it, the last one tried stays
    // selected.
    for (const std::string& source : sources.value.strings) {
      if (source.find("Flatbed") != std::string::npos) continue;
      if (s_.SetStringCapability(CAP_DS_PAPERSOURCE, TWTY_STR255, source) == kTwBummer) {
        return JLHARDWARE_STATUS_FAIL;
      }
      std::optional<bool> camera = ReadBool(s_, CAP_CAMERAENABLED, &status);
      if (status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
      if (camera == true) break;
    }
  }
  std::optional<bool> loaded = ReadBool(s_, CAP_FEEDERLOADED, &status);
  if (status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
  // An unreadable state matches neither branch and keeps the caller's ScanHardware.
  if (loaded == true) {
    info_.ScanHardware = info_.Sheetfed != 0 ? JLSCANHRDW_SHEETFED : JLSCANHRDW_ADF;
  } else if (loaded == false) {
    std::optional<bool> autofeed = ReadBool(s_, CAP_AUTOFEED, &status);
    if (status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
    // Only a definite false counts as manual feeding, where an empty feeder is normal; an
    // unreadable autofeed does not.
    bool manual = autofeed == false;
    if (manual) {
      auto endorser = s_.GetCapability(CAP_DS_ENDORSER);
      if (endorser.status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
      if (endorser.ok() && endorser.value.item_type == TWTY_UINT16) info_.Endorser = ToInteger(endorser.value.value);
    } else if (info_.Flatbed != 0 && sensed) {
      info_.ScanHardware = JLSCANHRDW_FLATBED;
    } else {
      // Ends the whole run: automatic feeding, no paper, and no sensed flatbed to fall back on.
      return JLHARDWARE_STATUS_ADF_EMPTY;
    }
  }
  return JLHARDWARE_STATUS_OK;
}

_JLSTATUS DSDataRun::ReadDuplexState() {
  if (!Feeder(info_)) {
    info_.Duplex = 0;
    return JLHARDWARE_STATUS_OK;
  }
  if (info_.ADF > 1 || info_.Sheetfed > 1) {
    TwStatus status = kTwOk;
    std::optional<bool> duplex = ReadBool(s_, CAP_DUPLEXENABLED, &status);
    if (status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
    // If the source gives no answer, the caller's Duplex stands.
    if (duplex) info_.Duplex = *duplex ? 1 : 0;
  }
  return JLHARDWARE_STATUS_OK;
}

_JLSTATUS DSDataRun::ReadDoubleFeedState() {
  // Both bits are cleared but only 0x100 can come back, which is enough for Config, as it tests
  // for either. Hardware other than the ADF is left with detection off.
  info_.AutoBack &= ~0x300;
  info_.ScanDirection = 0;
  if (info_.ScanHardware != JLSCANHRDW_ADF) return JLHARDWARE_STATUS_OK;
  auto detection = s_.GetCapability(CAP_DOUBLEFEEDDETECTION);
  if (detection.status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
  if (detection.ok() && detection.value.item_type == TWTY_UINT16 && detection.value.value.value == TWDF_ULTRASONIC) {
    info_.AutoBack |= 0x100;
  }
  auto response = s_.GetCapability(CAP_DOUBLEFEEDDETECTIONRESPONSE);
  if (response.status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
  // The item type is checked before the raw value is compared, so a number of another type isn't
  // mistaken for a response.
  if (response.ok() && response.value.item_type == TWTY_UINT16 && response.value.value.value == TWDP_STOPANDWAIT) {
    info_.ScanDirection = 1;
  }
  return JLHARDWARE_STATUS_OK;
}

_JLSTATUS DSDataRun::SetCompression(std::uint16_t kind, bool flag) {
  TwStatus status = SetOne(s_, ICAP_COMPRESSION, TWTY_UINT16, kind == 1 ? TWCP_JPEG : TWCP_NONE);
  if (auto end = UnlessMapped(wrap_, status)) return *end;
  if (flag) {
    status = SetBool(s_, CAP_DS_JPEGFLAG, true);
    // A source without the JPEG flag, or one refusing it at this point, can still compress, so
    // these two statuses don't end the run.
    if (status == kTwCapUnsupported || status == kCapSeqError) status = kTwOk;
    if (auto end = UnlessMapped(wrap_, status)) return *end;
  }
  return JLHARDWARE_STATUS_OK;
}

_JLSTATUS DSDataRun::ApplyCompressionToSources() {
  // Only the kind is taken; the quality in the high bits isn't sent here. Kind 4 asks for the JPEG
  // flag with no JPEG compression.
  auto kind = static_cast<std::uint16_t>(info_.Compression & 0xFFFF);
  bool flag = kind == 1 || (kind & 4) != 0;
  bool treated = false;
  auto current = s_.GetStringCapability(CAP_DS_PAPERSOURCE);
  if (current.status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
  if (current.ok() && current.value.item_type == TWTY_STR255) {
    auto sources = s_.GetStringValues(CAP_DS_PAPERSOURCE);
    if (sources.status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
    // Compression is set with each paper source selected in turn, passing over those named Mono.
    for (const std::string& source : sources.value.strings) {
      if (source.find("Mono") != std::string::npos) continue;
      if (s_.SetStringCapability(CAP_DS_PAPERSOURCE, TWTY_STR255, source) == kTwBummer) {
        return JLHARDWARE_STATUS_FAIL;
      }
      if (_JLSTATUS status = SetCompression(kind, flag); status != JLHARDWARE_STATUS_OK) return status;
      treated = true;
    }
    // The loop leaves its last source selected, so the first in the list is selected again before
    // the window is read.
    if (!sources.value.strings.empty()) {
      if (s_.SetStringCapability(CAP_DS_PAPERSOURCE, TWTY_STR255, sources.value.strings.front()) == kTwBummer) {
        return JLHARDWARE_STATUS_FAIL;
      }
    }
  }
  // No source took the compression, so the JPEG bit is dropped from the description: kind 1
  // becomes 0 and 5 becomes 4.
  if (!treated) info_.Compression &= ~1;
  return JLHARDWARE_STATUS_OK;
}

_JLSTATUS DSDataRun::ReadBackWindow() {
  auto resolution = s_.GetCapability(ICAP_XRESOLUTION);
  if (resolution.ok() && resolution.value.item_type == TWTY_FIX32) {
    // One resolution serves both directions and must be known before the frame's inches are turned
    // into pixels.
    info_.Xresolution = info_.Yresolution = ToInteger(resolution.value.value);
  }
  TW_IMAGELAYOUT layout{};
  TwStatus status = s_.GetImageLayout(layout);
  if (status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
  if (status == kTwOk) {
    auto edge = [&](TW_FIX32 inches) {
      // The value is in 16.16 inches: 8.5 is 557056, and times 300 over 65536 gives 2550 pixels.
      return ClampToInt32(FromTwFix32(inches).value * info_.Xresolution / 65536);
    };
    info_.Window = {edge(layout.Frame.Left), edge(layout.Frame.Top), edge(layout.Frame.Right),
                    edge(layout.Frame.Bottom)};
    // Subtracted in 64 bits, because edges clamped to opposite limits would overflow 32.
    info_.WidthPixels = ClampToInt32(std::int64_t{info_.Window.xExtent} - info_.Window.xPos);
    info_.Lines = ClampToInt32(std::int64_t{info_.Window.yExtent} - info_.Window.yPos);
  }
  auto pixel_type = s_.GetCapability(ICAP_PIXELTYPE);
  // PixelBits has to be settled before the row size below is worked out; an unreadable type keeps
  // the caller's value.
  if (pixel_type.ok() && pixel_type.value.item_type == TWTY_UINT16) {
    switch (pixel_type.value.value.value) {
      case TWPT_GRAY: info_.PixelBits = 8; break;
      case TWPT_RGB: info_.PixelBits = 24; break;
      default: info_.PixelBits = 1; break;
    }
  }
  // A frame the source made up (empty or reversed) leaves no row to size.
  info_.WidthBytes = AlignedRowBytes(info_.PixelBits, info_.WidthPixels).value_or(0);
  return JLHARDWARE_STATUS_OK;
}

_JLSTATUS DSDataRun::Run() {
  // Cleared first, since only the manual feed path in SelectFeederSource fills it in again.
  info_.Endorser = 0;
  // Copied because Value is zeroed below, while the duplex step still needs the mode.
  const std::int32_t mode = info_.Value;
  if (mode == kDSDataPlain || mode == kDSDataDuplex) {
    info_.Value = 0;
    // In these modes Negative carries the size of the custom data and Mirror its memory handle;
    // with either at zero nothing is sent.
    if (info_.Negative != 0 && info_.Mirror != 0) {
      platform::GlobalHandle data = platform::global_handle_from_value(static_cast<std::uint32_t>(info_.Mirror));
      TwStatus sent = s_.SetCustomDSData(static_cast<std::uint32_t>(info_.Negative), data);
      if (auto end = UnlessMapped(wrap_, sent)) return *end;
    }
  }
  // These sets follow the custom data so that they hold over whatever it restored.
  if (auto end = UnlessMapped(wrap_, SetBool(s_, CAP_INDICATORS, false))) return *end;
  if (auto end = UnlessMapped(wrap_, SetOne(s_, ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY))) return *end;
  if (auto end = UnlessMapped(wrap_, SetOne(s_, CAP_XFERCOUNT, TWTY_INT16, -1))) return *end;
  if (_JLSTATUS status = SelectFeederSource(); status != JLHARDWARE_STATUS_OK) return status;
  // In this mode the caller's Duplex wins over the custom data's. The set's own result isn't
  // checked; where ADF or Sheetfed is above 1, ReadDuplexState then reports what the source really
  // holds.
  if (mode == kDSDataDuplex && Feeder(info_)) {
    TwStatus status = kTwOk;
    std::optional<bool> duplex = ReadBool(s_, CAP_DUPLEXENABLED, &status);
    if (status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
    if (duplex && *duplex != (info_.Duplex != 0)) SetBool(s_, CAP_DUPLEXENABLED, info_.Duplex != 0);
  }
  // The window comes last, so it is read with the paper source that the compression step leaves
  // selected.
  for (auto step : {&DSDataRun::ReadDuplexState, &DSDataRun::ReadDoubleFeedState,
                    &DSDataRun::ApplyCompressionToSources, &DSDataRun::ReadBackWindow}) {
    if (_JLSTATUS status = (this->*step)(); status != JLHARDWARE_STATUS_OK) return status;
  }
  return JLHARDWARE_STATUS_OK;
}

_JLSTATUS CTWAINwrap::ConfigDSData(_JLSCANINFO& info) {
  auto session = Session();
  if (!session) return JLHARDWARE_STATUS_FAIL;
  return DSDataRun(*this, *session, info).Run();
}

_JLSTATUS ReadDuplexStateOf(CTWAINwrap& wrap, CTWAINSession& session, _JLSCANINFO& info) {
  return DSDataRun(wrap, session, info).ReadDuplexState();
}
