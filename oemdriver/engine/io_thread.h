// The job's IO thread: the one thread that talks to the scanner during a
// job. It writes the job's packets into the front IO pipe (and the rear IO
// pipe for two IO streams), posts the release-unit packet with `last` set
// when the job ends, and ends when a pipe write fails (the job's end closed
// the pipes), releasing the unit first.
#pragma once

namespace oem {

class ScanJob;

void IOThread(ScanJob& job);

}  // namespace oem
