/*
 * Runs the summary command: it collects file operands, reads every record from them through
 * readProfileFiles and hands the pooled events to summarizeScopes. Before the table it prints one
 * line counting the records, scopes, distinct processes and distinct threads. Usage problems exit
 * with 2; an unreadable file or a failed write to out exits with 1.
 */
#include "argument_reader.h"
#include "commands.h"
#include "number_text.h"
#include "profile_files.h"
#include "scope_summary.h"

#include <set>
#include <utility>

namespace kxtool {

namespace {

const char* const summaryHelp =
    "usage: kxdiag summary FILE...\n"
    "\n"
    "Prints per-scope duration statistics of CPU hotspot files ([KX_PROFILE]\n"
    "records): count, total, mean, p50, p99 and max, in microseconds, largest\n"
    "total first. Records of every given file (rotated files, several processes)\n"
    "are taken together by scope name. Percentiles are nearest-rank values.\n"
    "\n"
    "Lines that are not records are skipped; malformed records are counted and\n"
    "reported on standard error, one line per file.\n"
    "\n"
    "options:\n"
    "  -h, --help  show this text\n"
    "\n"
    "exit status: 0 when the table was written, 1 when a file could not be read,\n"
    "2 for bad arguments.\n";

// Prefix of every error line, also passed to readProfileFiles for its own messages.
const char* const command = "kxdiag summary";

} // namespace

int runSummary(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const option longOptions[] = {
        { "help", no_argument, nullptr, 'h' },
        { nullptr, 0, nullptr, 0 },
    };
    std::vector<std::string> files;
    ArgumentReader reader(args, "h", longOptions);
    for (int id = reader.next(); id != ArgumentReader::end; id = reader.next()) {
        switch (id) {
        case ArgumentReader::operand:
            // A lone "-" is no file name of ours, unless it follows "--".
            if (reader.text() == "-" && !reader.optionsEnded()) {
                err << command << ": unknown option '-' (try 'kxdiag summary --help')\n";
                return 2;
            }
            files.push_back(reader.text());
            break;
        // The "--" marker adds nothing itself; the operands after it are still taken as files.
        case ArgumentReader::endOfOptions:
            break;
        case 'h':
            out << summaryHelp;
            return 0;
        default:
            err << command << ": unknown option '" << reader.text() << "' (try 'kxdiag summary --help')\n";
            return 2;
        }
    }
    // With no operand there is nothing to read, so this is a usage error with status 2.
    if (files.empty()) {
        err << command << ": no input files (try 'kxdiag summary --help')\n";
        return 2;
    }

    std::vector<ProfileEvent> events;
    // readProfileFiles writes its own messages to err; on false nothing goes to out and the status
    // is 1.
    if (!readProfileFiles(files, command, events, err)) {
        return 1;
    }
    std::set<std::int32_t> processes;
    // Threads are keyed together with their pid, since the same tid in two processes is two
    // threads: (100, 7) and (200, 7) count as 2.
    std::set<std::pair<std::int32_t, std::uint64_t>> threads;
    for (const ProfileEvent& event : events) {
        processes.insert(event.pid);
        threads.insert({ event.pid, event.tid });
    }
    const std::vector<ScopeStats> stats = summarizeScopes(events);
    // The count line is printed even when no records were found; the table follows only when at
    // least one scope exists.
    out << counted(events.size(), "record") << ", " << counted(stats.size(), "scope") << ", "
        << counted(processes.size(), "process") << ", " << counted(threads.size(), "thread") << "\n";
    if (!stats.empty()) {
        writeScopeTable(stats, out);
    }
    // Flushing first makes a write failure show in the stream state before the exit status is
    // chosen.
    out.flush();
    if (!out) {
        err << command << ": cannot write to standard output\n";
        return 1;
    }
    return 0;
}

} // namespace kxtool
