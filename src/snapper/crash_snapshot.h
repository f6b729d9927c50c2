#ifndef KXDIAG_SNAPPER_CRASH_SNAPSHOT_H
#define KXDIAG_SNAPPER_CRASH_SNAPSHOT_H

#include <kxdiag/snapper_cfg.h>

namespace kxsnapper {

class ZipTools;

// When cfg enables it: installs, once per process, handlers for SIGSEGV,
// SIGBUS, SIGILL, SIGFPE and SIGABRT that write the fatal-signal line and the
// stack into the log file and to standard error, pack what cfg's data names
// into snapshot_<pid>.crash.<second>.zip in zip's snapshot directory, and then
// hand the signal to the disposition they replaced. Every call gives the
// calling thread an alternate signal stack, so its stack overflow is caught
// too. When cfg leaves it off, nothing is touched.
void installCrashSnapshot(const CrashSnapshotCfg& cfg, ZipTools& zip);

} // namespace kxsnapper

#endif
