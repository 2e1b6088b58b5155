// Until the library has its IO thread, a job ends at once with a system
// error instead of scanning.
#include "oemdriver/command/error_codes.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/engine/io_thread.h"
#include "oemdriver/engine/packet_header.h"
#include "oemdriver/engine/scan_job.h"

namespace oem {

void IOThread(ScanJob& job) {
  DebugPrint(1, "IOThread: not available in this build");
  PacketHeader failure;
  failure.status = 250;
  failure.dwStatusLong = kErrorSystem;
  PacketHeader end_of_page;
  end_of_page.type = kPacketEndOfPage;
  PacketHeader release = failure;
  release.type = kPacketReleaseUnit;
  release.last = 1;
  DataPipe* front = job.Pipe(kFrontIoPipe);
  front->IncreasePageCount();
  for (const PacketHeader* h : {&failure, &end_of_page, &release}) {
    if (!front->Write(kPacketHeaderSize, h)) return;
  }
}

}  // namespace oem
