// This model's default scan description: a duplex-capable sheet feeder,
// 600 dpi optics, black-and-white letter at 300 dpi.
#include "buttonhw/records/jl_scan_records.h"

// Fills one record and returns it by value, so a caller may change its copy freely. The record
// starts zeroed, and a field not set here, such as Flatbed, Duplex or Value, stays 0.
_JLSCANINFO default_scan_info() {
  _JLSCANINFO info{};
  info.Sheetfed = 2;
  info.OpticalXResolution = 600;
  info.OpticalYResolution = 600;
  info.MaxBitDepthPerPixel = 16;
  info.BedWidth = 8500;
  info.BedHeight = 14000;
  info.ADFBedWidth = 8500;
  info.ADFBedHeight = 32000;
  info.ADFMaxPages = 50;
  info.SupportedDataTypes = JLSCANMODE_BITONAL | JLSCANMODE_GREY | JLSCANMODE_COLOR | JLSCANMODE_BLACK_BG |
                            JLSCANMODE_SUPPORT_DSDATA | JLSCANMODE_SUPPORT_OVERSCAN |
                            JLSCANMODE_SUPPORT_MULTISCANNER | JLSCANMODE_SUPPORT_MRV_TWAIN |
                            JLSCANMODE_SUPPORT_MRV_MANUALFEED | JLSCANMODE_SUPPORT_MRV_ADF_PRGSVIEW;
  // Letter width, 8.5 inches at the 300 dpi set below; Lines is likewise 11 inches at 300 dpi.
  info.WidthPixels = 2550;
  info.WidthBytes = 213;  // not derived from the rest; Config recomputes it
  info.Lines = 3300;
  info.DataType = JLSCANMODE_BITONAL;
  info.PixelBits = 1;
  info.Intensity = 50;
  info.Contrast = 50;
  info.Threshold = 50;
  info.Xresolution = 300;
  info.Yresolution = 300;
  info.RedGamma = 185;
  info.GreenGamma = 185;
  info.BlueGamma = 185;
  // Left, top, right, bottom. With the origin at 0 the edges equal WidthPixels and Lines, so
  // change them together.
  info.Window = {0, 0, 2550, 3300};
  info.ScanHardware = JLSCANHRDW_SHEETFED;
  info.RawPixelOrder = 1;
  info.bNeedDataAlignment = 1;
  info.MaxBufferSize = 64000;
  return info;
}
