/* The synthetic sides the fake OEM library delivers, shared with the tests
 * that check the bytes: side s (from 0), line l, byte b of a content line,
 * and the background level of the lines after the content and of the
 * background raster. */
#ifndef DUNE9X_LLD_FAKE_OEM_FAKE_SIDE_H
#define DUNE9X_LLD_FAKE_OEM_FAKE_SIDE_H

#include <stdint.h>

#define FAKE_BACKGROUND_BYTE 0x5A

static inline uint8_t fake_side_byte(uint32_t side, uint32_t line, uint32_t column) {
  return (uint8_t)(0x80u | ((side * 5u + line * 3u + column) & 0x3Fu));
}

#endif
