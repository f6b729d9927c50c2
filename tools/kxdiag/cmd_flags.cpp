/*
 * Runs the flags command: it reads its options, records each flag's built-in value, loads the
 * flags through kxctrlInit and prints one aligned row per flag. The defaults must be taken before
 * kxctrlInit runs, because afterwards the variables hold the loaded values and only flagSource
 * tells where each came from. The log is closed around the load so its change report stays out of
 * the table. Each of the first four columns is as wide as its longest entry, header included, and
 * the source column comes last without padding.
 */
#include "argument_reader.h"
#include "commands.h"

#include <kxdiag/ctrl.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/snapper.h>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <string>
#include <vector>

namespace kxtool {
namespace {

// Gives the word shown in the TYPE column; any type not listed here prints as "none".
const char* typeName(kxctrl::Flag::Type type)
{
    switch (type) {
    case kxctrl::Flag::TYPE_BOOL:
        return "bool";
    case kxctrl::Flag::TYPE_INT:
        return "int32";
    case kxctrl::Flag::TYPE_UINT:
        return "uint32";
    case kxctrl::Flag::TYPE_SIZE:
        return "size";
    case kxctrl::Flag::TYPE_UINT64:
        return "uint64";
    case kxctrl::Flag::TYPE_STRING:
        return "string";
    default:
        return "none";
    }
}

const char* const kUsage = "usage: kxdiag flags [--etc DIR]\n"
                           "\n"
                           "Loads the execution-control flags exactly as kxctrlInit does (environment, env.ini,\n"
                           "derivation rules, feature-mask relays) and prints every flag with its type, value,\n"
                           "default and where the value came from: environment, env.ini, derived, relayed or\n"
                           "default. Flags without a variable show \"-\".\n"
                           "\n"
                           "  --etc DIR   look for env.ini in DIR (as KORA_ETC_PATH does)\n";

// One table line as text; the header uses the same struct so print handles both alike.
struct Row {
    std::string name, type, value, defaultValue, source;
};

} // namespace

int runFlags(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // A long-only option id above every single-byte value, so it cannot clash with a short option
    // letter such as 'h'.
    enum { OPT_ETC = 256 };
    const option longOptions[] = {
        { "etc", required_argument, nullptr, OPT_ETC },
        { "help", no_argument, nullptr, 'h' },
        { nullptr, 0, nullptr, 0 },
    };
    ArgumentReader reader(args, "h", longOptions);
    for (int id = reader.next(); id != ArgumentReader::end; id = reader.next()) {
        switch (id) {
        case 'h':
            out << kUsage;
            return 0;
        case OPT_ETC:
            // Set before kxctrlInit runs below, so the load looks for env.ini in this directory; a
            // later --etc overwrites an earlier one.
            setenv("KORA_ETC_PATH", reader.text().c_str(), 1);
            break;
        default:
            // Unknown options, a missing directory and operands alike.
            err << "kxdiag flags: unexpected argument '" << reader.text() << "' (try 'kxdiag flags --help')\n";
            return 2;
        }
    }

    using kxctrl::Flag;
    // Nothing has loaded the flags in this process yet, so the variables still
    // hold their built-in defaults.
    std::vector<std::string> defaults;
    // Index i of defaults matches flags_[i], which the row loop below relies on.
    for (int i = 0; i < Flag::kFlagCount; ++i) {
        defaults.push_back(kxctrl::flagValueText(Flag::flags_[i]));
    }
    // The change report the flags log on "QVS" would land in the output.
    kxsnapper::utils::closeLog();
    kxctrlInit();
    // Reopened right after the load, so later logging goes on as before.
    kxsnapper::utils::reopenLog();

    std::vector<Row> rows;
    Row header { "FLAG", "TYPE", "VALUE", "DEFAULT", "SOURCE" };
    std::size_t widths[4] = { header.name.size(), header.type.size(), header.value.size(),
        header.defaultValue.size() };
    for (int i = 0; i < Flag::kFlagCount; ++i) {
        const Flag& flag = Flag::flags_[i];
        Row row { flag.name, typeName(flag.type), "-", "-", "-" };
        // A flag without a variable keeps "-" in its value, default and source columns; it still
        // takes a row and widens the name and type columns.
        if (flag.addr) {
            row.value = kxctrl::flagValueText(flag);
            row.defaultValue = defaults[i];
            // The cast relies on flags_ being indexed by Flag::Name.
            row.source = kxctrl::flagSourceName(kxctrl::flagSource(static_cast<Flag::Name>(i)));
        }
        // Widths only grow; for example, a 30-character flag name widens column 0 from 4 (the
        // width of "FLAG") to 30.
        widths[0] = std::max(widths[0], row.name.size());
        widths[1] = std::max(widths[1], row.type.size());
        widths[2] = std::max(widths[2], row.value.size());
        widths[3] = std::max(widths[3], row.defaultValue.size());
        rows.push_back(std::move(row));
    }
    // Left-aligns each of the first four columns to its width with two spaces between them; the
    // source is printed last, unpadded.
    auto print = [&](const Row& row) {
        out << std::left << std::setw(int(widths[0])) << row.name << "  " << std::setw(int(widths[1])) << row.type
            << "  " << std::setw(int(widths[2])) << row.value << "  " << std::setw(int(widths[3]))
            << row.defaultValue << "  " << row.source << "\n";
    };
    print(header);
    for (const Row& row : rows) {
        print(row);
    }
    return 0;
}

} // namespace kxtool
