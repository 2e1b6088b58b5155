/* The exported C functions of the OEM scanner driver library built so far,
 * with the record they hand out and function-pointer types for callers that
 * bind them by name. Every function returns 1 for success and 0 for failure;
 * the status queries report what failed. */
#ifndef DUNE9X_OEMDRIVER_EXPORTS_OEM_API_H
#define DUNE9X_OEMDRIVER_EXPORTS_OEM_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One attached device or supported model: 1024 bytes, little-endian. The
 * device string is at offset 0, vendor text at 256, product text at 320,
 * serial number at 384, ids at 512, kind at 640. */
enum { OEM_DEVICE_RECORD_SIZE = 1024, OEM_DEVICE_STRING_SIZE = 256 };
typedef struct OEM_DeviceRecord {
  uint8_t bytes[OEM_DEVICE_RECORD_SIZE];
} OEM_DeviceRecord;

/* GetDeviceList modes. */
enum { OEM_LIST_ATTACHED = 0, OEM_LIST_SUPPORTED = 1 };

/* Compile-time size checks of the packed records, for C and C++ alike. */
#ifdef __cplusplus
#define OEM_RECORD_SIZE_CHECK(type, size) static_assert(sizeof(type) == (size), #type " must be " #size " bytes")
#else
#define OEM_RECORD_SIZE_CHECK(type, size) _Static_assert(sizeof(type) == (size), #type " must be " #size " bytes")
#endif

OEM_RECORD_SIZE_CHECK(OEM_DeviceRecord, OEM_DEVICE_RECORD_SIZE);

/* Records of abilities, NVM and buttons, as the library and
 * its callers exchange them: packed byte images, little-endian, read and
 * written with memcpy at the offsets named here. */
enum {
  OEM_SCANNER_ABILITY_EX_SIZE = 142,
  OEM_NVM_DATA_SIZE = 128,
  OEM_INITIAL_BUTTON_SIZE = 24,
  OEM_PUSH_BUTTON_STATUS_SIZE = 16
};

/* ScannerAbilityEx: capability words at 68, 72, 114, 118 and 133 (unaligned). */
enum {
  OEM_AB_CAPABILITY = 68,
  OEM_AB_CAPABILITY2 = 72,
  OEM_AB_CAPABILITY5 = 114,
  OEM_AB_CAPABILITY6 = 118,
  OEM_AB_CAPABILITY7 = 133
};
#pragma pack(push, 1)
typedef union OEM_ScannerAbilityEx {
  uint8_t bytes[OEM_SCANNER_ABILITY_EX_SIZE];
  struct {
    char VendorText[8];
    uint8_t Reserved8[4];
    char ProductText[20];
    char Revision[4];
    uint8_t Reserved36[4];
    char InterfaceText1[8];
    uint8_t Reserved48[4];
    char InterfaceText2[8];
    uint8_t ListBytes[8];
    uint32_t ScannerCapability;
    uint32_t ScannerCapability2;
    uint8_t Reserved76[4];
    uint16_t FlatbedWidth;
    uint16_t FlatbedLength;
    uint16_t AdfWidth;
    uint16_t AdfLength;
    uint16_t BaseUnit;
    uint16_t Resolutions[4];
    uint16_t ScannerCapability3;
    uint16_t ScannerCapability4;
    uint8_t Reserved102[2];
    uint8_t BitDepthFlags;
    uint8_t BitsPerChannel;
    uint8_t ListCount;
    uint8_t ListFlag;
    uint8_t PixelBoundaries[6];
    uint32_t ScannerCapability5;
    uint32_t ScannerCapability6;
    uint16_t MinimumWidth;
    uint16_t MinimumLength;
    uint16_t Value126;
    uint8_t ButtonCount;
    uint8_t Reserved129[2];
    uint8_t Byte131;
    uint8_t UltrasonicSensors;
    uint32_t ScannerCapability7;
    uint8_t ScannerCapability8;
    uint8_t ScannerCapability9;
    uint8_t Reserved139[3];
  };
} OEM_ScannerAbilityEx;
#pragma pack(pop)

#pragma pack(push, 1)
typedef union OEM_NVMData {
  uint8_t bytes[OEM_NVM_DATA_SIZE];
  struct {
    uint32_t PadScanCount;
    uint32_t ADFSingleModeScanCount;
    uint32_t ADFDuplexModeScanCount;
    uint32_t FlatbedScanCount;
    int16_t LeadingEdgeFletbed;
    int16_t SideEdgeFletbed;
    int16_t LeadingEgdeADFFrontPage;
    int16_t SideEdgeADFFrontPage;
    int16_t LeadingEdgeADFRearPage;
    int16_t SideEdgeADFRearPage;
    uint16_t BornMonth;
    uint16_t BornDay;
    uint16_t BornYear;
    uint16_t FirstScanMonth;
    uint16_t FirstScanDay;
    uint16_t FirstScanYear;
    uint16_t VerticalMagnification;
    uint16_t HorizontalMagnification;
    uint8_t CCDType;
    uint8_t ScanSpeed;
    char SN[24];
    uint16_t PowerSavingTime;
    uint8_t AutoFeed;
    uint32_t RollerCount;
    uint32_t MultifeedCount;
    uint32_t JamCount;
    uint8_t ReservedB;
    char IdentifyInfo[16];
    char FormalName[16];
    uint8_t FunctionCode;
    uint8_t PreFeed;
    uint8_t PreFeedTime;
    uint8_t ButtonNumber;
    uint16_t PowerOffTime;
    uint8_t Reserved124[4];
  };
} OEM_NVMData;
#pragma pack(pop)

/* InitialButton: a 32-bit value at 0 and a 16-bit value at 4, the rest zero. */
#pragma pack(push, 1)
typedef union OEM_InitialButton {
  uint8_t bytes[OEM_INITIAL_BUTTON_SIZE];
  struct {
    uint32_t Kind;
    uint16_t ButtonCount;
    uint8_t Reserved[18];
  };
} OEM_InitialButton;
#pragma pack(pop)

/* ReadPushButton: press state at 0, button indexes at 1 to 5, function
 * number at 6; bytes 8 to 15 zero. */
enum { OEM_PB_FLAGS = 0, OEM_PB_FIRST_BUTTON = 1, OEM_PB_FUNCTION = 6 };
typedef struct OEM_PushButtonStatus {
  uint8_t bytes[OEM_PUSH_BUTTON_STATUS_SIZE];
} OEM_PushButtonStatus;

OEM_RECORD_SIZE_CHECK(OEM_ScannerAbilityEx, OEM_SCANNER_ABILITY_EX_SIZE);
OEM_RECORD_SIZE_CHECK(OEM_NVMData, OEM_NVM_DATA_SIZE);
OEM_RECORD_SIZE_CHECK(OEM_InitialButton, OEM_INITIAL_BUTTON_SIZE);
OEM_RECORD_SIZE_CHECK(OEM_PushButtonStatus, OEM_PUSH_BUTTON_STATUS_SIZE);

typedef int32_t (*GetLastStatusCode_t)(void* reserved1, int32_t* code, void* reserved2, void* reserved3);
typedef int32_t (*GetScannerStatus_t)(uint8_t* reserved1, uint8_t* reserved2, uint8_t* reserved3, uint8_t* status);
typedef int32_t (*GetScannerStatusEx_t)(uint8_t* reserved1, uint8_t* reserved2, uint8_t* reserved3, int32_t* code);
typedef int32_t (*GetDeviceList_t)(OEM_DeviceRecord** records, uint32_t* count, uint32_t mode);
typedef int32_t (*DestroyDeviceList_t)(OEM_DeviceRecord* records);
typedef int32_t (*SelectDevice_t)(const char* device);
typedef int32_t (*InitializeDriver_t)(void);
typedef int32_t (*InitializeScanner_t)(void);
typedef int32_t (*TerminateDriver_t)(void);

/* ---- Scan parameters ---------------------------------------------------- */

/* The scan window a caller hands to SetScanParameter: 69 bytes, packed,
 * little-endian. Positions are in 1/300 inch (1/2400 inch with ExtScanParam
 * bit 6); line and length counts are 32-bit values split into a low and a
 * high word; LineNum = HiWordLineNum = 0xFFFF is a page of open length. */
enum { OEM_SCAN_PARAMETER_SIZE = 69, OEM_BATCH_SCAN_PARAMETER_SIZE = 32, OEM_GAMMA_TABLE_ENTRIES = 256 };
typedef struct __attribute__((packed)) OEM_ScanParameter {
  uint16_t Left;
  uint16_t Top;
  uint16_t Width;
  uint16_t Length;
  uint16_t PixelNum;
  uint16_t LineNum;
  uint8_t ScanMode;    /* 0 line art, 1 halftone, 2 gray, 3/4 colour, 6 YCC, 7-10 JPEG colour, 11 JPEG gray */
  uint8_t ScanMethod;  /* 0 flatbed, 1 ADF, 4 ADF duplex, 5 ADF rear side only */
  uint8_t BitPerPixel;
  uint8_t ScanSpeed;
  int8_t Contrast;
  int8_t Brightness;
  uint8_t HTPatternNo;
  uint8_t Highlight;
  uint8_t Shadow;
  uint8_t ColorFilter; /* 0 none, 1 red, 2 green, 3 blue */
  uint8_t Invert;
  uint8_t IntelligentMultiFeedStyle;
  uint16_t ExtScanParam;
  uint16_t RExposure;
  uint16_t GExposure;
  uint16_t BExposure;
  uint16_t XRes;
  uint16_t YRes;
  uint16_t RGain;
  uint16_t GGain;
  uint16_t BGain;
  int16_t lensPosition;
  uint8_t byBackgroundLines;
  uint8_t byPagesThisJob;
  uint8_t CompressionArgument;
  uint16_t HiWordLength;
  uint16_t HiWordLineNum;
  uint8_t UltraSonicIntension;
  uint32_t ExtScanParam2;
  uint8_t Reserved[6];
  uint8_t EnableBatchScan;
  uint16_t wPaperLength;
  uint16_t ExtIndex;
  uint16_t ExtSize;
} OEM_ScanParameter;

/* Batch-scan cache limits: 32 bytes, little-endian. */
typedef struct __attribute__((packed)) OEM_BatchScanParameter {
  uint32_t dwReferencePageCount;
  uint32_t dwMaximumCachePage;
  uint32_t dwMaximumCacheSize;
  uint32_t dwMaximumCacheSizeHighDWORD;
  uint8_t Reserved[16];
} OEM_BatchScanParameter;

#ifdef __cplusplus
static_assert(sizeof(OEM_ScanParameter) == OEM_SCAN_PARAMETER_SIZE, "ScanParameter is 69 bytes");
static_assert(sizeof(OEM_BatchScanParameter) == OEM_BATCH_SCAN_PARAMETER_SIZE, "BatchScanParameter is 32 bytes");
#else
_Static_assert(sizeof(OEM_ScanParameter) == OEM_SCAN_PARAMETER_SIZE, "ScanParameter is 69 bytes");
_Static_assert(sizeof(OEM_BatchScanParameter) == OEM_BATCH_SCAN_PARAMETER_SIZE, "BatchScanParameter is 32 bytes");
#endif

/* SetGammaTable colours: 1-3 front red, green, blue; 0x11-0x13 rear; 0 all
 * front tables (and their rear copies); 0x10 all rear tables. The table holds
 * 256 entries; a smaller size is refused. */
typedef int32_t (*SetScanParameter_t)(const OEM_ScanParameter* parameter);
typedef int32_t (*SetGammaTable_t)(const uint8_t* table, uint32_t color, uint16_t size);
typedef int32_t (*SetGamma16BitTable_t)(const uint16_t* table, uint32_t color);
typedef int32_t (*SetBatchScanParameter_t)(OEM_BatchScanParameter* parameter);
typedef int32_t (*TuneScanLength_t)(uint16_t direction, uint16_t lines, uint8_t portion);
typedef int32_t (*SetSpeedMode_t)(uint8_t mode);
typedef int32_t (*SwitchStrip_t)(uint16_t color);

/* ---- end of scan parameters --------------------------------------------- */

/* The adapter's scan window: the ScanParameter followed by the adapter's own
 * fields, handed whole to SetScanParameter. */
enum {
  OEM_WINDOW_DESCRIPTION_SIZE = 125,
  OEM_WINDOW_EXTENSION_SIZE = OEM_WINDOW_DESCRIPTION_SIZE - (int)OEM_SCAN_PARAMETER_SIZE
};
typedef struct OEM_WindowDescription {
  OEM_ScanParameter scan_parameter;
  uint8_t extension[OEM_WINDOW_EXTENSION_SIZE];
} OEM_WindowDescription;
OEM_RECORD_SIZE_CHECK(OEM_WindowDescription, OEM_WINDOW_DESCRIPTION_SIZE);

/* Scanning, abilities, NVM, buttons, lamp, power and calibration (reading
 * is in oem_read_api.h). */
typedef int32_t (*StartScan_t)(void);
typedef int32_t (*StopScan_t)(void);
typedef int32_t (*DoCancel_t)(void);
typedef int32_t (*GetADFStatus_t)(uint8_t* status);
typedef int32_t (*GetScannerAbilityEx_t)(OEM_ScannerAbilityEx* ability);
typedef int32_t (*ReadNVMData_t)(OEM_NVMData* nvm);
typedef int32_t (*WriteNVMData_t)(const OEM_NVMData* nvm);
typedef int32_t (*SetNVRAMValue_t)(const void* buffer, uint32_t size, uint16_t tag);
typedef int32_t (*InitialButton_t)(OEM_InitialButton* record);
typedef int32_t (*ResetPushButton_t)(void);
typedef int32_t (*ReadPushButton_t)(OEM_PushButtonStatus* record);
typedef int32_t (*ResetScanner_t)(void);
typedef int32_t (*LampOn_t)(void);
typedef int32_t (*LampOff_t)(void);
typedef int32_t (*SetPowerSaveTime_t)(uint16_t minutes);
typedef int32_t (*SetPowerSavingTime_t)(uint16_t minutes);
typedef int32_t (*SendPowerOffTime_t)(uint16_t minutes);
typedef int32_t (*DoCalibrationData_t)(void);
typedef int32_t (*ResetCalibrationData_t)(uint16_t* result);
/* ---- Abilities, buttons and the NVM record ----
 * Packed little-endian records; numbers in host order. */
#pragma pack(push, 1)

/* The scanner's abilities (GetScannerAbility). */
typedef struct OEM_ScannerAbility {
  char ProductText[8];
  char Revision[4];
  uint16_t BaseUnit;
  uint16_t XResolution;
  uint16_t YResolution;
  uint8_t BitDepthFlags;
  uint8_t One;
  uint8_t ImageKinds;
  uint8_t FeederFlags;
  uint16_t FlatbedWidth;
  uint16_t FlatbedLength;
  uint16_t AdfWidth;
  uint16_t AdfLength;
  uint8_t Reserved30;
  uint8_t HalftonePatterns;
  uint8_t WindowFlags[2];
  uint16_t MinimumWidth;
  uint16_t MinimumLength;
  uint8_t Reserved38[6];
} OEM_ScannerAbility;

/* The identity InitializeNVM writes and CheckNVMData checks; Size counts the
 * bytes given, the size word included. */
typedef struct OEM_NVMIdentity {
  uint32_t Size;
  char SN[24];
  uint8_t Reserved28[19];
  uint8_t CCDType;
  uint8_t Reserved48[6];
  uint8_t FunctionCode;
} OEM_NVMIdentity;

/* SendEdgeData's corrections. */
typedef struct OEM_EdgeData {
  int16_t ADFFlatbedLeading;
  int16_t ADFFlatbedSide;
  int16_t ADFLeading;
  int16_t ADFReverseLeading;
  int16_t ADFSide;
  int16_t ADFReverseSide;
} OEM_EdgeData;

#pragma pack(pop)

enum {
  OEM_QE_NVM_DATA_SIZE = 160,
  OEM_ENDORSER_NVM_DATA_SIZE = 128,
  OEM_RAW_DATA_CONTROL_SIZE = 32
};

#ifdef __cplusplus
static_assert(sizeof(OEM_ScannerAbility) == 44, "ScannerAbility is 44 bytes");
static_assert(sizeof(OEM_NVMIdentity) == 55, "the NVM identity record is 55 bytes");
static_assert(sizeof(OEM_EdgeData) == 12, "the edge record is 12 bytes");
#else
_Static_assert(sizeof(OEM_ScannerAbility) == 44, "ScannerAbility is 44 bytes");
_Static_assert(sizeof(OEM_NVMIdentity) == 55, "the NVM identity record is 55 bytes");
_Static_assert(sizeof(OEM_EdgeData) == 12, "the edge record is 12 bytes");
#endif

typedef int32_t (*GetScannerAbility_t)(OEM_ScannerAbility* record);
typedef int32_t (*GetLogicalScannerAbility_t)(OEM_ScannerAbility* record, uint32_t logical_unit, void* reserved1,
                                              void* reserved2);
typedef int32_t (*GetLogicalScannerAbilityEx_t)(OEM_ScannerAbilityEx* record, uint32_t logical_unit, void* reserved1,
                                                void* reserved2);
typedef int32_t (*CheckPushButton_t)(void);
typedef int32_t (*SendRawDataControl_t)(const void* record);
typedef int32_t (*TestNVM_t)(void);
typedef int32_t (*InitializeNVM_t)(const OEM_NVMIdentity* identity);
typedef int32_t (*CheckNVMData_t)(const OEM_NVMIdentity* identity);
typedef int32_t (*SendEdgeData_t)(const OEM_EdgeData* edges, uint8_t scan_method);
typedef int32_t (*ReadQENVMData_t)(void* record);
typedef int32_t (*WriteQENVMData_t)(const void* record);
typedef int32_t (*ReadEndorserNVMData_t)(void* record);

/* ---- GeneralOperation ----
 * Operation 1 reads, 2 sends the value of a tag: count elements of the data
 * type's width (types 2, 6, 9, 10: 1 byte; 3, 7, 11: 2; 4, 8, 12, 14: 4;
 * 5, 13, 15: 8; others: none), in host order. */
enum { OEM_GENERAL_READ = 1, OEM_GENERAL_SEND = 2 };
typedef int32_t (*GeneralOperation_t)(uint8_t operation, uint16_t tag, uint8_t data_type, uint16_t count,
                                      void* data);
/* The raw-data control request (16 bytes) and its reply (32 bytes, five
 * 16-bit words first: word 0 the pixels of a raw line); raw data. */
enum { OEM_RAW_CONTROL_REQUEST_SIZE = 16, OEM_RAW_CONTROL_REPLY_SIZE = 32 };
typedef int32_t (*SendControlRawData_t)(const void* request, void* reply);
typedef int32_t (*ReadRawData_t)(void* data, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif /* DUNE9X_OEMDRIVER_EXPORTS_OEM_API_H */
