/* The emulated bridge's own control entry point, beside the NvUSB_ ones:
 * one control command line in, its reply text out (see the bus's control
 * commands). For tests and tools; the OEM library never calls it. */
#ifndef DUNE9X_EMULATOR_BRIDGE_NVEMU_CONTROL_H
#define DUNE9X_EMULATOR_BRIDGE_NVEMU_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns 1 when the command was done; the reply (or the complaint) is
 * written NUL-terminated into reply, cut to replySize. */
int NvEmu_Control(const char* command, char* reply, uint32_t replySize);
typedef int (*NvEmu_Control_t)(const char* command, char* reply, uint32_t replySize);

#ifdef __cplusplus
}
#endif

#endif
