// Per-thread last-error storage, one per thread in the whole process because
// it lives in the one platform library.
#include "platform/text/last_error.h"

namespace platform {

namespace {
thread_local Win32Error t_last_error = kErrorSuccess;
}  // namespace

Win32Error get_last_error() noexcept { return t_last_error; }

void set_last_error(Win32Error error) noexcept { t_last_error = error; }

}  // namespace platform
