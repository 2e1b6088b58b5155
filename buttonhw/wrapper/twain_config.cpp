// The wrapper's negotiation of a scan: the description and its option text
// turned into capability sets, in the order the source expects them.
#include <algorithm>
#include <array>
#include <limits>

#include "buttonhw/wrapper/config_helpers.h"
#include "buttonhw/records/scan_info_buffers.h"
#include "buttonhw/records/scan_options.h"
#include "buttonhw/wrapper/twain_wrap.h"

using namespace twain;

namespace {

// Negotiates a scan with an open source, one capability at a time. CTWAINwrap::Config takes the
// session and hands it to a ConfigRun, whose Run checks the description, reads the options and
// then goes through the steps in a fixed order. A step returns an empty StepResult to go on, or a
// status that ends the run at once, leaving the earlier sets in place. Steps share the members,
// chiefly dynamic_, pixel_type_ and filter_, and also write to the caller's description: the
// window is widened, then moved to the origin, so steps that need its original position must come
// first.
constexpr TwStatus kCapSeqError = PackStatus(TWCC_CAPSEQERROR, TWRC_FAILURE);

// Brightness and contrast come from the caller as 0 to 100.
std::int64_t Percent(std::int32_t value) { return std::clamp<std::int64_t>(value, 0, 100); }

// The source's scale, -1000 to 1000 with 0 neutral.
std::int64_t SourceScale(std::int32_t percent) { return (Percent(percent) - 50) * 20; }

// The dynamic threshold's new brightness or contrast from the current one.
std::int64_t Shifted(std::int64_t current, std::int64_t delta) {
  // Moves by a share of the room left towards the limit, so values within -1000 to 1000 stay
  // there. From 500, a delta of 400 gives 500 + 500 * 400 / 1000 = 700, and -400 gives 500 - 1500
  // * 400 / 1000 = -100.
  if (current == 0) return delta;
  if (delta > 0) return current + (1000 - current) * delta / 1000;
  if (delta < 0) return current + (current + 1000) * delta / 1000;
  return current;
}

TW_UINT16 RequestedPixelType(std::uint32_t data_type) {
  // The 16-bit grey and 48-bit colour modes share a type with their ordinary forms, and an unknown
  // mode is treated as black and white.
  switch (data_type) {
    case JLSCANMODE_GREY:
    case JLSCANMODE_GREY16: return TWPT_GRAY;
    case JLSCANMODE_COLOR:
    case JLSCANMODE_COLOR48: return TWPT_RGB;
    default: return TWPT_BW;
  }
}

TW_UINT16 ColorFilter(std::int32_t drop_out, const std::optional<std::int32_t>& option) {
  // An option that is present decides alone: an unknown number means no filter and does not fall
  // back to drop_out.
  if (option) {
    switch (*option) {
      case 1: return TWFT_RED;
      case 2: return TWFT_GREEN;
      case 3: return TWFT_BLUE;
      default: return TWFT_NONE;
    }
  }
  // Only the three pure colours match, with red in the low byte and blue in the third; 0xFE, for
  // example, gives no filter.
  switch (drop_out) {
    case 0xFF: return TWFT_RED;
    case 0xFF00: return TWFT_GREEN;
    case 0xFF0000: return TWFT_BLUE;
    default: return TWFT_NONE;
  }
}

// A minimum length in pixels from a length read in inches.
std::optional<std::int64_t> MinimumPixels(const CFix32Value& inches, std::int32_t resolution) {
  // A scaled value holds inches in 16.16 form: 163840 splits into 2 and 0.5, which at 300 dpi
  // makes 750 pixels. An unscaled one is whole inches already.
  float whole = inches.scaled ? static_cast<float>(inches.value >> 16) : static_cast<float>(inches.value);
  float fraction = inches.scaled ? static_cast<float>(inches.value & 0xFFFF) / 65536.0f : 0.0f;
  float pixels = (whole + fraction) * static_cast<float>(resolution);
  // Nothing sensible is wider than a 32-bit count of 64-bit pixels.
  if (!(pixels > 0) || pixels > static_cast<float>(std::numeric_limits<std::int32_t>::max() / 8)) return std::nullopt;
  return static_cast<std::int64_t>(pixels);
}

}  // namespace

// One run of Config over an open source.
class ConfigRun {
 public:
  // Only references are kept, so the wrapper, session and description must outlive the run.
  ConfigRun(CTWAINwrap& wrap, CTWAINSession& session, _JLSCANINFO& info)
      : wrap_(wrap), s_(session), info_(info) {}

  _JLSTATUS Run();

 private:
  // This flag travels in the data type mask. It skips the bitonal block, gives a default JPEG
  // quality and moves brightness and contrast from the capabilities into the gamma tables.
  bool Vrs() const { return (info_.SupportedDataTypes & JLSCANMODE_USE_VRS_GAMMA) != 0; }
  StepResult ReadOptions();
  StepResult MediumAndFeeder();
  StepResult BitonalBlock();
  StepResult DynamicThreshold();
  StepResult Compression();
  StepResult LongPaper();
  StepResult MinimumSizes();
  StepResult Frame();
  StepResult DoubleFeedAndEndorser();
  StepResult ImageOptions();
  StepResult ToneResponse();

  CTWAINwrap& wrap_;
  CTWAINSession& s_;
  _JLSCANINFO& info_;
  ScanOptions options_;
  // The type the caller asked for. With automatic colour detection the source ends up on RGB, but
  // this member keeps the request.
  TW_UINT16 pixel_type_ = TWPT_BW;
  TW_UINT16 filter_ = TWFT_NONE;
  // Stays empty when the option is missing or its number is unknown, and then no reduction is sent
  // from it.
  std::optional<TW_UINT16> reduction_;
  std::optional<std::string> halftone_;
  // True while the dynamic threshold is in use. BitonalBlock may set it from the source's own
  // state or clear it, and Run reads it afterwards to decide who owns brightness and contrast.
  bool dynamic_ = false;
  // On the caller's 0 to 100 scale, where 50 is neutral.
  std::int32_t brightness_input_ = 50;
  std::int32_t contrast_input_ = 50;
};

StepResult ConfigRun::ReadOptions() {
  // Zero means that no option text was passed, so the defaults in options_ stand.
  if (info_.Value != 0) {
    // Text is passed through a registered buffer; a token naming none is the
    // caller's error, not an empty option list.
    std::optional<std::string> text = ReadValueText(info_.Value);
    if (!text) {
      wrap_._LogFmtError("Config: no option text under token %d", info_.Value);
      return JLHARDWARE_STATUS_FAIL;
    }
    options_ = ParseScanOptions(*text);
  }
  pixel_type_ = RequestedPixelType(info_.DataType);
  // Numbers 3 and 4 are both halftone reductions and differ only in the halftone name sent with
  // them.
  if (options_.bit_depth_reduction) {
    switch (*options_.bit_depth_reduction) {
      case 0: reduction_ = TWBR_THRESHOLD; break;
      case 1: reduction_ = TWBR_DIFFUSION; break;
      case 2:
        reduction_ = TWBR_DYNAMICTHRESHOLD;
        dynamic_ = true;
        break;
      case 3:
        reduction_ = TWBR_HALFTONE;
        halftone_ = "Bayer";
        break;
      case 4:
        reduction_ = TWBR_HALFTONE;
        halftone_ = "Halftone";
        break;
      default: break;
    }
  }
  filter_ = ColorFilter(info_.ColorDropOut, options_.color_dropout);
  return std::nullopt;
}

StepResult ConfigRun::MediumAndFeeder() {
  TwStatus status = kTwOk;
  // With only a flatbed there is no feeder to choose, so medium sensing is turned off without
  // asking the source.
  if (info_.Flatbed != 0 && info_.ADF == 0) {
    status = SetBool(s_, CAP_AUTOMATICSENSEMEDIUM, false);
  } else {
    auto values = s_.GetBooleanValues(CAP_FEEDERENABLED);
    if (values.status == kTwBummer) return JLHARDWARE_STATUS_FAIL;
    // A feeder that can't be switched off senses the medium itself; a
    // source that cannot list the feeder's values lists fewer than two.
    bool fixed_feeder = !values.ok() || values.value.size() < 2;
    // A feeder listing both false and true gives two values and turns sensing off; one listing
    // only true turns it on.
    status = SetBool(s_, CAP_AUTOMATICSENSEMEDIUM, fixed_feeder);
  }
  if (auto end = UnlessBummer(status)) return end;
  return UnlessBummer(SetBool(s_, CAP_FEEDERENABLED, info_.ScanHardware == JLSCANHRDW_ADF));
}

StepResult ConfigRun::DynamicThreshold() {
  // The reduction is set before brightness and contrast are read, so the values shifted below are
  // those the source holds in this mode.
  if (auto end = UnlessBummer(SetOne(s_, ICAP_BITDEPTHREDUCTION, TWTY_UINT16, TWBR_DYNAMICTHRESHOLD))) return end;
  auto brightness = s_.GetCapability(ICAP_BRIGHTNESS);
  if (auto end = UnlessMapped(wrap_, brightness.status)) return end;
  auto contrast = s_.GetCapability(ICAP_CONTRAST);
  if (auto end = UnlessMapped(wrap_, contrast.status)) return end;
  // An Intensity of 70 is a delta of 400 on the source's scale; over a current 200 it gives 200 +
  // 800 * 400 / 1000 = 520.
  std::int64_t new_brightness = Shifted(ToInteger(brightness.value.value), SourceScale(info_.Intensity));
  std::int64_t new_contrast = Shifted(ToInteger(contrast.value.value), SourceScale(info_.Contrast));
  if (auto end = UnlessBummer(SetOne(s_, ICAP_BRIGHTNESS, TWTY_FIX32, new_brightness))) return end;
  return UnlessBummer(SetOne(s_, ICAP_CONTRAST, TWTY_FIX32, new_contrast));
}

StepResult ConfigRun::BitonalBlock() {
  // Automatic colour detection may still yield black and white pages, so the bitonal settings are
  // sent for it whatever type was requested.
  bool runs = !Vrs() && (pixel_type_ == TWPT_BW || options_.auto_color_detect != 0);
  if (!runs) {
    // Without this, a black and white request with the Vrs flag would keep dynamic_ from the
    // options, and Run would hold back brightness and contrast.
    dynamic_ = false;
    return std::nullopt;
  }
  // Puts the source in black and white for the settings below; Run sets the final pixel type after
  // this block.
  if (auto end = UnlessMapped(wrap_, SetOne(s_, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW))) return end;
  bool skip_to_filters = false;
  // With no option the source's current reduction decides: a dynamic threshold is kept and
  // shifted, and another one is left alone.
  if (!options_.bit_depth_reduction) {
    auto current = s_.GetCapability(ICAP_BITDEPTHREDUCTION);
    if (current.ok()) {
      if (ToInteger(current.value.value) == TWBR_DYNAMICTHRESHOLD) {
        dynamic_ = true;
      } else {
        skip_to_filters = true;
      }
    }
  }
  if (!skip_to_filters) {
    if (dynamic_) {
      if (auto end = DynamicThreshold()) return end;
    }
    if (reduction_) {
      TwStatus set = SetOne(s_, ICAP_BITDEPTHREDUCTION, TWTY_UINT16, *reduction_);
      if (auto end = UnlessBummer(set)) return end;
      // A refused reduction can get past the check above, so the halftone name is sent only when
      // the source really accepted it.
      if (set == kTwOk && halftone_) {
        if (auto end = UnlessBummer(s_.SetStringCapability(ICAP_HALFTONES, TWTY_STR32, *halftone_))) return end;
      }
    }
  }
  // Without option text the source keeps its own noise filter setting.
  if (options_.has_text) {
    if (auto end = UnlessBummer(SetOne(s_, ICAP_NOISEFILTER, TWTY_INT32, options_.despeckle != 0 ? 1 : 0))) return end;
  }
  if (auto end = UnlessBummer(SetOne(s_, ICAP_FILTER, TWTY_UINT16, filter_))) return end;
  // A fixed threshold is sent only when the dynamic one is not in use. It is rescaled from 0-100
  // to 0-255 with the fraction dropped, so 50 becomes 127.
  if (!dynamic_) {
    std::int64_t threshold = Percent(info_.Threshold) * 255 / 100;
    if (auto end = UnlessBummer(SetOne(s_, ICAP_THRESHOLD, TWTY_FIX32, threshold))) return end;
  }
  return std::nullopt;
}

StepResult ConfigRun::Compression() {
  // The low 16 bits carry the kind and the high 16 the quality: 0x004B0001 is kind 1 at quality
  // 75. Quality is capped at 100, and a zero becomes 80 only with the Vrs flag.
  std::uint32_t compression = static_cast<std::uint32_t>(info_.Compression);
  std::uint32_t kind = compression & 0xFFFF;
  std::uint32_t quality = std::min<std::uint32_t>(compression >> 16, 100);
  if (quality == 0 && Vrs()) quality = 80;
  TW_UINT16 twain_kind = kind == 1 ? TWCP_JPEG : TWCP_NONE;
  if (auto end = UnlessMapped(wrap_, SetOne(s_, ICAP_COMPRESSION, TWTY_UINT16, twain_kind))) return end;
  // Bit 4 of the kind asks for the JPEG flag and quality even though the compression itself was
  // set to none.
  if (kind == 1 || (kind & 4) != 0) {
    // A source without these two still compresses.
    auto tolerated = [](TwStatus status) {
      return status == kTwCapUnsupported || status == kCapSeqError ? kTwOk : status;
    };
    if (auto end = UnlessMapped(wrap_, tolerated(SetBool(s_, CAP_DS_JPEGFLAG, true)))) return end;
    if (auto end = UnlessMapped(wrap_, tolerated(SetOne(s_, ICAP_JPEGQUALITY, TWTY_INT16, quality)))) return end;
  }
  return std::nullopt;
}

StepResult ConfigRun::LongPaper() {
  // Measures to the window's bottom edge from the top of the page, so this must run before Frame
  // subtracts yPos. The product is 64-bit and comes before the division to keep the fraction: 4200
  // lines at 300 dpi is 14 * 65536.
  CFix32Value bottom = CFix32Value::Scaled(std::int64_t{info_.Window.yExtent} * 65536 / info_.Yresolution);
  auto height = s_.GetCapability(ICAP_PHYSICALHEIGHT);
  if (auto end = UnlessMapped(wrap_, height.status)) return end;
  // The comparison is strict: a page exactly as long as the source's physical height is not long
  // paper.
  if (IsGreater(bottom, height.value.value)) {
    if (auto end = UnlessBummer(SetBool(s_, CAP_DS_LONGPAPER, true))) return end;
    if (auto end = UnlessBummer(SetBool(s_, CAP_DS_LONGPAPERLIMIT, false))) return end;
  }
  return std::nullopt;
}

StepResult ConfigRun::MinimumSizes() {
  // WidthBytes is passed as a count of 8-bit pixels, so the byte count itself is rounded to the
  // row alignment.
  auto aligned = AlignedRowBytes(8, info_.WidthBytes);
  if (!aligned) return JLHARDWARE_STATUS_FAIL;
  info_.WidthBytes = *aligned;
  auto width = s_.GetCapability(ICAP_MINIMUMWIDTH);
  if (width.ok()) {
    auto m = MinimumPixels(width.value.value, info_.Xresolution);
    // Widens to the right only. A window from 100 to 400 with a minimum of 750 pixels gets a right
    // edge of 850 and a WidthPixels of 750.
    if (m && std::int64_t{info_.Window.xExtent} - info_.Window.xPos < *m) {
      auto bytes = AlignedRowBytes(info_.PixelBits, *m);
      std::int64_t right = info_.Window.xPos + *m;
      // Edge, pixels and row bytes change together or not at all, so an overflow can't leave them
      // disagreeing.
      if (bytes && right <= std::numeric_limits<std::int32_t>::max()) {
        info_.Window.xExtent = static_cast<std::int32_t>(right);
        info_.WidthPixels = static_cast<std::int32_t>(*m);
        info_.WidthBytes = *bytes;
      }
    }
  }
  auto height = s_.GetCapability(ICAP_MINIMUMHEIGHT);
  if (height.ok()) {
    auto m = MinimumPixels(height.value.value, info_.Yresolution);
    // Height grows the same way, downwards from yPos; a row's size doesn't depend on it, so only
    // the edge and Lines change.
    if (m && std::int64_t{info_.Window.yExtent} - info_.Window.yPos < *m) {
      std::int64_t bottom = info_.Window.yPos + *m;
      if (bottom <= std::numeric_limits<std::int32_t>::max()) {
        info_.Window.yExtent = static_cast<std::int32_t>(bottom);
        info_.Lines = static_cast<std::int32_t>(*m);
      }
    }
  }
  return std::nullopt;
}

StepResult ConfigRun::Frame() {
  _JLSCANWINDOW& w = info_.Window;
  // The extents are edges until here and sizes afterwards: (100,50)-(850,1100) becomes
  // (0,0)-(750,1050). The subtraction must come before the positions are zeroed, and the caller
  // sees the moved window.
  w.yExtent -= w.yPos;
  w.xExtent -= w.xPos;
  w.xPos = w.yPos = 0;
  // Pixels become 16.16 inches: 750 at 300 dpi is 163840, or 2.5. Run has already refused
  // resolutions of zero or less.
  CFix32Value right = CFix32Value::Scaled(std::int64_t{w.xExtent} * 65536 / info_.Xresolution);
  CFix32Value bottom = CFix32Value::Scaled(std::int64_t{w.yExtent} * 65536 / info_.Yresolution);
  CFix32Value zero = CFix32Value::Scaled(0);
  if (auto end = UnlessBummer(s_.SetImageLayout(zero, zero, right, bottom, 1, 1, 1))) return end;
  return UnlessBummer(SetBool(s_, CAP_DS_MIRROR, info_.Mirror != 0));
}

StepResult ConfigRun::DoubleFeedAndEndorser() {
  // Either of the two bits turns detection on. ScanDirection then picks the response, with nonzero
  // meaning stop and wait.
  if ((info_.AutoBack & 0x300) != 0) {
    if (auto end = UnlessBummer(SetOne(s_, CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, TWDF_ULTRASONIC))) return end;
    TW_UINT16 response = info_.ScanDirection != 0 ? TWDP_STOPANDWAIT : TWDP_STOP;
    if (auto end = UnlessBummer(SetOne(s_, CAP_DOUBLEFEEDDETECTIONRESPONSE, TWTY_UINT16, response))) return end;
  } else {
    TwStatus off = s_.SetCapability(CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, TWON_ARRAY, true, CFix32Value::Integer(0));
    if (auto end = UnlessBummer(off)) return end;
  }
  if (info_.Endorser != 0) {
    bool feeder = info_.ScanHardware == JLSCANHRDW_ADF || info_.ScanHardware == JLSCANHRDW_SHEETFED;
    // With an endorser, automatic feeding is turned off for feeder hardware and on for other
    // hardware; without one, neither capability is touched.
    if (auto end = UnlessBummer(SetBool(s_, CAP_AUTOFEED, !feeder))) return end;
    if (auto end = UnlessBummer(SetOne(s_, CAP_DS_ENDORSER, TWTY_UINT16, info_.Endorser))) return end;
  }
  return std::nullopt;
}

StepResult ConfigRun::ImageOptions() {
  struct Set {
    TW_UINT16 cap;
    TW_UINT16 type;
    std::int64_t value;
  };
  // Sent in this order. Length detection is also on with the Vrs flag, even without cropping. The
  // filter is here as well because BitonalBlock, which sends it too, is skipped for plain grey and
  // colour scans.
  const std::array<Set, 7> sets{{
      {ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, options_.auto_crop != 0},
      {ICAP_AUTOMATICLENGTHDETECTION, TWTY_BOOL, options_.auto_crop != 0 || Vrs()},
      {ICAP_AUTOMATICDESKEW, TWTY_BOOL, options_.auto_deskew != 0},
      {ICAP_AUTOMATICCOLORENABLED, TWTY_BOOL, options_.auto_color_detect != 0},
      {ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, options_.blank_page_removal != 0 ? TWBP_AUTO : TWBP_DISABLE},
      {CAP_DS_EDGECLEANUP, TWTY_INT32, options_.edge_cleanup != 0 ? 1 : 0},
      {ICAP_FILTER, TWTY_UINT16, filter_},
  }};
  for (const Set& set : sets) {
    if (auto end = UnlessBummer(SetOne(s_, set.cap, set.type, set.value))) return end;
  }
  int rotation = options_.rotate_image;
  TwStatus rotated = kTwOk;
  // Numbers 1 to 3 are quarter turns, so 3 sends 270; 4 leaves the turning to the source, and
  // others reset it to 0.
  switch (rotation) {
    case 1:
    case 2:
    case 3: rotated = SetOne(s_, ICAP_ROTATION, TWTY_FIX32, rotation * 90); break;
    case 4: rotated = SetBool(s_, ICAP_AUTOMATICROTATE, true); break;
    default: rotated = SetOne(s_, ICAP_ROTATION, TWTY_FIX32, 0); break;
  }
  if (auto end = UnlessBummer(rotated)) return end;
  // A negative flip_back_side means no request, and automatic rotation leaves the setting alone.
  if (rotation != 4 && options_.flip_back_side >= 0) {
    if (auto end = UnlessBummer(SetBool(s_, CAP_DS_FLIPBACKSIDE, options_.flip_back_side != 0))) return end;
  }
  return std::nullopt;
}

StepResult ConfigRun::ToneResponse() {
  if (!Vrs()) return std::nullopt;
  if (auto end = UnlessBummer(SetOne(s_, ICAP_OVERSCAN, TWTY_UINT16, (info_.AutoBack & 0x800) != 0 ? 1 : 0))) {
    return end;
  }
  // Channel 0 is grey and 1 to 3 are red, green and blue. Intensity and Contrast are worked into
  // the table here, which is why Run sends the source neutral values with the Vrs flag.
  auto channel = [&](int number) {
    std::array<std::uint8_t, 256> table{};
    wrap_.BuildGammaTable(number, info_, table, 256);
    TuneGammaForVRS(info_.Intensity, info_.Contrast, table);
    return table;
  };
  std::array<TW_ELEMENT8, 256> elements{};
  // Goes by the requested type, so a black and white request sends no curve even when colour
  // detection has put the source on RGB.
  if (pixel_type_ == TWPT_GRAY) {
    auto grey = channel(0);
    for (int i = 0; i < 256; ++i) elements[i] = {static_cast<TW_UINT8>(i), grey[i], grey[i], grey[i]};
    return UnlessBummer(s_.SetGrayResponse(elements));
  }
  if (pixel_type_ == TWPT_RGB) {
    auto red = channel(1);
    auto green = channel(2);
    auto blue = channel(3);
    for (int i = 0; i < 256; ++i) elements[i] = {static_cast<TW_UINT8>(i), red[i], green[i], blue[i]};
    return UnlessBummer(s_.SetRGBResponse(elements));
  }
  return std::nullopt;
}

_JLSTATUS ConfigRun::Run() {
  // The window and resolutions are divided and sized by: refuse what can't
  // describe a page before anything is sent.
  const _JLSCANWINDOW& w = info_.Window;
  // The extents are right and bottom edges here, so an empty or reversed window is refused. A
  // WidthBytes of zero is accepted.
  if (info_.Xresolution <= 0 || info_.Yresolution <= 0 || w.xPos < 0 || w.yPos < 0 || w.xExtent <= w.xPos ||
      w.yExtent <= w.yPos || info_.WidthBytes < 0 || info_.PixelBits <= 0) {
    wrap_._LogFmtError("Config: window (%d,%d)-(%d,%d) at %dx%d dpi, %d bits, %d bytes a row describes no page", w.xPos,
                       w.yPos, w.xExtent, w.yExtent, info_.Xresolution, info_.Yresolution, info_.PixelBits,
                       info_.WidthBytes);
    return JLHARDWARE_STATUS_FAIL;
  }
  if (auto end = ReadOptions()) return *end;
  if (auto end = UnlessMapped(wrap_, SetBool(s_, CAP_INDICATORS, false))) return *end;
  if (auto end = UnlessMapped(wrap_, SetOne(s_, ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY))) return *end;
  if (auto end = MediumAndFeeder()) return *end;
  // In TWAIN a count of -1 means as many pages as there are.
  if (auto end = UnlessMapped(wrap_, SetOne(s_, CAP_XFERCOUNT, TWTY_INT16, -1))) return *end;
  bool feeder = info_.ScanHardware == JLSCANHRDW_ADF || info_.ScanHardware == JLSCANHRDW_SHEETFED;
  // Duplex is sent only where ADF or Sheetfed is above 1. Hardware without a feeder has the
  // caller's Duplex cleared.
  if (feeder && (info_.ADF > 1 || info_.Sheetfed > 1)) {
    if (auto end = UnlessMapped(wrap_, SetBool(s_, CAP_DUPLEXENABLED, info_.Duplex != 0))) return *end;
  } else if (!feeder) {
    info_.Duplex = 0;
  }
  if (auto end = BitonalBlock()) return *end;
  TW_UINT16 final_type = options_.auto_color_detect != 0 ? TWPT_RGB : pixel_type_;
  if (auto end = UnlessMapped(wrap_, SetOne(s_, ICAP_PIXELTYPE, TWTY_UINT16, final_type))) return *end;
  if (auto end = Compression()) return *end;
  if (auto end = UnlessMapped(wrap_, SetOne(s_, ICAP_XRESOLUTION, TWTY_FIX32, info_.Xresolution))) return *end;
  brightness_input_ = info_.Intensity;
  contrast_input_ = info_.Contrast;
  if (Vrs()) {
    // 50 maps to 0 on the source's scale, so the tone isn't applied a second time on top of the
    // gamma tables.
    brightness_input_ = contrast_input_ = 50;
    if (auto end = UnlessBummer(SetOne(s_, CAP_DS_TONEMODE, TWTY_UINT16, 2))) return *end;
    if (auto end = UnlessBummer(SetBool(s_, CAP_DS_TONEFLAG, true))) return *end;
  }
  if (auto end = LongPaper()) return *end;
  if (auto end = MinimumSizes()) return *end;
  if (auto end = Frame()) return *end;
  if (auto end = DoubleFeedAndEndorser()) return *end;
  if (auto end = ImageOptions()) return *end;
  // DynamicThreshold has already written shifted values, which the plain scale would overwrite.
  // They are kept only when the scan is purely black and white.
  bool keeps_threshold_tone = dynamic_ && pixel_type_ == TWPT_BW && options_.auto_color_detect == 0;
  if (!keeps_threshold_tone) {
    if (auto end = UnlessBummer(SetOne(s_, ICAP_BRIGHTNESS, TWTY_FIX32, SourceScale(brightness_input_)))) return *end;
    if (auto end = UnlessBummer(SetOne(s_, ICAP_CONTRAST, TWTY_FIX32, SourceScale(contrast_input_)))) return *end;
  }
  if (auto end = ToneResponse()) return *end;
  if (SetBool(s_, CAP_FEEDERENABLED, info_.ScanHardware == JLSCANHRDW_ADF) == kTwBummer) {
    return JLHARDWARE_STATUS_FAIL;
  }
  return JLHARDWARE_STATUS_OK;
}

_JLSTATUS CTWAINwrap::Config(_JLSCANINFO& info) {
  auto session = Session();
  if (!session) return JLHARDWARE_STATUS_FAIL;
  // The local session pointer keeps the session alive for the run, which holds just a reference to
  // it.
  return ConfigRun(*this, *session, info).Run();
}
