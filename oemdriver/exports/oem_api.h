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

typedef int32_t (*GetLastStatusCode_t)(void* reserved1, int32_t* code, void* reserved2, void* reserved3);
typedef int32_t (*GetScannerStatus_t)(uint8_t* reserved1, uint8_t* reserved2, uint8_t* reserved3, uint8_t* status);
typedef int32_t (*GetScannerStatusEx_t)(uint8_t* reserved1, uint8_t* reserved2, uint8_t* reserved3, int32_t* code);
typedef int32_t (*GetDeviceList_t)(OEM_DeviceRecord** records, uint32_t* count, uint32_t mode);
typedef int32_t (*DestroyDeviceList_t)(OEM_DeviceRecord* records);
typedef int32_t (*SelectDevice_t)(const char* device);
typedef int32_t (*InitializeDriver_t)(void);
typedef int32_t (*InitializeScanner_t)(void);
typedef int32_t (*TerminateDriver_t)(void);

#ifdef __cplusplus
}
#endif

#endif /* DUNE9X_OEMDRIVER_EXPORTS_OEM_API_H */
