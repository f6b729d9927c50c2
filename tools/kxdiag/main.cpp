// kxdiag: validates configurations, shows the flags in force, turns hotspot
// files into timelines and tables, and lists and removes the files left behind.
#include "commands.h"

#include <cstring>
#include <exception>
#include <iostream>

namespace {

// One entry of the command table: the word typed after kxdiag, its one-line description for usage,
// and the function that runs it.
struct Command {
    const char* name;
    const char* summary;
    int (*run)(const std::vector<std::string>&, std::ostream&, std::ostream&);
};

// usage lists the commands in this order; main looks them up by exact name.
const Command commands[] = {
    { "check", "validate log.ini, env.ini and tools.json as the library reads them", kxtool::runCheck },
    { "flags", "list the 145 execution-control flags with their values and sources", kxtool::runFlags },
    { "trace", "convert CPU hotspot files to Chrome Trace Event JSON", kxtool::runTrace },
    { "summary", "per-scope duration statistics of CPU hotspot files", kxtool::runSummary },
    { "ls", "list the log files, tool files and snapshot archives of each process", kxtool::runLs },
    { "clean", "remove the files of ended processes, keeping the most recent", kxtool::runClean },
};

void usage(std::ostream& out)
{
    out << "usage: kxdiag <command> [options]\n\ncommands:\n";
    for (const Command& command : commands) {
        // Names are padded to a 10-character column, so "ls" gets 8 spaces.
        out << "  " << command.name << std::string(10 - std::strlen(command.name), ' ') << command.summary << "\n";
    }
    out << "\n'kxdiag <command> --help' describes a command.\n";
}

} // namespace

int main(int argc, char** argv)
{
    // No command at all is a usage error, with the help text on stderr and status 2; an explicit
    // help request prints it to stdout with status 0.
    if (argc < 2) {
        usage(std::cerr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        usage(std::cout);
        return 0;
    }
    for (const Command& command : commands) {
        if (name == command.name) {
            try {
                // Only the words after the command name are passed on.
                return command.run(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
            } catch (const std::exception& e) {
                std::cerr << "kxdiag " << name << ": " << e.what() << "\n";
                return 1;
            }
        }
    }
    // No command name matched.
    std::cerr << "kxdiag: unknown command '" << name << "' (try 'kxdiag --help')\n";
    return 2;
}
