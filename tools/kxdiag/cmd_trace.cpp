/*
 * Runs the trace command: it takes file operands and at most one -o value, reads all records
 * through readProfileFiles and writes them with writeChromeTrace to standard output or to the
 * named file. Usage errors go through usageError and exit with 2; a read, open or write failure
 * exits with 1. When writing fails after the file was opened, the file is removed so no truncated
 * JSON is left behind.
 */
#include "argument_reader.h"
#include "chrome_trace.h"
#include "commands.h"
#include "profile_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace kxtool {

namespace {

const char* const traceHelp =
    "usage: kxdiag trace FILE... [-o OUT.json]\n"
    "\n"
    "Converts CPU hotspot files ([KX_PROFILE] records) into one Chrome Trace Event\n"
    "JSON file. Give every rotated file of every process that should appear; each\n"
    "scope becomes a complete event on its process and thread.\n"
    "\n"
    "To view it, open the file in https://ui.perfetto.dev, in the Performance panel\n"
    "of Chrome's DevTools (\"Load profile\") or in https://www.speedscope.app.\n"
    "\n"
    "ts and dur are exact microseconds; the earliest record starts at ts 1.000.\n"
    "otherData.timeBaseNs holds, as a string, the nanoseconds to add to ts * 1000\n"
    "to get a record's absolute start on the real-time clock.\n"
    "\n"
    "Lines that are not records are skipped; malformed records are counted and\n"
    "reported on standard error, one line per file, and do not stop the conversion.\n"
    "\n"
    "options:\n"
    "  -o, --output OUT.json  write the JSON to OUT.json instead of standard output\n"
    "  -h, --help             show this text\n"
    "\n"
    "exit status: 0 when the JSON was written, 1 when a file could not be read or\n"
    "written, 2 for bad arguments.\n";

const char* const command = "kxdiag trace";

// Prints one usage line with the command prefix and help hint, and returns 2 so callers can return
// its result directly.
int usageError(std::ostream& err, const std::string& message)
{
    err << command << ": " << message << " (try 'kxdiag trace --help')\n";
    return 2;
}

} // namespace

int runTrace(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const option longOptions[] = {
        { "output", required_argument, nullptr, 'o' },
        { "help", no_argument, nullptr, 'h' },
        { nullptr, 0, nullptr, 0 },
    };
    std::vector<std::string> files;
    std::string output;
    // Records whether -o was given, since output alone cannot show it before the empty-name check.
    bool haveOutput = false;
    // "o:" makes the short -o take a value, as the long "output" option does.
    ArgumentReader reader(args, "ho:", longOptions);
    for (int id = reader.next(); id != ArgumentReader::end; id = reader.next()) {
        switch (id) {
        case ArgumentReader::operand:
            // A lone "-" is no file name of ours, unless it follows "--".
            if (reader.text() == "-" && !reader.optionsEnded()) {
                return usageError(err, "unknown option '-'");
            }
            files.push_back(reader.text());
            break;
        case ArgumentReader::endOfOptions:
            break;
        case 'h':
            out << traceHelp;
            return 0;
        case 'o':
            // A second -o, as in "-o a.json -o b.json", is refused instead of letting one of them
            // win.
            if (haveOutput) {
                return usageError(err, "more than one output file");
            }
            output = reader.text();
            // An empty value such as "--output=" is refused here as a usage error instead of
            // failing later at open.
            if (output.empty()) {
                return usageError(err, "empty output file name");
            }
            haveOutput = true;
            break;
        // A trailing -o with no value; if an output was already given, the duplicate message takes
        // precedence.
        case ArgumentReader::missingValue:
            if (haveOutput) {
                return usageError(err, "more than one output file");
            }
            return usageError(err, "option '" + reader.text() + "' needs a file name");
        default:
            return usageError(err, "unknown option '" + reader.text() + "'");
        }
    }
    if (files.empty()) {
        return usageError(err, "no input files");
    }

    std::vector<ProfileEvent> events;
    if (!readProfileFiles(files, command, events, err)) {
        return 1;
    }
    // Without -o the JSON goes to out, and a write failure is caught after flushing.
    if (!haveOutput) {
        writeChromeTrace(events, out);
        out.flush();
        if (!out) {
            err << command << ": cannot write the JSON to standard output\n";
            return 1;
        }
        return 0;
    }
    // errno is cleared so that a zero after a failed open shows that no system reason was left,
    // and the generic text is printed instead.
    errno = 0;
    // Truncation replaces any earlier content, so the file holds exactly the JSON written now.
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        const int error = errno;
        err << command << ": cannot write '" << output << "': "
            << (error != 0 ? std::strerror(error) : "cannot open") << "\n";
        return 1;
    }
    writeChromeTrace(events, file);
    // Closing flushes the buffer, so write errors show in the stream state checked next.
    file.close();
    if (!file) {
        // Deletes the partly written file; the result of remove is not checked.
        std::remove(output.c_str());
        err << command << ": cannot write '" << output << "': write failed\n";
        return 1;
    }
    return 0;
}

} // namespace kxtool
