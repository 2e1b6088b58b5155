// The processor's time-stamp counter frequency, measured against the
// performance counter, for the log's millisecond time prefix.
#pragma once

namespace oem {

// Nine samples of one twentieth of a second each; the mean in MHz.
double MeasureCpuFrequency();

// Milliseconds from the time-stamp counter at `mhz`.
double GetTimeMs(double mhz);

}  // namespace oem
