// The logging block as the store classes carry it: the block's operations
// come without `override`, while the store's own operations are marked, which
// clang would otherwise report as inconsistent.
#pragma once

#include "common/logging/log_client.h"

#if defined(__clang__)
#define DUNE9X_STORE_LOGGING_BLOCK(featureLiteral)                               \
  _Pragma("clang diagnostic push")                                               \
  _Pragma("clang diagnostic ignored \"-Winconsistent-missing-override\"")        \
  DUNE9X_LOGGING_BLOCK(featureLiteral)                                           \
  _Pragma("clang diagnostic pop")
#else
#define DUNE9X_STORE_LOGGING_BLOCK(featureLiteral) DUNE9X_LOGGING_BLOCK(featureLiteral)
#endif
