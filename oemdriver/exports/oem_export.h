// Marks the library's exported C functions; everything else stays hidden.
#pragma once

#define OEM_EXPORT extern "C" __attribute__((visibility("default")))
