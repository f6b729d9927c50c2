/*
 * Runs "kxdiag check": it reads the options, can point the configuration lookup at another
 * directory, then makes the library read its files and prints where each file was found. After
 * that it prints the log settings in force, the tools, crash snapshot and snapshot configuration,
 * and the library's notes on skipped or defaulted elements. The library prints parts of this
 * itself to the process's standard output, so out is flushed before each such display and
 * std::cout after it, which keeps the sections in order. The exit status is 1 when any note marks
 * a skipped element or notes were dropped.
 */
#include "argument_reader.h"
#include "commands.h"
#include "etc_dir.h"

#include <kxdiag/kxdiag.h>
#include <kxdiag/log.h>
#include <kxdiag/snapper.h>
#include <kxdiag/snapper_cfg.h>

#include <unistd.h>

#include <cstring>
#include <iostream>

namespace kxtool {
namespace {

void help(std::ostream& out)
{
    out << "usage: kxdiag check [--etc DIR]\n"
           "\n"
           "Reads log.ini, env.ini and tools.json the way the library does and prints\n"
           "what it will use: the files found, the log settings in force, the tools,\n"
           "crash snapshot and snapshot configuration. Then one line for every element\n"
           "the library skips or replaces by a default:\n"
           "  <file>: <element>: <why>; <what is used instead>\n"
           "\n"
           "Files are looked up in KORA_ETC_PATH, then in KORA_PATH/etc.\n"
           "\n"
           "options:\n"
           "  --etc DIR   look up the files in DIR (as KORA_ETC_PATH=DIR would)\n"
           "  -h, --help  show this help\n"
           "\n"
           "exit status: 0 when nothing is skipped (defaults only), 1 when an element is\n"
           "skipped, 2 for usage errors.\n";
}

// Where the library finds a file, and whether anything is there.
std::string located(kxsnapper::JsonCfgTools& lookup, const char* name)
{
    // An empty path is reported as not found. A path whose file is absent still shows where the
    // library would look.
    const std::string path = lookup.getCfgFile(name);
    if (path.empty()) {
        return "not found";
    }
    if (::access(path.c_str(), F_OK) != 0) {
        return path + " (missing)";
    }
    return path;
}

std::string afterStatus(const std::string& reply)
{
    // Keeps what follows the first semicolon of the library's reply, or nothing when there is
    // none: "ok;4096" gives "4096".
    const auto semicolon = reply.find(';');
    return semicolon == std::string::npos ? std::string() : reply.substr(semicolon + 1);
}

// The library's own displays write to the process's standard output.
void section(std::ostream& out, const char* title)
{
    out << "\n== " << title << " ==\n";
    out.flush();
}

} // namespace

int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // 256 lies beyond every character value, so it cannot clash with the short option 'h' or with
    // the reader's negative results.
    enum { OPT_ETC = 256 };
    const option longOptions[] = {
        { "etc", required_argument, nullptr, OPT_ETC },
        { "help", no_argument, nullptr, 'h' },
        { nullptr, 0, nullptr, 0 },
    };
    std::string etc;
    bool haveEtc = false;
    ArgumentReader reader(args, "h", longOptions);
    for (int id = reader.next(); id != ArgumentReader::end; id = reader.next()) {
        switch (id) {
        case 'h':
            help(out);
            return 0;
        case OPT_ETC:
            etc = reader.text();
            haveEtc = true;
            break;
        case ArgumentReader::missingValue:
            err << "kxdiag check: --etc needs a directory (try 'kxdiag check --help')\n";
            return 2;
        // Besides unknown options, this also catches operands and "--", so any extra argument ends
        // with status 2.
        default:
            // The command takes no operands, not even after "--".
            err << "kxdiag check: unknown option '" << reader.text() << "' (try 'kxdiag check --help')\n";
            return 2;
        }
    }
    // useEtcDir returns etcDirInUse to go on. Any other value is already the exit status.
    if (haveEtc) {
        const int status = useEtcDir("check", etc, args, err);
        if (status != etcDirInUse) {
            return status;
        }
    }

    // log.ini was read when the library loaded; tools.json and env.ini are read
    // on first use, so use them now.
    kxsnapper::ToolsCfgTool* tools = kxsnapper::ToolsCfgTool::instance();
    kxsnapper::SnapShotCfgTool snapshot;
    // The change report the flags log on "QVS" would land in the output.
    kxsnapper::utils::closeLog();
    kxctrlInit();
    kxsnapper::utils::reopenLog();
    // Read only after the log has been reopened, so it shows the path the library settled on.
    const std::string logPath = kxlog::api::getKxlogPath();

    out << "Configuration files (KORA_ETC_PATH, then KORA_PATH/etc):\n";
    for (const char* name : { "log.ini", "env.ini", "tools.json" }) {
        // Pads each name to 12 characters so the paths line up: "log.ini" gets 5 spaces and
        // "tools.json" gets 2.
        out << "  " << name << std::string(12 - std::strlen(name), ' ') << located(*tools, name) << "\n";
    }

    section(out, "Log settings");
    out << "log_dir:        " << afterStatus(kxlog::api::getLogDir()) << "\n";
    out << "log directory:  " << logPath << "\n";
    out << "file_size:      " << afterStatus(kxlog::api::getLogSetting("file_size")) << " KiB per file\n";
    out << "rotate:         " << afterStatus(kxlog::api::getLogSetting("rotate")) << " files kept\n";
    out << "levels:         " << afterStatus(kxlog::api::getLogLevel()) << "\n";
    // Flushed before showAllInfo, which writes straight to standard output.
    out.flush();
    kxlog::api::showAllInfo();

    section(out, "Tools configuration");
    tools->cfg.show();
    // The library's show() writes to std::cout. Flushing it here keeps that text ahead of the next
    // section when out is a different buffer.
    std::cout.flush();

    section(out, "Crash snapshot");
    tools->cfg.crashSnapshot.show("");
    std::cout.flush();

    section(out, "Snapshot rules");
    snapshot.cfg.show();
    std::cout.flush();

    const auto notes = kxlog::api::getConfigNotes();
    // Notes the library could not keep are counted here but not listed.
    const size_t dropped = kxlog::api::getDroppedConfigNotes();
    size_t skipped = 0;
    section(out, "Skipped and defaulted elements");
    for (const auto& note : notes) {
        out << note.file << ": " << note.element << ": " << note.why << "; " << note.instead << "\n";
        skipped += note.skipped ? 1 : 0;
    }
    if (dropped != 0) {
        out << "(" << dropped << " more not kept)\n";
    }
    // Every note that is not marked skipped counts as defaulted.
    out << skipped << " skipped, " << notes.size() - skipped << " defaulted\n";
    // Dropped notes cannot be shown, so, like skipped ones, they make the exit status 1.
    return skipped != 0 || dropped != 0 ? 1 : 0;
}

} // namespace kxtool
