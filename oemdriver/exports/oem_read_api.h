/* The records and function types of reading scanned data: ReadScan,
 * ReadScanEx, ReadScanEx2, GetEOPStatus, GetPageEndStatus and
 * GetBackgroundRaster. */
#ifndef DUNE9X_OEMDRIVER_EXPORTS_OEM_READ_API_H
#define DUNE9X_OEMDRIVER_EXPORTS_OEM_READ_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ReadScanEx2's request and result record, naturally aligned (56 bytes in
 * the 64-bit build, 44 in the 32-bit one); callers allocate and clear 87. The
 * library writes its results up to dwJPEGResultLength and refuses a smaller
 * dwSize. */
typedef void (*OEM_StatusFunc)(uint32_t delivered);
typedef struct OEM_IOStatus2 {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint8_t* pBuffer;
  uint8_t* pBufferRear;
  uint32_t dwBufferSize;
  uint32_t dwReturnsize;
  uint32_t dwEffectiveSize;
  uint32_t dwEffectiveOffset;
  OEM_StatusFunc status_func;
  uint8_t bStatus[4];
  uint32_t dwJPEGResultLength;
} OEM_IOStatus2;

enum {
  OEM_IOSTATUS2_CALLER_SIZE = 87,
  OEM_IOSTATUS2_SIZE = (int)(offsetof(OEM_IOStatus2, dwJPEGResultLength) + sizeof(uint32_t))
};

/* dwFlags bits. */
#define OEM_READ_STATUS_CALLBACK 0x80000000u
#define OEM_READ_END_AT_PAGE_END 0x40000000u
#define OEM_READ_END_AT_NEW_PAGE 0x20000000u
#define OEM_READ_REPORT_EFFECTIVE 0x10000000u

/* bStatus[0] bits. */
enum {
  OEM_PAGE_EVENT = 0x80,
  OEM_PAGE_ENDED = 0x02,
  OEM_PAGE_BEGAN = 0x04,
  OEM_PAGE_MORE = 0x01
};

/* ReadScanEx's record. */
typedef struct OEM_ReadScanExRequest {
  uint8_t* pBuffer;
  uint32_t dwRequested;
  uint32_t dwLines;
  uint32_t dwBytes;
} OEM_ReadScanExRequest;

typedef int32_t (*ReadScan_t)(void* record, uint8_t* buffer, uint32_t count);
typedef int32_t (*ReadScanEx_t)(OEM_ReadScanExRequest* request);
typedef int32_t (*ReadScanEx2_t)(OEM_IOStatus2* record);
typedef int32_t (*GetEOPStatus_t)(void* reserved1, void* reserved2);
/* GetPageEndStatus: how the current sheet's page ended, once its end was
 * read (after StopScan, or a read that met the end); *status gets the bits
 * below (0 before the end). 0 without a status to write to. */
#define OEM_PAGE_END_FRAME_FILLED 0x01u /* the scan's whole length was read: the sheet went on past it */
typedef int32_t (*GetPageEndStatus_t)(uint32_t* status);
typedef int32_t (*GetBackgroundRaster_t)(uint8_t* buffer, uint32_t length, void* reserved1, void* reserved2);

#ifdef __cplusplus
}
#endif

#endif /* DUNE9X_OEMDRIVER_EXPORTS_OEM_READ_API_H */
