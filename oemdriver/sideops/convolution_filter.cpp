// The 2D convolution filter the IO thread sends with a job. An enabling call
// replaces the coefficients of an earlier one rather than merging with them.
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/sideops/sideops_api.h"

namespace oem::api {

int Send2DConvolutionFilter(std::uint8_t enable, const std::int8_t* coefficients) {
  DebugPrint(kLogLevelCalls, "=> Send2DConvolutionFilter");
  SideStores& stores = Driver().side;
  if (enable == 0) {
    stores.SetConvolution({});
  } else if (enable == 1 && coefficients != nullptr) {
    ConvolutionFilter filter;
    filter.enable = 1;
    for (std::size_t k = 0; k < kConvolutionCoefficients; ++k) {
      const std::uint8_t nibble = ConvolutionNibble(coefficients[k]);
      filter.coefficients[k / 2] |= static_cast<std::uint8_t>(k % 2 == 0 ? nibble << 4 : nibble);
    }
    stores.SetConvolution(filter);
  }
  DebugPrint(kLogLevelCalls, "<= Send2DConvolutionFilter ret=%i", 1);
  return 1;
}

}  // namespace oem::api
