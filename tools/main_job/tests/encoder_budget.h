// What a --timings file tells of the encoders' memory: every road hands
// them its sides' sizes, and what they held stayed within their budget.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "client/page_encoder.h"

namespace mainjob::testing {

// For a job of 300 dpi colour letter sides: at least one side was held.
inline void ExpectHeldWithinTheBudget(const std::map<std::string, double>& layers) {
  // The timings file gives whole kibibytes, rounded down.
  constexpr double kLetterSideKib = 2550 * 3 * 3300 / 1024;
  const double held = layers.count("held_kib") ? layers.at("held_kib") : 0.0;
  EXPECT_GE(held, kLetterSideKib);
  EXPECT_LE(held, static_cast<double>(kSideBudget >> 10));
}

}  // namespace mainjob::testing
