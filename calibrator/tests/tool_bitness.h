// The tool's bitness for a wrapper a test runs in its own process.
#pragma once

#include "platform/base/bitness.h"

namespace calibrator::testing {

// Declares this process x86, as the tool is, for the scope's life: its
// folders, registry view and modules are then the ones the tool gets.
class ToolBitness {
 public:
  ToolBitness() { platform::set_process_bitness(platform::Bitness::X86); }
  ~ToolBitness() { platform::set_process_bitness(m_Declared); }
  ToolBitness(const ToolBitness&) = delete;
  ToolBitness& operator=(const ToolBitness&) = delete;

 private:
  const platform::Bitness m_Declared = platform::process_bitness();
};

}  // namespace calibrator::testing
