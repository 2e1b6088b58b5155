/* The USB bridge library's entry points ("NvUSBScan.dll", NvUSB_ names), as
 * the OEM library binds them and the emulated bridge exports them. Fixed-width
 * types only, so a 32-bit x86 build compiles against the same header. */
#ifndef DUNE9X_PLATFORM_USB_BRIDGE_NVUSB_ABI_H
#define DUNE9X_PLATFORM_USB_BRIDGE_NVUSB_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file name the library is loaded by. */
#define NVUSB_LIBRARY_NAME "NvUSBScan.dll"

/* Every entry point returns nonzero for success and 0 for failure, unless it
 * says otherwise. Device handles are positive; the host never passes 0 or less. */

/* Called once per attached device; returns 1 when the handle was taken. */
typedef int (*NvUSB_EnumCallback)(void* context, int32_t deviceHandle);

/* Vendor command codes of the command layer (GetData / SetData). */
enum {
  NVUSB_CMD_TRANSFER = 0,   /* out: 10-byte command block [+ data]; in: command data */
  NVUSB_CMD_STATUS = 1,     /* in, 4 bytes: status word, 0 = no sense pending */
  NVUSB_CMD_IMAGE_INFO = 2, /* in, 24 bytes: NvUSB_ImageInfo */
  NVUSB_CMD_VENDOR_ID = 3,  /* in, 2 bytes big-endian */
  NVUSB_CMD_PRODUCT_ID = 4  /* in, 2 bytes big-endian */
};

/* Image-data information record (vendor command 2): six little-endian u32
 * fields at offsets 0, 4, 8, 12, 16, 20. Read and write it with memcpy at
 * these offsets; the struct only names them. */
enum {
  NVUSB_INFO_SIZE = 24,
  NVUSB_INFO_OFFSET_STATUS = 0,
  NVUSB_INFO_OFFSET_COUNT1 = 12,
  NVUSB_INFO_OFFSET_COUNT2 = 16,
  NVUSB_INFO_OFFSET_ADDR = 20
};
enum {
  NVUSB_INFO_NOT_READY = 0,
  NVUSB_INFO_READY = 1,
  NVUSB_INFO_ABORTED = 2,
  NVUSB_INFO_END_OF_PAGE = 3
};
typedef struct NvUSB_ImageInfo {
  uint32_t Status;
  uint32_t Reserved1;
  uint32_t Reserved2;
  uint32_t Count1;
  uint32_t Count2;
  uint32_t Addr;
} NvUSB_ImageInfo;
#ifdef __cplusplus
static_assert(sizeof(NvUSB_ImageInfo) == NVUSB_INFO_SIZE, "image information record is 24 bytes");
#else
_Static_assert(sizeof(NvUSB_ImageInfo) == NVUSB_INFO_SIZE, "image information record is 24 bytes");
#endif

typedef int (*NvUSB_EnumAvailableDevice_t)(void* context, NvUSB_EnumCallback callback);
typedef int (*NvUSB_GetFirstAvailableDevice_t)(int32_t* deviceHandle);
typedef int (*NvUSB_ConnectToDevice_t)(int32_t deviceHandle);
typedef int (*NvUSB_DisconnectDevice_t)(int32_t deviceHandle);
typedef int (*NvUSB_ConnectIsAvailable_t)(int32_t deviceHandle);
typedef int (*NvUSB_VenderCmd_GetData_t)(int32_t deviceHandle, uint8_t command, void* buffer, uint32_t length);
typedef int (*NvUSB_VenderCmd_SetData_t)(int32_t deviceHandle, uint8_t command, const void* data, uint32_t length);
typedef int (*NvUSB_MemoryWrite_t)(int32_t deviceHandle, uint32_t address, uint32_t length, const void* buffer);
typedef int (*NvUSB_MemoryRead_t)(int32_t deviceHandle, uint32_t address, uint32_t length, void* buffer);
typedef void* (*NvUSB_GetProcAddress_t)(const char* name);
typedef int (*NvUSB_Call_t)(uint32_t function, void* in, uint32_t inLength, void* out, uint32_t outLength);
typedef int (*NvUSB_Cfg_DeviceTimeOutGet_t)(int32_t deviceHandle, uint32_t* seconds);
typedef int (*NvUSB_Cfg_DeviceTimeOutSet_t)(int32_t deviceHandle, uint32_t seconds);

int NvUSB_EnumAvailableDevice(void* context, NvUSB_EnumCallback callback);
int NvUSB_GetFirstAvailableDevice(int32_t* deviceHandle);
int NvUSB_ConnectToDevice(int32_t deviceHandle);
int NvUSB_DisconnectDevice(int32_t deviceHandle);
int NvUSB_ConnectIsAvailable(int32_t deviceHandle);
int NvUSB_VenderCmd_GetData(int32_t deviceHandle, uint8_t command, void* buffer, uint32_t length);
int NvUSB_VenderCmd_SetData(int32_t deviceHandle, uint8_t command, const void* data, uint32_t length);
int NvUSB_MemoryWrite(int32_t deviceHandle, uint32_t address, uint32_t length, const void* buffer);
int NvUSB_MemoryRead(int32_t deviceHandle, uint32_t address, uint32_t length, void* buffer);
void* NvUSB_GetProcAddress(const char* name);
int NvUSB_Call(uint32_t function, void* in, uint32_t inLength, void* out, uint32_t outLength);
/* The time-out is in seconds; 0 restores the bridge's default. */
int NvUSB_Cfg_DeviceTimeOutGet(int32_t deviceHandle, uint32_t* seconds);
int NvUSB_Cfg_DeviceTimeOutSet(int32_t deviceHandle, uint32_t seconds);

#ifdef __cplusplus
}
#endif

#endif /* DUNE9X_PLATFORM_USB_BRIDGE_NVUSB_ABI_H */
