// The TWAIN interface between an application and a data source: constants,
// records and entry points, written from the published TWAIN 2 standard.
// Shared by the package and the test data source; both sides are built
// together, so pointer-carrying records use this machine's pointer size and
// every record's size is whatever sizeof says (TW_ENTRYPOINT.Size included).
// Values 0x8000 and above are a data source's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace twain {

using TW_INT8 = std::int8_t;
using TW_INT16 = std::int16_t;
using TW_INT32 = std::int32_t;
using TW_UINT8 = std::uint8_t;
using TW_UINT16 = std::uint16_t;
using TW_UINT32 = std::uint32_t;
using TW_BOOL = std::uint16_t;
using TW_HANDLE = void*;
using TW_MEMREF = void*;

// TW_BOOL is a 16-bit integer, so a flag in a record takes two bytes. Declaring such a field as a
// C++ bool could move the fields after it.
inline constexpr TW_BOOL kTrue = 1;
inline constexpr TW_BOOL kFalse = 0;

// Return codes.
inline constexpr TW_UINT16 TWRC_SUCCESS = 0;
// Says only that the operation failed; the reason is a condition code, fetched separately through
// DAT_STATUS.
inline constexpr TW_UINT16 TWRC_FAILURE = 1;
inline constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
inline constexpr TW_UINT16 TWRC_CANCEL = 3;
// Answers to MSG_PROCESSEVENT: with TWRC_DSEVENT the source has handled the event, with
// TWRC_NOTDSEVENT the application must dispatch it itself.
inline constexpr TW_UINT16 TWRC_DSEVENT = 4;
inline constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
// Also a success: the block that comes with it holds the last data of the image. MSG_ENDXFER must
// still follow before the next image.
inline constexpr TW_UINT16 TWRC_XFERDONE = 6;

// Condition codes.
inline constexpr TW_UINT16 TWCC_SUCCESS = 0;
inline constexpr TW_UINT16 TWCC_BUMMER = 1;
inline constexpr TW_UINT16 TWCC_LOWMEMORY = 2;
inline constexpr TW_UINT16 TWCC_NODS = 3;
inline constexpr TW_UINT16 TWCC_MAXCONNECTIONS = 4;
inline constexpr TW_UINT16 TWCC_OPERATIONERROR = 5;
inline constexpr TW_UINT16 TWCC_BADCAP = 6;
inline constexpr TW_UINT16 TWCC_BADPROTOCOL = 9;
inline constexpr TW_UINT16 TWCC_BADVALUE = 10;
// The operation is valid but was sent in the wrong state of the session.
inline constexpr TW_UINT16 TWCC_SEQERROR = 11;
inline constexpr TW_UINT16 TWCC_BADDEST = 12;
inline constexpr TW_UINT16 TWCC_CAPUNSUPPORTED = 13;
inline constexpr TW_UINT16 TWCC_CAPBADOPERATION = 14;
inline constexpr TW_UINT16 TWCC_CAPSEQERROR = 15;
inline constexpr TW_UINT16 TWCC_DENIED = 16;
inline constexpr TW_UINT16 TWCC_PAPERJAM = 20;
inline constexpr TW_UINT16 TWCC_PAPERDOUBLEFEED = 21;
inline constexpr TW_UINT16 TWCC_CHECKDEVICEONLINE = 23;
inline constexpr TW_UINT16 TWCC_INTERLOCK = 24;
inline constexpr TW_UINT16 TWCC_NOMEDIA = 29;

// Data groups and identity flags.
inline constexpr TW_UINT32 DG_CONTROL = 0x0001;
inline constexpr TW_UINT32 DG_IMAGE = 0x0002;
// The DF flags share TW_IDENTITY.SupportedGroups with the DG groups, so they sit in high bits and
// are combined with them by OR.
inline constexpr TW_UINT32 DF_DSM2 = 0x10000000;
inline constexpr TW_UINT32 DF_APP2 = 0x20000000;
inline constexpr TW_UINT32 DF_DS2 = 0x40000000;

// Data argument types.
inline constexpr TW_UINT16 DAT_NULL = 0x0000;
inline constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;
inline constexpr TW_UINT16 DAT_EVENT = 0x0002;
inline constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
inline constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
inline constexpr TW_UINT16 DAT_SETUPMEMXFER = 0x0006;
inline constexpr TW_UINT16 DAT_STATUS = 0x0008;
inline constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
inline constexpr TW_UINT16 DAT_CUSTOMDSDATA = 0x000C;
inline constexpr TW_UINT16 DAT_CALLBACK = 0x0010;
inline constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
inline constexpr TW_UINT16 DAT_IMAGELAYOUT = 0x0102;
inline constexpr TW_UINT16 DAT_IMAGEMEMXFER = 0x0103;
inline constexpr TW_UINT16 DAT_GRAYRESPONSE = 0x0107;
inline constexpr TW_UINT16 DAT_RGBRESPONSE = 0x0108;
inline constexpr TW_UINT16 DAT_ENTRYPOINT = 0x0403;

// Messages.
inline constexpr TW_UINT16 MSG_NULL = 0x0000;
inline constexpr TW_UINT16 MSG_GET = 0x0001;
inline constexpr TW_UINT16 MSG_GETCURRENT = 0x0002;
inline constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
inline constexpr TW_UINT16 MSG_SET = 0x0006;
// The effect depends on the data argument: on DAT_PENDINGXFERS it discards the pages still
// waiting, on a capability it restores the default.
inline constexpr TW_UINT16 MSG_RESET = 0x0007;
// This message and MSG_CLOSEDSREQ travel the other way, from the source to the application.
inline constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
inline constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
inline constexpr TW_UINT16 MSG_CLOSEDSOK = 0x0103;
inline constexpr TW_UINT16 MSG_OPENDS = 0x0401;
inline constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
inline constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
inline constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
inline constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
// Sent after each image, finished or abandoned. The answer's Count tells whether another transfer
// follows.
inline constexpr TW_UINT16 MSG_ENDXFER = 0x0701;
inline constexpr TW_UINT16 MSG_INVOKE_CALLBACK = 0x0903;

// Container kinds.
inline constexpr TW_UINT16 TWON_ARRAY = 3;
inline constexpr TW_UINT16 TWON_ENUMERATION = 4;
inline constexpr TW_UINT16 TWON_ONEVALUE = 5;
inline constexpr TW_UINT16 TWON_RANGE = 6;
// Put in ConType when asking for a capability, to leave the choice of container to the source.
inline constexpr TW_UINT16 TWON_DONTCARE16 = 0xFFFF;

// Item types; the numeric types come first, up to TWTY_FIX32.
inline constexpr TW_UINT16 TWTY_INT8 = 0;
inline constexpr TW_UINT16 TWTY_INT16 = 1;
inline constexpr TW_UINT16 TWTY_INT32 = 2;
inline constexpr TW_UINT16 TWTY_UINT8 = 3;
inline constexpr TW_UINT16 TWTY_UINT16 = 4;
inline constexpr TW_UINT16 TWTY_UINT32 = 5;
inline constexpr TW_UINT16 TWTY_BOOL = 6;
inline constexpr TW_UINT16 TWTY_FIX32 = 7;
inline constexpr TW_UINT16 TWTY_FRAME = 8;
// The number is the text length, not the storage: a TW_STR32 occupies 34 bytes.
inline constexpr TW_UINT16 TWTY_STR32 = 9;
inline constexpr TW_UINT16 TWTY_STR64 = 10;
inline constexpr TW_UINT16 TWTY_STR128 = 11;
inline constexpr TW_UINT16 TWTY_STR255 = 12;

// Capabilities.
inline constexpr TW_UINT16 CAP_XFERCOUNT = 0x0001;
inline constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100;
inline constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;
// Resolutions, physical sizes and frames are expressed in this unit, so a change of unit changes
// what their numbers mean.
inline constexpr TW_UINT16 ICAP_UNITS = 0x0102;
inline constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;
inline constexpr TW_UINT16 CAP_FEEDERENABLED = 0x1002;
inline constexpr TW_UINT16 CAP_FEEDERLOADED = 0x1003;
inline constexpr TW_UINT16 CAP_AUTOFEED = 0x1007;
inline constexpr TW_UINT16 CAP_INDICATORS = 0x100B;
inline constexpr TW_UINT16 CAP_DUPLEXENABLED = 0x1013;
inline constexpr TW_UINT16 CAP_CAMERAENABLED = 0x1036;
inline constexpr TW_UINT16 CAP_AUTOMATICSENSEMEDIUM = 0x103B;
inline constexpr TW_UINT16 CAP_DOUBLEFEEDDETECTION = 0x103F;
inline constexpr TW_UINT16 CAP_DOUBLEFEEDDETECTIONRESPONSE = 0x1042;
inline constexpr TW_UINT16 ICAP_BRIGHTNESS = 0x1101;
inline constexpr TW_UINT16 ICAP_CONTRAST = 0x1103;
inline constexpr TW_UINT16 ICAP_FILTER = 0x1106;
inline constexpr TW_UINT16 ICAP_HALFTONES = 0x1109;
inline constexpr TW_UINT16 ICAP_PHYSICALWIDTH = 0x1111;
inline constexpr TW_UINT16 ICAP_PHYSICALHEIGHT = 0x1112;
inline constexpr TW_UINT16 ICAP_XNATIVERESOLUTION = 0x1116;
inline constexpr TW_UINT16 ICAP_YNATIVERESOLUTION = 0x1117;
inline constexpr TW_UINT16 ICAP_XRESOLUTION = 0x1118;
inline constexpr TW_UINT16 ICAP_YRESOLUTION = 0x1119;
inline constexpr TW_UINT16 ICAP_ROTATION = 0x1121;
inline constexpr TW_UINT16 ICAP_THRESHOLD = 0x1123;
// Takes a TWBR value. ICAP_THRESHOLD matters when that value is TWBR_THRESHOLD.
inline constexpr TW_UINT16 ICAP_BITDEPTHREDUCTION = 0x112C;
inline constexpr TW_UINT16 ICAP_MINIMUMHEIGHT = 0x1130;
inline constexpr TW_UINT16 ICAP_MINIMUMWIDTH = 0x1131;
// Takes TWBP_AUTO, TWBP_DISABLE or a size in bytes below which a page counts as blank, hence the
// signed type of those constants.
inline constexpr TW_UINT16 ICAP_AUTODISCARDBLANKPAGES = 0x1134;
inline constexpr TW_UINT16 ICAP_NOISEFILTER = 0x1148;
inline constexpr TW_UINT16 ICAP_OVERSCAN = 0x1149;
inline constexpr TW_UINT16 ICAP_AUTOMATICBORDERDETECTION = 0x1150;
inline constexpr TW_UINT16 ICAP_AUTOMATICDESKEW = 0x1151;
inline constexpr TW_UINT16 ICAP_AUTOMATICROTATE = 0x1152;
inline constexpr TW_UINT16 ICAP_JPEGQUALITY = 0x1153;
inline constexpr TW_UINT16 ICAP_AUTOMATICLENGTHDETECTION = 0x1158;
inline constexpr TW_UINT16 ICAP_AUTOMATICCOLORENABLED = 0x1159;

// Capability values.
inline constexpr TW_UINT16 TWPT_BW = 0;
inline constexpr TW_UINT16 TWPT_GRAY = 1;
inline constexpr TW_UINT16 TWPT_RGB = 2;
inline constexpr TW_UINT16 TWSX_NATIVE = 0;
inline constexpr TW_UINT16 TWSX_MEMORY = 2;
inline constexpr TW_UINT16 TWUN_INCHES = 0;
inline constexpr TW_UINT16 TWUN_CENTIMETERS = 1;
inline constexpr TW_UINT16 TWUN_PICAS = 2;
inline constexpr TW_UINT16 TWUN_POINTS = 3;
inline constexpr TW_UINT16 TWUN_TWIPS = 4;
inline constexpr TW_UINT16 TWUN_PIXELS = 5;
inline constexpr TW_UINT16 TWUN_MILLIMETERS = 6;
inline constexpr TW_UINT16 TWBR_THRESHOLD = 0;
inline constexpr TW_UINT16 TWBR_HALFTONE = 1;
inline constexpr TW_UINT16 TWBR_DIFFUSION = 3;
inline constexpr TW_UINT16 TWBR_DYNAMICTHRESHOLD = 4;
inline constexpr TW_UINT16 TWFT_RED = 0;
inline constexpr TW_UINT16 TWFT_GREEN = 1;
inline constexpr TW_UINT16 TWFT_BLUE = 2;
inline constexpr TW_UINT16 TWFT_NONE = 3;
// Decides the shape of a memory transfer: uncompressed data comes in whole rows, while compressed
// data is a byte stream that may be cut anywhere.
inline constexpr TW_UINT16 TWCP_NONE = 0;
inline constexpr TW_UINT16 TWCP_JPEG = 6;
inline constexpr TW_INT32 TWBP_AUTO = -1;
inline constexpr TW_INT32 TWBP_DISABLE = -2;
inline constexpr TW_UINT16 TWDF_ULTRASONIC = 0;
inline constexpr TW_UINT16 TWDP_STOP = 0;
inline constexpr TW_UINT16 TWDP_STOPANDWAIT = 1;
inline constexpr TW_UINT16 TWCS_TOP = 1;
inline constexpr TW_UINT16 TWCS_BOTTOM = 2;
// Chocolate means that a pixel value of 0 is black; vanilla means that 0 is white.
inline constexpr TW_UINT16 TWPF_CHOCOLATE = 0;
inline constexpr TW_UINT16 TWPF_VANILLA = 1;
// The flags combine: 0x0009 says that the application owns the buffer and that TheMem is a plain
// pointer, not a handle.
inline constexpr TW_UINT32 TWMF_APPOWNS = 0x0001;
inline constexpr TW_UINT32 TWMF_POINTER = 0x0008;

// Country and language of an identity.
inline constexpr TW_UINT16 TWLG_ENGLISH_USA = 13;
inline constexpr TW_UINT16 TWCY_USA = 1;

// Extended image information ids.
inline constexpr TW_UINT16 TWEI_PATCHCODE = 0x1212;
inline constexpr TW_UINT16 TWEI_DOCUMENTNUMBER = 0x123A;
inline constexpr TW_UINT16 TWEI_PAGENUMBER = 0x123B;
inline constexpr TW_UINT16 TWEI_FRAMENUMBER = 0x123D;
inline constexpr TW_UINT16 TWEI_PIXELFLAVOR = 0x123F;
inline constexpr TW_UINT16 TWEI_PAGESIDE = 0x1245;
inline constexpr TW_UINT16 TWEI_PAPERCOUNT = 0x1249;

// Records are packed on 2-byte boundaries, as the standard lays them out.
#pragma pack(push, 2)

struct TW_FIX32 {
  // The value is Whole + Frac / 65536, with Frac always added: -1.5 is Whole -2 and Frac 32768,
  // not Whole -1.
  TW_INT16 Whole;
  TW_UINT16 Frac;
};

using TW_STR32 = char[34];

// Four edges, not a position and a size: the width is Right minus Left.
struct TW_FRAME {
  TW_FIX32 Left, Top, Right, Bottom;
};

struct TW_VERSION {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
};

// The 2-byte packing matters here: SupportedGroups follows 4 + 42 + 2 + 2 bytes, at offset 50,
// where natural alignment would move it to 52 and shift the three names after it.
struct TW_IDENTITY {
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
};

struct TW_CAPABILITY {
  TW_UINT16 Cap;
  TW_UINT16 ConType;
  // A handle, not a pointer: it has to be locked before the container can be read at the offsets
  // given further down, and unlocked afterwards.
  TW_HANDLE hContainer;
};

struct TW_USERINTERFACE {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;
};

struct TW_STATUS {
  TW_UINT16 ConditionCode;
  TW_UINT16 Data;
};

struct TW_PENDINGXFERS {
  // 0 means no more images. 0xFFFF means that more may follow but the source does not know how
  // many.
  TW_UINT16 Count;
  TW_UINT32 EOJ;  // the source's end-of-job value
};

struct TW_EVENT {
  TW_MEMREF pEvent;
  // Filled in by the source while it processes the event; MSG_NULL when it has nothing to tell.
  TW_UINT16 TWMessage;
};

struct TW_CALLBACK {
  TW_MEMREF CallBackProc;
  // Stays 32 bits in a 64-bit build, so it cannot carry a pointer there.
  TW_UINT32 RefCon;
  TW_INT16 Message;
};

struct TW_CUSTOMDSDATA {
  TW_UINT32 InfoLength;
  TW_HANDLE hData;
};

struct TW_IMAGEINFO {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_INT32 ImageWidth;
  // -1 when the source does not know the length before the page has been scanned; the test source
  // does this for length_unknown. Do not size a buffer from it unchecked.
  TW_INT32 ImageLength;
  TW_INT16 SamplesPerPixel;
  // One entry per sample, so the first SamplesPerPixel entries count.
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;
  TW_UINT16 Compression;
};

struct TW_IMAGELAYOUT {
  TW_FRAME Frame;
  TW_UINT32 DocumentNumber;
  TW_UINT32 PageNumber;
  TW_UINT32 FrameNumber;
};

// Sizes in bytes. The application allocates the transfer buffer itself, between the minimum and
// the maximum.
struct TW_SETUPMEMXFER {
  TW_UINT32 MinBufSize;
  TW_UINT32 MaxBufSize;
  TW_UINT32 Preferred;
};

struct TW_MEMORY {
  TW_UINT32 Flags;
  // The capacity of the buffer, set by whoever allocates it. The amount filled is BytesWritten in
  // TW_IMAGEMEMXFER.
  TW_UINT32 Length;
  TW_MEMREF TheMem;
};

// The application fills in Memory, and the source describes what it put there in the fields before
// it. Packing puts Memory at 2 + 6 * 4 = 26.
struct TW_IMAGEMEMXFER {
  TW_UINT16 Compression;
  // Includes padding: 2550 RGB pixels need 7650 bytes, but the test source sends rows of 7652.
  TW_UINT32 BytesPerRow;
  TW_UINT32 Columns;
  TW_UINT32 Rows;
  TW_UINT32 XOffset;
  TW_UINT32 YOffset;
  // A claim by the source, which the test source can script to exceed Memory.Length. Check it
  // against the buffer before reading that many bytes.
  TW_UINT32 BytesWritten;
  TW_MEMORY Memory;
};

struct TW_ELEMENT8 {
  TW_UINT8 Index;
  TW_UINT8 Channel1;
  TW_UINT8 Channel2;
  TW_UINT8 Channel3;
};

// Extended image information in the package's layout: a 32-bit count, then
// entries of 12 bytes with a 32-bit Item.
struct TW_INFO {
  TW_UINT16 InfoID;
  TW_UINT16 ItemType;
  TW_UINT16 NumItems;
  TW_UINT16 ReturnCode;
  // Stays 32 bits in a 64-bit build too, so entry i lies at 4 + 12 * i on either.
  TW_UINT32 Item;
};

struct TW_EXTIMAGEINFO {
  TW_UINT32 NumInfos;
  // The first of NumInfos entries, not the whole list. sizeof covers one, so the block must be
  // allocated for the real count: 7 entries take 4 + 7 * 12 = 88 bytes.
  TW_INFO Info[1];
};

#pragma pack(pop)

// Entry points. The source manager's, which the application side hands to
// the source, and the source's own, exported as "DS_Entry".
using DSMENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                                   TW_UINT16 msg, TW_MEMREF data);
using DSENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                  TW_MEMREF data);
using DSM_MEMALLOCATE = TW_HANDLE (*)(TW_UINT32 size);
using DSM_MEMFREE = void (*)(TW_HANDLE handle);
using DSM_MEMLOCK = TW_MEMREF (*)(TW_HANDLE handle);
using DSM_MEMUNLOCK = void (*)(TW_HANDLE handle);

#pragma pack(push, 2)
// The packing is set again because the earlier block has ended; without it, 8-byte pointers would
// start at offset 8 instead of 4. The record is 44 bytes with 8-byte pointers and 24 with 4-byte
// ones.
struct TW_ENTRYPOINT {
  TW_UINT32 Size;  // sizeof(TW_ENTRYPOINT)
  DSMENTRYPROC DSM_Entry;
  DSM_MEMALLOCATE DSM_MemAllocate;
  DSM_MEMFREE DSM_MemFree;
  DSM_MEMLOCK DSM_MemLock;
  DSM_MEMUNLOCK DSM_MemUnlock;
};
#pragma pack(pop)

// The data source's own identity message, user-interface messages and
// extended-information data argument.
inline constexpr TW_UINT16 MSG_DS_IDENTITY = 0x8001;
inline constexpr TW_UINT16 MSG_DS_UI_SCANDIRECTION = 0x8002;
inline constexpr TW_UINT16 MSG_DS_UI_RAWFORMAT = 0x8003;
// Has the same number as MSG_DS_IDENTITY without a clash, since data arguments and messages are
// passed separately.
inline constexpr TW_UINT16 DAT_DS_EXTIMAGEINFO = 0x8001;
// The data source's list of paper sources, as strings.
inline constexpr TW_UINT16 CAP_DS_PAPERSOURCE = 0x8021;
// The data source's other own capabilities, known here only by number.
inline constexpr TW_UINT16 CAP_DS_MIRROR = 0x8035;
inline constexpr TW_UINT16 CAP_DS_EDGECLEANUP = 0x8036;
inline constexpr TW_UINT16 CAP_DS_LONGPAPER = 0x8046;
inline constexpr TW_UINT16 CAP_DS_ENDORSER = 0x8062;
inline constexpr TW_UINT16 CAP_DS_TONEMODE = 0x8067;
inline constexpr TW_UINT16 CAP_DS_JPEGFLAG = 0x806C;
inline constexpr TW_UINT16 CAP_DS_FLIPBACKSIDE = 0x807B;
inline constexpr TW_UINT16 CAP_DS_LONGPAPERLIMIT = 0x8087;
inline constexpr TW_UINT16 CAP_DS_TONEFLAG = 0x808B;
// The data source's own condition codes.
inline constexpr TW_UINT16 TWCC_DS_DOCSKEW = 0x8000;
inline constexpr TW_UINT16 TWCC_DS_SHIPLOCK = 0x8001;
inline constexpr TW_UINT16 TWCC_DS_BLANKPAGE = 0x8002;

// Container layouts by byte offset (the blocks are read with memcpy).
inline constexpr std::size_t kOneValueItem = 2;      // ItemType, Item
inline constexpr std::size_t kOneValueSize = 6;
inline constexpr std::size_t kArrayNumItems = 2;     // ItemType, NumItems, items
// Item i starts at 6 + i times the item size, with no padding between items.
inline constexpr std::size_t kArrayItems = 6;
inline constexpr std::size_t kEnumNumItems = 2;      // ItemType, NumItems, CurrentIndex, DefaultIndex, items
// A position in the list, not a value: for 16-bit items, index 2 means the item at 14 + 2 * 2 =
// 18. Check it against NumItems before using it.
inline constexpr std::size_t kEnumCurrentIndex = 6;
inline constexpr std::size_t kEnumDefaultIndex = 10;
inline constexpr std::size_t kEnumItems = 14;
// The five values take 4 bytes each whatever the ItemType, which gives 2 + 5 * 4 = 22 for the
// whole block.
inline constexpr std::size_t kRangeMin = 2;          // ItemType, Min, Max, Step, Default, Current
inline constexpr std::size_t kRangeMax = 6;
inline constexpr std::size_t kRangeStep = 10;
inline constexpr std::size_t kRangeDefault = 14;
inline constexpr std::size_t kRangeCurrent = 18;
inline constexpr std::size_t kRangeSize = 22;

// These stop the build if packing or a field changes a layout. Records that hold pointers are
// checked by offset instead of size, because their size varies with the pointer.
static_assert(sizeof(TW_FIX32) == 4);
static_assert(sizeof(TW_FRAME) == 16);
static_assert(sizeof(TW_VERSION) == 42);
static_assert(sizeof(TW_IDENTITY) == 156);
static_assert(offsetof(TW_IDENTITY, SupportedGroups) == 50);
static_assert(offsetof(TW_IDENTITY, ProductName) == 122);
static_assert(sizeof(TW_IMAGEINFO) == 42);
static_assert(sizeof(TW_IMAGELAYOUT) == 28);
static_assert(sizeof(TW_STATUS) == 4);
static_assert(sizeof(TW_PENDINGXFERS) == 6);
static_assert(sizeof(TW_SETUPMEMXFER) == 12);
static_assert(sizeof(TW_ELEMENT8) == 4);
static_assert(sizeof(TW_INFO) == 12);
static_assert(offsetof(TW_EXTIMAGEINFO, Info) == 4);
static_assert(offsetof(TW_CAPABILITY, hContainer) == 4);
static_assert(offsetof(TW_IMAGEMEMXFER, Memory) == 26);

}  // namespace twain
