// The tone curve.
#include "lld/settings/gamma_transfer.h"

#include <cmath>

namespace lld {

// Shifts an entry towards black or white by brightness, bends it with a contrast power curve that
// is mirrored around the middle, then applies the inverse gamma as exponent and scales back to a
// byte's range.
int GammaTransfer(int entry, int brightness, int contrast, double gamma) {
  if (!(gamma > 0) || !std::isfinite(gamma)) gamma = 1.0;
  double d = (brightness - 128) * 0.0078125;
  double e = entry / 255.0;
  e = d < 0 ? e * (d + 1) : e + (1 - e) * d;
  double f = (contrast - 128) * 0.0078125;
  double h = e > 0.5 ? 1 - e : e;
  if (h < 0) h = 0;
  // Contrast 64 gives the exponent 0.5, 128 gives 1 and 192 gives 2.
  double p = f < 0 ? f + 1 : (f == 1 ? 127 : 1 / (1 - f));
  double s = std::pow(2 * h, p) * 0.5;
  double t = e > 0.5 ? 1 - s : s;
  if (t < 0) t = 0;
  return static_cast<int>(std::pow(t, 1 / gamma) * 255);
}

}  // namespace lld
