// A locale whose decimal separator is a comma, built for a test (the machine
// need not have one installed) and put in force for LC_NUMERIC.
#pragma once

#include <filesystem>

namespace platform::testing {

class CommaDecimalLocale {
 public:
  // Builds the locale with localedef in a temporary folder and selects it;
  // ok() tells whether that worked.
  CommaDecimalLocale();
  // Goes back to the "C" numeric locale and removes the folder.
  ~CommaDecimalLocale();
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace platform::testing
