/* A scriptable stand-in for the OEM library, installed as DUNE9X.DLL in a
 * test's machine root. It logs every load, free and call to
 * $DUNE9X_ROOT/fake_oem.log and answers from $DUNE9X_ROOT/fake_oem.script,
 * read at load: lines "<Export> r1 r2 ..." give an export's results in call
 * order (the last repeats; 1 when unscripted), "StatusCode n" what the
 * status queries report, "PushButton b0 ... b7" the button record,
 * "ADFStatus n" the feeder status, "AbilityBytes offset b0 b1 ..." and
 * "NVMBytes offset b0 b1 ..." bytes of the records the reads return, and "BlockIn <Export>" makes that export
 * wait inside the library: it opens the FIFO fake_oem.entered for writing
 * (so the test knows it is inside), then fake_oem.gate for reading (until
 * the test lets it go). "Sides n1 n2 ..." gives the lines of each side that
 * StartScan begins (the last repeats; unlimited when unscripted) and
 * "ContentLines c1 c2 ..." how many of them carry content before background
 * lines (fake_side.h has the bytes); "PageEnd s1 s2 ..." what GetPageEndStatus
 * reports at each side's end (the last repeats; 0 when unscripted; the call
 * is not logged). ReadScanEx ends a side short, ReadScan
 * pads it with background. Maintenance: "CalibrationPasses n" is the pass
 * count ResetCalibrationData reports, "ADFStatusSequence s1 s2 ..." the
 * feeder statuses in call order (the last repeats), and an NVM record
 * written is kept in fake_oem.nvm_written. Variants leave exports out with
 * -DOMIT_<Export>. */
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "oemdriver/exports/oem_api.h"
#include "oemdriver/exports/oem_read_api.h"
#include "lld/oem/tests/fake_oem/fake_side.h"

#define FAKE_EXPORT __attribute__((visibility("default")))

enum { kMaxEntries = 64, kMaxResults = 16, kNameChars = 48 };

struct Entry {
  char name[kNameChars];
  int results[kMaxResults];
  int count;
  int calls;
};

static struct Entry g_entries[kMaxEntries];
static int g_entry_count;
static int32_t g_status_code;
static uint8_t g_push_button[8];
static uint8_t g_adf_status = 1;
static char g_block_in[kNameChars];
static OEM_ScannerAbilityEx g_ability;
static OEM_NVMData g_nvm;
static uint16_t g_calibration_passes = 1;
static uint8_t g_adf_sequence[kMaxResults];
static int g_adf_sequence_count;
static int g_adf_sequence_calls;
/* Calls come from the adapter's threads at once (calibration, polls). */
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static uint32_t g_sides[kMaxResults];
static int g_side_count;
static uint32_t g_content[kMaxResults];
static int g_content_count;
static uint32_t g_page_ends[kMaxResults];
static int g_page_end_count;
static int g_page_end_calls;
static int g_side = -1;
static uint32_t g_side_line;
static uint32_t g_bytes_per_line;

/* A scripted list of numbers (the rest of the line). */
static int read_numbers(uint32_t* out, char** save) {
  int count = 0;
  char* value;
  while (count < kMaxResults && (value = strtok_r(NULL, " \t\r\n", save)) != NULL) {
    out[count++] = (uint32_t)strtoul(value, NULL, 0);
  }
  return count;
}

static uint32_t side_value(const uint32_t* values, int count, uint32_t fallback) {
  if (count == 0 || g_side < 0) return fallback;
  return values[g_side < count ? g_side : count - 1];
}

/* Fills up to `lines` lines of the current side from its next line; the
 * lines the side holds. */
static uint32_t deliver_lines(uint8_t* buffer, uint32_t lines) {
  uint32_t side_lines = side_value(g_sides, g_side_count, 0xFFFFFFFFu);
  uint32_t content = side_value(g_content, g_content_count, 0xFFFFFFFFu);
  uint32_t left = side_lines > g_side_line ? side_lines - g_side_line : 0;
  if (lines > left) lines = left;
  for (uint32_t i = 0; i < lines && buffer != NULL; ++i) {
    uint32_t line = g_side_line + i;
    for (uint32_t b = 0; b < g_bytes_per_line; ++b) {
      buffer[(size_t)i * g_bytes_per_line + b] =
          line < content ? fake_side_byte((uint32_t)g_side, line, b) : (uint8_t)FAKE_BACKGROUND_BYTE;
    }
  }
  g_side_line += lines;
  return lines;
}

/* The rest of a script line as bytes from an offset into a record. */
static void read_bytes(uint8_t* record, size_t size, char** save) {
  char* value = strtok_r(NULL, " \t\r\n", save);
  if (value == NULL) return;
  size_t offset = (size_t)strtoul(value, NULL, 0);
  while (offset < size && (value = strtok_r(NULL, " \t\r\n", save)) != NULL) {
    record[offset++] = (uint8_t)strtol(value, NULL, 0);
  }
}

static void root_file(char* out, size_t size, const char* name) {
  const char* root = getenv("DUNE9X_ROOT");
  snprintf(out, size, "%s/%s", root != NULL ? root : ".", name);
}

static void log_line(const char* text) {
  char path[4096];
  root_file(path, sizeof path, "fake_oem.log");
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t length = strlen(text);
  if (write(fd, text, length) != (ssize_t)length || write(fd, "\n", 1) != 1) {
    /* nothing more to do: the test sees the line missing */
  }
  close(fd);
}

static void read_script(void) {
  char path[4096];
  root_file(path, sizeof path, "fake_oem.script");
  FILE* file = fopen(path, "r");
  if (file == NULL) return;
  char line[512];
  while (fgets(line, sizeof line, file) != NULL) {
    char* save = NULL;
    char* key = strtok_r(line, " \t\r\n", &save);
    if (key == NULL) continue;
    if (strcmp(key, "StatusCode") == 0) {
      char* value = strtok_r(NULL, " \t\r\n", &save);
      if (value != NULL) g_status_code = (int32_t)strtol(value, NULL, 0);
    } else if (strcmp(key, "ADFStatus") == 0) {
      char* value = strtok_r(NULL, " \t\r\n", &save);
      if (value != NULL) g_adf_status = (uint8_t)strtol(value, NULL, 0);
    } else if (strcmp(key, "PushButton") == 0) {
      for (int i = 0; i < 8; ++i) {
        char* value = strtok_r(NULL, " \t\r\n", &save);
        if (value == NULL) break;
        g_push_button[i] = (uint8_t)strtol(value, NULL, 0);
      }
    } else if (strcmp(key, "AbilityBytes") == 0) {
      read_bytes(g_ability.bytes, sizeof g_ability.bytes, &save);
    } else if (strcmp(key, "NVMBytes") == 0) {
      read_bytes(g_nvm.bytes, sizeof g_nvm.bytes, &save);
    } else if (strcmp(key, "CalibrationPasses") == 0) {
      char* value = strtok_r(NULL, " \t\r\n", &save);
      if (value != NULL) g_calibration_passes = (uint16_t)strtol(value, NULL, 0);
    } else if (strcmp(key, "ADFStatusSequence") == 0) {
      char* value;
      while (g_adf_sequence_count < kMaxResults && (value = strtok_r(NULL, " \t\r\n", &save)) != NULL) {
        g_adf_sequence[g_adf_sequence_count++] = (uint8_t)strtol(value, NULL, 0);
      }
    } else if (strcmp(key, "Sides") == 0) {
      g_side_count = read_numbers(g_sides, &save);
    } else if (strcmp(key, "PageEnd") == 0) {
      g_page_end_count = read_numbers(g_page_ends, &save);
    } else if (strcmp(key, "ContentLines") == 0) {
      g_content_count = read_numbers(g_content, &save);
    } else if (strcmp(key, "BlockIn") == 0) {
      char* value = strtok_r(NULL, " \t\r\n", &save);
      if (value != NULL) snprintf(g_block_in, sizeof g_block_in, "%s", value);
    } else if (g_entry_count < kMaxEntries) {
      struct Entry* entry = &g_entries[g_entry_count++];
      snprintf(entry->name, sizeof entry->name, "%s", key);
      char* value;
      while (entry->count < kMaxResults && (value = strtok_r(NULL, " \t\r\n", &save)) != NULL) {
        entry->results[entry->count++] = (int)strtol(value, NULL, 0);
      }
    }
  }
  fclose(file);
}

__attribute__((constructor)) static void on_load(void) {
  read_script();
  log_line("load");
}

__attribute__((destructor)) static void on_free(void) { log_line("free"); }

static void wait_at_gate(void) {
  char path[4096];
  root_file(path, sizeof path, "fake_oem.entered");
  int entered = open(path, O_WRONLY | O_CLOEXEC);
  if (entered >= 0) close(entered);
  root_file(path, sizeof path, "fake_oem.gate");
  int gate = open(path, O_RDONLY | O_CLOEXEC);
  if (gate >= 0) close(gate);
}

/* Logs the call and answers its next scripted result. */
static int32_t fake_call(const char* name, const char* argument) {
  char line[512];
  snprintf(line, sizeof line, "%s%s%s", name, argument[0] != '\0' ? " " : "", argument);
  log_line(line);
  if (strcmp(name, g_block_in) == 0) wait_at_gate();
  int32_t result = 1;
  pthread_mutex_lock(&g_mutex);
  for (int i = 0; i < g_entry_count; ++i) {
    struct Entry* entry = &g_entries[i];
    if (strcmp(entry->name, name) != 0 || entry->count == 0) continue;
    int index = entry->calls < entry->count ? entry->calls : entry->count - 1;
    entry->calls++;
    result = entry->results[index];
    break;
  }
  pthread_mutex_unlock(&g_mutex);
  return result;
}

/* Keeps a written NVM record where the test reads it. */
static void keep_nvm_record(const void* bytes, size_t size) {
  char path[4096];
  root_file(path, sizeof path, "fake_oem.nvm_written");
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, bytes, size) != (ssize_t)size) {
    /* the test sees a short record */
  }
  close(fd);
}

#define FAKE_VOID(name) \
  FAKE_EXPORT int32_t name(void) { return fake_call(#name, ""); }

#ifndef OMIT_SelectDevice
FAKE_EXPORT int32_t SelectDevice(const char* device) { return fake_call("SelectDevice", device); }
#endif
#ifndef OMIT_InitializeDriver
FAKE_VOID(InitializeDriver)
#endif
#ifndef OMIT_InitializeScanner
FAKE_VOID(InitializeScanner)
#endif
FAKE_VOID(TerminateDriver)
FAKE_EXPORT int32_t StartScan(void) {
  int32_t ok = fake_call("StartScan", "");
  if (ok) {
    ++g_side;
    g_side_line = 0;
  }
  return ok;
}
FAKE_EXPORT int32_t ReadScan(void* status, uint8_t* buffer, uint32_t count) {
  (void)status;
  char text[16];
  snprintf(text, sizeof text, "%u", count);
  int32_t ok = fake_call("ReadScan", text);
  if (ok && buffer != NULL && g_bytes_per_line != 0) {
    uint32_t lines = deliver_lines(buffer, count / g_bytes_per_line);
    memset(buffer + (size_t)lines * g_bytes_per_line, FAKE_BACKGROUND_BYTE, count - lines * g_bytes_per_line);
  }
  return ok;
}
FAKE_VOID(StopScan)
FAKE_EXPORT int32_t SetScanParameter(const OEM_ScanParameter* parameter) {
  char text[32];
  snprintf(text, sizeof text, "method=%u background=%u", parameter->ScanMethod,
           parameter->byBackgroundLines);
  /* The adapter hands over its whole window: bytes per line at 73. */
  memcpy(&g_bytes_per_line, (const uint8_t*)parameter + 73, sizeof g_bytes_per_line);
  return fake_call("SetScanParameter", text);
}
FAKE_EXPORT int32_t SetGammaTable(const uint8_t* table, uint32_t color, uint16_t size) {
  (void)table;
  char text[32];
  snprintf(text, sizeof text, "0x%02x %u", color, size);
  return fake_call("SetGammaTable", text);
}
FAKE_EXPORT int32_t GetScannerStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* status) {
  *a = *b = *c = 0;
  *status = (uint8_t)g_status_code;
  return fake_call("GetScannerStatus", "");
}
FAKE_EXPORT int32_t GetScannerAbilityEx(OEM_ScannerAbilityEx* ability) {
  *ability = g_ability;
  return fake_call("GetScannerAbilityEx", "");
}
FAKE_EXPORT int32_t SetPowerSaveTime(uint16_t minutes) {
  char text[16];
  snprintf(text, sizeof text, "%u", minutes);
  return fake_call("SetPowerSaveTime", text);
}
FAKE_EXPORT int32_t InitialButton(OEM_InitialButton* record) {
  memset(record, 0, sizeof *record);
  return fake_call("InitialButton", "");
}
FAKE_VOID(ResetPushButton)
FAKE_EXPORT int32_t ReadPushButton(OEM_PushButtonStatus* record) {
  memset(record, 0, sizeof *record);
  memcpy(record->bytes, g_push_button, sizeof g_push_button);
  return fake_call("ReadPushButton", "");
}
FAKE_VOID(ResetScanner)
#ifndef OMIT_ReadNVMData
FAKE_EXPORT int32_t ReadNVMData(OEM_NVMData* nvm) {
  *nvm = g_nvm;
  return fake_call("ReadNVMData", "");
}
#endif
FAKE_EXPORT int32_t WriteNVMData(const OEM_NVMData* nvm) {
  keep_nvm_record(nvm->bytes, sizeof nvm->bytes);
  return fake_call("WriteNVMData", "");
}
#ifndef OMIT_SetNVRAMValue
FAKE_EXPORT int32_t SetNVRAMValue(const void* buffer, uint32_t size, uint16_t tag) {
  char text[32];
  snprintf(text, sizeof text, "%u %u", size, tag);
  keep_nvm_record(buffer, size);
  return fake_call("SetNVRAMValue", text);
}
#endif
#ifndef OMIT_ReadScanEx
FAKE_EXPORT int32_t ReadScanEx(OEM_ReadScanExRequest* request) {
  char text[16];
  snprintf(text, sizeof text, "%u", request->dwRequested);
  int32_t ok = fake_call("ReadScanEx", text);
  request->dwBytes = request->dwLines = 0;
  if (ok && g_bytes_per_line != 0) {
    request->dwLines = deliver_lines(request->pBuffer, request->dwRequested / g_bytes_per_line);
    request->dwBytes = request->dwLines * g_bytes_per_line;
  }
  return ok;
}
#endif
FAKE_EXPORT int32_t GetPageEndStatus(uint32_t* status) {
  pthread_mutex_lock(&g_mutex);
  uint32_t bits = 0;
  if (g_page_end_count > 0) {
    int index = g_page_end_calls < g_page_end_count ? g_page_end_calls : g_page_end_count - 1;
    g_page_end_calls++;
    bits = g_page_ends[index];
  }
  pthread_mutex_unlock(&g_mutex);
  if (status == NULL) return 0;
  *status = bits;
  return 1;
}
FAKE_EXPORT int32_t GetADFStatus(uint8_t* status) {
  pthread_mutex_lock(&g_mutex);
  if (g_adf_sequence_count > 0) {
    int index = g_adf_sequence_calls < g_adf_sequence_count ? g_adf_sequence_calls : g_adf_sequence_count - 1;
    g_adf_sequence_calls++;
    *status = g_adf_sequence[index];
  } else {
    *status = g_adf_status;
  }
  pthread_mutex_unlock(&g_mutex);
  return fake_call("GetADFStatus", "");
}
FAKE_EXPORT int32_t GetBackgroundRaster(uint8_t* buffer, uint32_t length, void* reserved1, void* reserved2) {
  (void)reserved1;
  (void)reserved2;
  memset(buffer, FAKE_BACKGROUND_BYTE, length);
  return fake_call("GetBackgroundRaster", "");
}
FAKE_VOID(DoCancel)
#ifndef OMIT_TuneScanLength
FAKE_EXPORT int32_t TuneScanLength(uint16_t direction, uint16_t lines, uint8_t portion) {
  char text[32];
  snprintf(text, sizeof text, "%u %u %u", direction, lines, portion);
  return fake_call("TuneScanLength", text);
}
#endif
#ifndef OMIT_GetScannerStatusEx
FAKE_EXPORT int32_t GetScannerStatusEx(uint8_t* a, uint8_t* b, uint8_t* c, int32_t* code) {
  *a = *b = *c = 0;
  *code = g_status_code;
  return fake_call("GetScannerStatusEx", "");
}
#endif
#ifndef OMIT_LampOn
FAKE_VOID(LampOn)
#endif
FAKE_VOID(LampOff)
FAKE_VOID(IsCalibrationDataFileExist)
#ifndef OMIT_DoCalibrationData
FAKE_VOID(DoCalibrationData)
#endif
FAKE_EXPORT int32_t ResetCalibrationData(uint16_t* result) {
  *result = g_calibration_passes;
  return fake_call("ResetCalibrationData", "");
}
FAKE_EXPORT int32_t SetPowerSavingTime(uint16_t minutes) {
  char text[16];
  snprintf(text, sizeof text, "%u", minutes);
  return fake_call("SetPowerSavingTime", text);
}
FAKE_EXPORT int32_t SendPowerOffTime(uint16_t minutes) {
  char text[16];
  snprintf(text, sizeof text, "%u", minutes);
  return fake_call("SendPowerOffTime", text);
}
#ifndef OMIT_DownLoadFirmware
FAKE_VOID(DownLoadFirmware)
#endif
FAKE_VOID(InitializeScanProfileList)
FAKE_VOID(ReadScanProfileListInfo)
FAKE_VOID(ReadScanProfileList)
FAKE_VOID(WriteScanProfileList)
FAKE_VOID(ReadNetworkValue)
FAKE_VOID(WriteNetworkValue)
