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

int usageError(std::ostream& err, const std::string& message)
{
    err << command << ": " << message << " (try 'kxdiag trace --help')\n";
    return 2;
}

} // namespace

int runTrace(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::vector<std::string> files;
    std::string output;
    bool haveOutput = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            out << traceHelp;
            return 0;
        } else if (arg == "-o" || arg == "--output" || arg.rfind("--output=", 0) == 0) {
            if (haveOutput) {
                return usageError(err, "more than one output file");
            }
            if (arg.rfind("--output=", 0) == 0) {
                output = arg.substr(9);
            } else if (i + 1 < args.size()) {
                output = args[++i];
            } else {
                return usageError(err, "option '" + arg + "' needs a file name");
            }
            if (output.empty()) {
                return usageError(err, "empty output file name");
            }
            haveOutput = true;
        } else {
            return usageError(err, "unknown option '" + arg + "'");
        }
    }
    if (files.empty()) {
        return usageError(err, "no input files");
    }

    std::vector<ProfileEvent> events;
    if (!readProfileFiles(files, command, events, err)) {
        return 1;
    }
    if (!haveOutput) {
        writeChromeTrace(events, out);
        out.flush();
        if (!out) {
            err << command << ": cannot write the JSON to standard output\n";
            return 1;
        }
        return 0;
    }
    errno = 0;
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        const int error = errno;
        err << command << ": cannot write '" << output << "': "
            << (error != 0 ? std::strerror(error) : "cannot open") << "\n";
        return 1;
    }
    writeChromeTrace(events, file);
    file.close();
    if (!file) {
        std::remove(output.c_str());
        err << command << ": cannot write '" << output << "': write failed\n";
        return 1;
    }
    return 0;
}

} // namespace kxtool
