/* The records and function types of the library's remaining device
 * operations: lamp, power and clock, learning and test scan, calibration
 * data, the scan-job side operations, flash and firmware, pass-through
 * blocks, the exports without device traffic and the information windows.
 * Records are packed little-endian byte images unless they hold a pointer;
 * their sizes are checked for the 32- and the 64-bit build. */
#ifndef DUNE9X_OEMDRIVER_EXPORTS_OEM_DEVICE_API_H
#define DUNE9X_OEMDRIVER_EXPORTS_OEM_DEVICE_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
#define OEM_DEVICE_SIZE_CHECK(type, size) static_assert(sizeof(type) == (size), #type " has its documented size")
#else
#define OEM_DEVICE_SIZE_CHECK(type, size) _Static_assert(sizeof(type) == (size), #type " has its documented size")
#endif

#pragma pack(push, 1)

/* SendUltraSonicConcernArea: this header, then 2 x ItemCount signed 32-bit
 * positions (at most 127 items). */
typedef struct OEM_UltrasonicAreaHeader {
  uint16_t Index;
  uint16_t ItemCount;
} OEM_UltrasonicAreaHeader;

/* SetImprinterParameter's record: Size counts the bytes given (at most 64
 * are read). Lengths count 2-byte characters of text1 / text3. */
typedef struct OEM_ImprinterRecord {
  uint32_t Size;
  uint8_t GroupAEnabled;
  uint8_t GroupBEnabled;
  uint8_t GroupAValue2;
  uint8_t Text1Header;
  uint8_t Text1Attributes[10];
  uint8_t Text1Lengths[10];
  uint32_t GroupAValue1;
  uint32_t GroupAValue3;
  uint32_t GroupBValue;
  uint32_t GroupBDataSize;
  uint8_t GroupCKind; /* 0 off, 1 to 6 */
  uint8_t Text3Header;
  uint8_t Text3Attributes[6];
  uint8_t Text3Lengths[6];
  uint32_t GroupCValue;
  uint8_t CheckDateTime;
  uint8_t Reserved63;
} OEM_ImprinterRecord;

/* ReadFlashRAMInfo: 40 bytes; the flash size at 6 and the calibration line
 * size at 10, unaligned. */
typedef struct OEM_FlashRAMInfo {
  uint8_t BytesPerChannel;
  uint8_t Flags; /* bit 2 set */
  uint8_t Reserved2[4];
  uint32_t FlashSize;
  uint32_t LineSize;
  uint8_t Reserved14[26];
} OEM_FlashRAMInfo;

#pragma pack(pop)

/* GetMicrData's record (naturally aligned: 16 bytes in the 64-bit build, 12
 * in the 32-bit one); Data names the caller's 80-byte buffer. */
enum { OEM_MICR_DATA_SIZE = 80 };
typedef struct OEM_MicrData {
  uint32_t RecordNo;
  uint32_t FontType;
  uint8_t* Data;
} OEM_MicrData;

/* ReadScanProfileListInfo: three 32-bit values in host order. */
typedef struct OEM_ScanProfileListInfo {
  uint32_t Values[3];
} OEM_ScanProfileListInfo;

OEM_DEVICE_SIZE_CHECK(OEM_UltrasonicAreaHeader, 4);
OEM_DEVICE_SIZE_CHECK(OEM_ImprinterRecord, 64);
OEM_DEVICE_SIZE_CHECK(OEM_FlashRAMInfo, 40);
OEM_DEVICE_SIZE_CHECK(OEM_MicrData, sizeof(void*) == 8 ? 16 : 12);
OEM_DEVICE_SIZE_CHECK(OEM_ScanProfileListInfo, 12);

/* Lamp, power, clock, learning, test scan, calibration data. */
typedef int32_t (*GetLightStatus_t)(uint8_t* state);
typedef int32_t (*LampDim_t)(void);
typedef int32_t (*FlatbedTransLightSwitch_t)(void);
typedef int32_t (*SendDateTime_t)(void);
typedef int32_t (*ScanToTestCommand_t)(uint32_t* out);
typedef int32_t (*ReadScanToTestData_t)(uint32_t length, void* out);
typedef int32_t (*ReadLearningStatus_t)(uint32_t length, void* out);
typedef int32_t (*SendLearningStatus_t)(uint32_t length, const void* data);
typedef int32_t (*IsCalibrationDataFileExist_t)(uint8_t* exists);
typedef int32_t (*ShadingCalibration_t)(uint8_t mode);

/* Scan-job side operations. */
typedef int32_t (*SendUltraSonicConcernArea_t)(const void* record);
typedef int32_t (*Send2DConvolutionFilter_t)(uint8_t enable, const int8_t* coefficients);
typedef int32_t (*ResetIntelligentMultiFeedData_t)(void);
typedef int32_t (*ManageIntelligentMultiFeedData_t)(uint8_t mode, uint32_t size, uint32_t* buffer);
typedef int32_t (*SaveIntelligentMultiFeedState_t)(void);
typedef int32_t (*SetImprinterParameter_t)(const OEM_ImprinterRecord* record, const void* text1, const void* data_b,
                                           const void* text3);
typedef int32_t (*GetImprinterStatus_t)(uint8_t* status);
typedef int32_t (*GetMicrData_t)(OEM_MicrData* micr);

/* Flash, firmware and pass-through blocks. */
typedef int32_t (*ReadFlashRAMInfo_t)(OEM_FlashRAMInfo* info);
typedef int32_t (*ReadFlashRAMData_t)(void* buffer, uint32_t size);
typedef int32_t (*WriteFlashRAMData_t)(const void* data, uint32_t size, uint8_t qualifier);
typedef int32_t (*DownLoadFirmware_t)(const char* path);
typedef int32_t (*EraseIRBaseValue_t)(void);
typedef int32_t (*SetLEDNumber_t)(uint8_t number);
typedef int32_t (*ReadLEDNumber_t)(uint8_t* number);
typedef int32_t (*ReadUltraSonicRawData_t)(void* buffer, uint32_t size);
typedef int32_t (*InitializeScanProfileList_t)(void);
typedef int32_t (*ReadScanProfileListInfo_t)(OEM_ScanProfileListInfo* info);
typedef int32_t (*ReadScanProfileList_t)(void* buffer, uint32_t size);
typedef int32_t (*WriteScanProfileList_t)(const void* buffer, uint32_t size);
typedef int32_t (*WriteNetworkValue_t)(uint16_t type, uint32_t size, const void* data);
typedef int32_t (*ReadNetworkValue_t)(uint16_t type, uint32_t size, void* out);

/* Exports without device traffic. */
typedef int32_t (*GetLCD_String_t)(char* first, char* second);
typedef int32_t (*DetectOtherAccessories_t)(void* buffer, uint16_t size);

/* Information windows. */
typedef int32_t (*ShowInfo_t)(void* owner);
typedef int32_t (*ShowSupportDevices_t)(void* ignored, void* instance);

#ifdef __cplusplus
}
#endif

#endif /* DUNE9X_OEMDRIVER_EXPORTS_OEM_DEVICE_API_H */
