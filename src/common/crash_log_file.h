#ifndef KXDIAG_COMMON_CRASH_LOG_FILE_H
#define KXDIAG_COMMON_CRASH_LOG_FILE_H

namespace kxcommon {

// The process's current log file as a fatal-signal handler reaches it: through
// one atomic pointer, without a lock and without allocating. The logging
// service publishes the sink that writes the log file; the crash capture writes
// its last lines into the descriptor.
class CrashLogFile {
public:
    // Writes out what the file still buffers, unless the file's lock is taken
    // at this moment (perhaps by the very thread that crashed): then nothing.
    // Never blocks, never allocates, never throws.
    virtual void flushIfFree() noexcept = 0;
    // The descriptor of the file open in this process, or -1 (none open yet,
    // or only the one a forked child inherited from its parent).
    virtual int descriptor() const noexcept = 0;

protected:
    ~CrashLogFile() = default;
};

// Makes file (or nothing) the published one.
void publishCrashLogFile(CrashLogFile* file) noexcept;
// Called by a file that goes away: clears the published one if it is file.
void withdrawCrashLogFile(CrashLogFile* file) noexcept;
// The published file, or null. Async-signal-safe.
CrashLogFile* crashLogFile() noexcept;

} // namespace kxcommon

#endif
