// One tone-table entry after brightness, contrast and gamma.
#pragma once

namespace lld {

// Brightness and contrast 128 and gamma 1.0 leave every entry as it is. The
// result is 0 to 255; a gamma that is not a positive number counts as 1.0.
int GammaTransfer(int entry, int brightness, int contrast, double gamma);

}  // namespace lld
