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
typedef struct OEM_ScannerAbilityEx {
  uint8_t bytes[OEM_SCANNER_ABILITY_EX_SIZE];
} OEM_ScannerAbilityEx;

typedef struct OEM_NVMData {
  uint8_t bytes[OEM_NVM_DATA_SIZE];
} OEM_NVMData;

/* InitialButton: a 32-bit value at 0 and a 16-bit value at 4, the rest zero. */
typedef struct OEM_InitialButton {
  uint8_t bytes[OEM_INITIAL_BUTTON_SIZE];
} OEM_InitialButton;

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

#ifdef __cplusplus
}
#endif

#endif /* DUNE9X_OEMDRIVER_EXPORTS_OEM_API_H */
