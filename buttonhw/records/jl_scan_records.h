// The scan description records the button application and the hardware
// interface exchange with every command: 4-byte little-endian fields at
// fixed offsets, laid out exactly as the type library declares them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buttonhw/records/jl_scan_codes.h"

struct _JLSCANWINDOW {
  std::int32_t xPos;
  std::int32_t yPos;
  std::int32_t xExtent;  // right edge, not a width
  std::int32_t yExtent;  // bottom edge, not a height
};

struct _JLCLRPRCSS {
  std::int32_t Saturation;
  std::int32_t Sharpen;
  std::int32_t Hue;
  std::int32_t RedGamma;
  std::int32_t GreenGamma;
  std::int32_t BlueGamma;
  std::int32_t GreyGamma;
};

struct _JLSCANINFO {
  std::int32_t Flatbed;
  std::int32_t Sheetfed;
  std::int32_t ADF;
  std::int32_t TPA;
  std::int32_t Endorser;
  std::int32_t OpticalXResolution;
  std::int32_t OpticalYResolution;
  std::int32_t MaxBitDepthPerPixel;
  std::int32_t BedWidth;
  std::int32_t BedHeight;
  std::int32_t ADFBedWidth;
  std::int32_t ADFBedHeight;
  std::int32_t ADFMaxPages;
  std::int32_t SupportedCompressionType;
  std::uint32_t SupportedDataTypes;  // _JLSCANMODE bits
  std::int32_t WidthPixels;
  std::int32_t WidthBytes;
  std::int32_t Lines;
  _JLSCANMODE DataType;
  std::int32_t PixelBits;
  std::int32_t Intensity;
  std::int32_t Contrast;
  std::int32_t Threshold;
  std::int32_t Xresolution;
  std::int32_t Yresolution;
  std::int32_t RedGamma;
  std::int32_t GreenGamma;
  std::int32_t BlueGamma;
  _JLSCANWINDOW Window;
  _JLCLRPRCSS ToneMapParams;
  _JLSCANHRDW ScanHardware;
  std::int32_t Duplex;
  std::int32_t ColorDropOut;
  std::int32_t Negative;
  // In the custom-data mode the 32-bit value of a global memory handle
  // (handles always fit in 32 bits here).
  std::int32_t Mirror;
  std::int32_t AutoBack;
  std::int32_t ScanDirection;
  std::int32_t Demoire;
  std::int32_t ToneMap;
  std::int32_t Compression;
  std::int32_t RawDataFormat;
  std::int32_t RawPixelOrder;
  std::int32_t bNeedDataAlignment;
  std::int32_t DelayBetweenRead;
  std::int32_t MaxBufferSize;
  // A command's argument or answer; where a command carries text or a
  // record, a token for a buffer the caller registered (scan_info_buffers.h),
  // never a raw address: an address does not fit in 32 bits on this machine.
  std::int32_t Value;
  std::int32_t LinesScanned;
  std::int32_t PagesScanned;
  std::int32_t ActiveSide;
};

static_assert(sizeof(_JLSCANWINDOW) == 16);
static_assert(sizeof(_JLCLRPRCSS) == 28);
static_assert(sizeof(_JLSCANMODE) == 4 && sizeof(_JLSCANHRDW) == 4);
static_assert(sizeof(_JLSCANINFO) == 232);
static_assert(offsetof(_JLSCANINFO, Sheetfed) == 4);
static_assert(offsetof(_JLSCANINFO, ADF) == 8);
static_assert(offsetof(_JLSCANINFO, TPA) == 12);
static_assert(offsetof(_JLSCANINFO, Endorser) == 16);
static_assert(offsetof(_JLSCANINFO, OpticalXResolution) == 20);
static_assert(offsetof(_JLSCANINFO, OpticalYResolution) == 24);
static_assert(offsetof(_JLSCANINFO, MaxBitDepthPerPixel) == 28);
static_assert(offsetof(_JLSCANINFO, BedWidth) == 32);
static_assert(offsetof(_JLSCANINFO, BedHeight) == 36);
static_assert(offsetof(_JLSCANINFO, ADFBedWidth) == 40);
static_assert(offsetof(_JLSCANINFO, ADFBedHeight) == 44);
static_assert(offsetof(_JLSCANINFO, ADFMaxPages) == 48);
static_assert(offsetof(_JLSCANINFO, SupportedCompressionType) == 52);
static_assert(offsetof(_JLSCANINFO, SupportedDataTypes) == 56);
static_assert(offsetof(_JLSCANINFO, WidthPixels) == 60);
static_assert(offsetof(_JLSCANINFO, WidthBytes) == 64);
static_assert(offsetof(_JLSCANINFO, Lines) == 68);
static_assert(offsetof(_JLSCANINFO, DataType) == 72);
static_assert(offsetof(_JLSCANINFO, PixelBits) == 76);
static_assert(offsetof(_JLSCANINFO, Intensity) == 80);
static_assert(offsetof(_JLSCANINFO, Contrast) == 84);
static_assert(offsetof(_JLSCANINFO, Threshold) == 88);
static_assert(offsetof(_JLSCANINFO, Xresolution) == 92);
static_assert(offsetof(_JLSCANINFO, Yresolution) == 96);
static_assert(offsetof(_JLSCANINFO, RedGamma) == 100);
static_assert(offsetof(_JLSCANINFO, GreenGamma) == 104);
static_assert(offsetof(_JLSCANINFO, BlueGamma) == 108);
static_assert(offsetof(_JLSCANINFO, Window) == 112);
static_assert(offsetof(_JLSCANINFO, ToneMapParams) == 128);
static_assert(offsetof(_JLSCANINFO, ScanHardware) == 156);
static_assert(offsetof(_JLSCANINFO, Duplex) == 160);
static_assert(offsetof(_JLSCANINFO, ColorDropOut) == 164);
static_assert(offsetof(_JLSCANINFO, Negative) == 168);
static_assert(offsetof(_JLSCANINFO, Mirror) == 172);
static_assert(offsetof(_JLSCANINFO, AutoBack) == 176);
static_assert(offsetof(_JLSCANINFO, ScanDirection) == 180);
static_assert(offsetof(_JLSCANINFO, Demoire) == 184);
static_assert(offsetof(_JLSCANINFO, ToneMap) == 188);
static_assert(offsetof(_JLSCANINFO, Compression) == 192);
static_assert(offsetof(_JLSCANINFO, RawDataFormat) == 196);
static_assert(offsetof(_JLSCANINFO, RawPixelOrder) == 200);
static_assert(offsetof(_JLSCANINFO, bNeedDataAlignment) == 204);
static_assert(offsetof(_JLSCANINFO, DelayBetweenRead) == 208);
static_assert(offsetof(_JLSCANINFO, MaxBufferSize) == 212);
static_assert(offsetof(_JLSCANINFO, Value) == 216);
static_assert(offsetof(_JLSCANINFO, LinesScanned) == 220);
static_assert(offsetof(_JLSCANINFO, PagesScanned) == 224);
static_assert(offsetof(_JLSCANINFO, ActiveSide) == 228);

// This model's default scan description.
_JLSCANINFO default_scan_info();
