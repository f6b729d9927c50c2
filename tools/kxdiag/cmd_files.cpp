// kxdiag ls and kxdiag clean: the files the library left in its directories.
#include "argument_reader.h"
#include "commands.h"
#include "etc_dir.h"
#include "file_inventory.h"
#include "number_text.h"

#include <kxdiag/log.h>
#include <kxdiag/snapper.h>
#include <kxdiag/snapper_cfg.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <string>
#include <string_view>
#include <vector>

namespace kxtool {

namespace {

// Printed by ls -h. It states the rules runLs and libraryDirs follow: which directories are
// scanned, the order processes are listed in, and when the exit status is 1.
const char* const lsHelp =
    "usage: kxdiag ls [--etc DIR]\n"
    "\n"
    "Finds the directories the library uses, the way it finds them (log.ini,\n"
    "tools.json and HOME, as 'kxdiag check' shows): the log directory, the\n"
    "directory of every tool's output files and the snapshot directory beside\n"
    "the log directory. Lists, per process id, the log files, tool files and\n"
    "snapshot archives the library made there, with modification time and size,\n"
    "newest process first (by its newest file), and whether that process is still\n"
    "running. The last line sums them up:\n"
    "  <P> processes (<R> running), <F> files, <B> bytes\n"
    "\n"
    "Only names the library makes are listed (see 'kxdiag clean --help');\n"
    "symbolic links, directories and every other file are not. Relative tool\n"
    "directories are taken from the current directory.\n"
    "\n"
    "options:\n"
    "  --etc DIR   look up the files in DIR (as KORA_ETC_PATH=DIR would)\n"
    "  -h, --help  show this help\n"
    "\n"
    "exit status: 0 when every directory could be read (a missing one holds\n"
    "nothing), 1 when one could not be read, 2 for usage errors.\n";

// Printed by clean -h. The keep, older-than and running rules it states are the ones the loop in
// runClean applies per process.
const char* const cleanHelp =
    "usage: kxdiag clean [--etc DIR] [--keep N] [--older-than DAYS] [--dry-run]\n"
    "\n"
    "Removes the files 'kxdiag ls' lists of processes that are no longer running,\n"
    "except those of the N most recent of these processes (by their newest file)\n"
    "and, with --older-than, those of every process with a file younger than DAYS\n"
    "days. Never removed: a file of a running process; a file whose name the\n"
    "library does not make; a symbolic link, a directory, or what a link points\n"
    "to. The names, matched exactly, numbers in decimal as the library writes them:\n"
    "  umd.<pid>.<second>[_<n>].log       in the log directory\n"
    "  <tool>.<pid>.<second>[_<n>].log    in a tool's directory, <tool> being one of\n"
    "                                     CpuHotSpot, UmdHotSpot, memTracing, trace,\n"
    "                                     profile, trapInfo, gpuHotspot, hangDump,\n"
    "                                     kernelImageInfo, diagnose, ringbufferTrace\n"
    "                                     (those configured for that directory)\n"
    "  snapshot_<pid>.<rule>.<stamp>.zip  in the snapshot directory, from a rule,\n"
    "  snapshot_<pid>_<rule>_<stamp>.zip  from the end of a collection window\n"
    "  snapshot_<pid>.crash.<second>.zip  and from a crash\n"
    "\n"
    "Prints one line per file, \"removed <path> (<B> bytes)\", then\n"
    "  removed <F> files of <P> processes, <B> bytes freed; kept <K> processes (<R> running)\n"
    "With --dry-run \"removed\" reads \"would remove\", and nothing is removed.\n"
    "\n"
    "options:\n"
    "  --etc DIR          look up the files in DIR (as KORA_ETC_PATH=DIR would)\n"
    "  --keep N           keep the N most recent ended processes (default 20)\n"
    "  --older-than DAYS  keep every process with a file younger than DAYS days\n"
    "  --dry-run          print what would be removed, remove nothing\n"
    "  -h, --help         show this help\n"
    "\n"
    "exit status: 0 when every file chosen was removed, 1 when a directory could\n"
    "not be read or a file could not be removed, 2 for usage errors.\n";

// The log file sink's configured name: its files are umd.<pid>.<second>[_<n>].log.
const char* const logFileName = "umd.log";

// Filled by parseOptions for both commands. ls only ever sets etc and haveEtc, because its option
// table has no other entries.
struct Options {
    std::string etc;
    bool haveEtc = false;
    // The default matches the 20 stated in the clean help.
    long keep = 20;
    // A value of -1 means --older-than was not given. runClean tests for values of 0 and above.
    long olderThanDays = -1;
    bool dryRun = false;
};

// These start at 256, above any character, so getopt's val cannot be mistaken for 'h' or for the
// reader's negative result codes.
enum OptionId { OPT_ETC = 256, OPT_KEEP, OPT_OLDER_THAN, OPT_DRY_RUN };

// A whole number from 0 to max, nothing else around it.
bool parseCount(std::string_view text, long max, long& value)
{
    // Fails on anything parseDecimal rejects or on a value above max. Both bounds passed in fit in
    // a long, so the cast below cannot overflow.
    std::uint64_t parsed = 0;
    if (!parseDecimal(text, static_cast<std::uint64_t>(max), parsed)) {
        return false;
    }
    value = static_cast<long>(parsed);
    return true;
}

// Returns -1 to go on, otherwise the exit status.
int parseOptions(const std::string& command, const std::vector<std::string>& args, Options& options,
    std::ostream& out, std::ostream& err)
{
    // The same parser serves both commands. This flag picks the option table and the help text.
    const bool clean = command == "clean";
    const option lsOptions[] = {
        { "etc", required_argument, nullptr, OPT_ETC },
        { "help", no_argument, nullptr, 'h' },
        { nullptr, 0, nullptr, 0 },
    };
    const option cleanOptions[] = {
        { "etc", required_argument, nullptr, OPT_ETC },
        { "keep", required_argument, nullptr, OPT_KEEP },
        { "older-than", required_argument, nullptr, OPT_OLDER_THAN },
        { "dry-run", no_argument, nullptr, OPT_DRY_RUN },
        { "help", no_argument, nullptr, 'h' },
        { nullptr, 0, nullptr, 0 },
    };
    const std::string name = "kxdiag " + command;
    // Returns 2 so that every usage error can be a single return statement.
    auto usageError = [&](const std::string& message) {
        err << name << ": " << message << " (try '" << name << " --help')\n";
        return 2;
    };

    // Options are read to the end before an operand is refused.
    std::vector<std::string> operands;
    // "h" is the only short option. Every other option is long and gets an OptionId.
    ArgumentReader reader(args, "h", clean ? cleanOptions : lsOptions);
    for (int id = reader.next(); id != ArgumentReader::end; id = reader.next()) {
        switch (id) {
        case 'h':
            out << (clean ? cleanHelp : lsHelp);
            return 0;
        case OPT_ETC:
            options.etc = reader.text();
            options.haveEtc = true;
            break;
        case OPT_KEEP:
            // The bounds keep the later arithmetic in range: at most 1000000 days times 86400
            // seconds is 8.64e10, well inside the int64 that runClean subtracts it from.
            if (!parseCount(reader.text(), 1000000000L, options.keep)) {
                return usageError("--keep: '" + reader.text() + "' is not a whole number");
            }
            break;
        case OPT_OLDER_THAN:
            if (!parseCount(reader.text(), 1000000L, options.olderThanDays)) {
                return usageError("--older-than: '" + reader.text() + "' is not a whole number of days");
            }
            break;
        case OPT_DRY_RUN:
            options.dryRun = true;
            break;
        case ArgumentReader::operand:
            operands.push_back(reader.text());
            break;
        // Arguments after "--" still arrive as operands and are refused below.
        case ArgumentReader::endOfOptions:
            break;
        case ArgumentReader::missingValue:
            return usageError("option '" + reader.text() + "' needs a value");
        default:
            return usageError("unknown option '" + reader.text() + "'");
        }
    }
    // Only the first operand is named in the message.
    if (!operands.empty()) {
        return usageError("unexpected argument '" + operands.front() + "'");
    }
    if (options.haveEtc) {
        const int status = useEtcDir(command, options.etc, args, err);
        if (status != etcDirInUse) {
            return status;
        }
    }
    // -1 tells the caller to go on. Every other return value is an exit status.
    return -1;
}

// dir as an absolute path ending in "/", symbolic links of its existing part resolved.
std::string canonicalDir(const std::string& dir)
{
    // The error_code overload does not throw. When resolving fails, the directory is used as
    // written.
    std::error_code ec;
    std::string path = std::filesystem::weakly_canonical(dir, ec).string();
    if (ec) {
        path = dir;
    }
    // A single trailing slash makes "/var/log" and "/var/log/" the same key in addFamily.
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

void addFamily(std::vector<WatchedDir>& dirs, const std::string& dir, FileFamily family)
{
    const std::string path = canonicalDir(dir);
    // Configured directories that resolve to the same path become one entry holding several
    // families, so each directory is scanned once.
    auto found = std::find_if(dirs.begin(), dirs.end(), [&](const WatchedDir& watched) { return watched.path == path; });
    if (found == dirs.end()) {
        // An entry starts as not missing. Only the later scan can mark it missing.
        dirs.push_back({ path, {}, false });
        found = dirs.end() - 1;
    }
    found->families.push_back(std::move(family));
}

// The directories as the library of a host started here would use them.
std::vector<WatchedDir> libraryDirs()
{
    // Reading tools.json may log on "QVS": the tool leaves no log file of its own.
    kxsnapper::utils::closeLog();
    // The log directory is read after the log is closed, and both the rotated log files and the
    // snapshot directory are derived from it.
    const std::string logDir = kxlog::api::getKxlogPath();
    std::vector<WatchedDir> dirs;
    addFamily(dirs, logDir, FileFamily::rotated(logFileName));
    kxsnapper::ToolsCfg& tools = kxsnapper::ToolsCfgTool::instance()->cfg;
    // This walks every file type from CPU_HOTSPOT to RINGBUFFER_TRACE inclusive, relying on their
    // values being consecutive.
    for (int type = kxsnapper::CPU_HOTSPOT; type <= kxsnapper::RINGBUFFER_TRACE; ++type) {
        const auto fileType = static_cast<kxsnapper::SNAPPER_FILE_TYPE>(type);
        const kxsnapper::LogCfg* log = tools.getLogCfg(fileType);
        // The library opens no file for a tool whose output settings are unusable.
        if (log->isUsable()) {
            // getRealDir turns the configured directory into the one the library opens. As the
            // help says, a relative one is taken from the current directory.
            addFamily(dirs, kxsnapper::LogCfg::getRealDir(log->logDir),
                FileFamily::rotated(kxsnapper::ToolsCfg::getSnapperFileName(fileType)));
        }
    }
    // The archiver writes beside the log directory.
    addFamily(dirs, logDir + "/../snapshot", FileFamily::archives());
    // The order is the log directory first, then tool directories in file-type order, then the
    // snapshot directory. A directory seen before keeps its first place.
    return dirs;
}

std::string localTime(std::int64_t seconds)
{
    // localtime_r fills parts without shared state. When it fails, the text stays "?".
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts {};
    char text[32] = "?";
    if (::localtime_r(&time, &parts) != nullptr) {
        // The format gives 19 characters, which fit in the 32-byte buffer with its terminator.
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

// Every problem goes to err with the command's name. Any problem at all makes the exit status 1.
int reportProblems(const std::string& command, const std::vector<std::string>& problems, std::ostream& err)
{
    for (const std::string& problem : problems) {
        err << "kxdiag " << command << ": " << problem << "\n";
    }
    return problems.empty() ? 0 : 1;
}

} // namespace

int runLs(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Options options;
    const int status = parseOptions("ls", args, options, out, err);
    if (status != -1) {
        return status;
    }
    std::vector<WatchedDir> dirs = libraryDirs();
    std::vector<std::string> problems;
    // dirs is passed non-const, and missing is only ever set false before this call, so any
    // "(missing)" printed below comes from this scan.
    const std::vector<ProcessFiles> processes = collectProcessFiles(dirs, problems);

    // Paths are padded to the longest one. Sizes are right-aligned to the widest number, at least
    // 1 digit wide: sizes 5 and 12345 give width 5.
    std::size_t dirWidth = 0;
    std::size_t sizeWidth = 1;
    for (const WatchedDir& dir : dirs) {
        dirWidth = std::max(dirWidth, dir.path.size());
    }
    for (const ProcessFiles& process : processes) {
        for (const FoundFile& file : process.files) {
            sizeWidth = std::max(sizeWidth, std::to_string(file.size).size());
        }
    }
    out << "directories:\n";
    for (const WatchedDir& dir : dirs) {
        // std::left stays in force on out until the file lines set std::right.
        out << "  " << std::left << std::setw(static_cast<int>(dirWidth)) << dir.path << "  ";
        const char* separator = "";
        for (const FileFamily& family : dir.families) {
            out << separator << family.label();
            separator = ", ";
        }
        out << (dir.missing ? " (missing)\n" : "\n");
    }
    std::size_t files = 0;
    std::size_t running = 0;
    std::uint64_t bytes = 0;
    for (const ProcessFiles& process : processes) {
        // Processes print in the order collectProcessFiles returns them, which the help gives as
        // newest first.
        out << "\nprocess " << process.pid << (process.running ? ", running\n" : ", ended\n");
        for (const FoundFile& file : process.files) {
            out << "  " << localTime(file.mtime) << "  " << std::right << std::setw(static_cast<int>(sizeWidth))
                << file.size << "  " << file.path() << "\n";
        }
        files += process.files.size();
        running += process.running ? 1 : 0;
        bytes += process.bytes;
    }
    out << "\n" << counted(processes.size(), "process") << " (" << running << " running), "
        << counted(files, "file") << ", " << counted(bytes, "byte") << "\n";
    out.flush();
    // The listing and summary are written even when a directory could not be read. The problems
    // follow on err and decide the exit status.
    return reportProblems("ls", problems, err);
}

int runClean(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Options options;
    const int status = parseOptions("clean", args, options, out, err);
    if (status != -1) {
        return status;
    }
    std::vector<WatchedDir> dirs = libraryDirs();
    std::vector<std::string> problems;
    const std::vector<ProcessFiles> processes = collectProcessFiles(dirs, problems);

    // Seconds since the epoch, compared below with each process's newest file time.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const char* verb = options.dryRun ? "would remove " : "removed ";
    std::size_t ended = 0;
    std::size_t kept = 0;
    std::size_t running = 0;
    std::size_t removedProcesses = 0;
    std::size_t removedFiles = 0;
    std::uint64_t freed = 0;
    for (const ProcessFiles& process : processes) {
        // Newest first: the first keep ended processes are the most recent.
        const bool recent = !process.running && ended++ < static_cast<std::size_t>(options.keep);
        // With --older-than 7, a process is young when its newest file is later than now - 604800.
        // With 0, only a file stamped later than now keeps it.
        const bool young = options.olderThanDays >= 0 && process.newest > now - options.olderThanDays * 86400;
        // Looked at again just before its files go: it may have been started since.
        const bool alive = process.running || isRunning(process.pid);
        // A process kept for any reason counts once in kept. It counts in running only if it is
        // alive.
        if (alive || recent || young) {
            ++kept;
            running += alive ? 1 : 0;
            continue;
        }
        bool any = false;
        for (const FoundFile& file : process.files) {
            std::string error;
            // In a dry run nothing is removed, but each file is still printed and counted as if it
            // were. A failed removal is recorded as a problem and left out of the counts.
            if (!options.dryRun && !removeListedFile(file, error)) {
                problems.push_back("cannot remove '" + file.path() + "': " + error);
                continue;
            }
            out << verb << file.path() << " (" << counted(file.size, "byte") << ")\n";
            ++removedFiles;
            freed += file.size;
            any = true;
        }
        // A process counts as removed when at least one of its files went, even if others could
        // not be removed.
        removedProcesses += any ? 1 : 0;
    }
    out << verb << counted(removedFiles, "file") << " of "
        << counted(removedProcesses, "process") << ", " << counted(freed, "byte")
        << (options.dryRun ? "" : " freed") << "; kept " << counted(kept, "process") << " ("
        << running << " running)\n";
    out.flush();
    // Any unreadable directory or failed removal gives exit status 1, after the summary has been
    // written.
    return reportProblems("clean", problems, err);
}

} // namespace kxtool
