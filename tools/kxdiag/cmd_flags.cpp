#include "commands.h"

namespace kxtool {

int runFlags(const std::vector<std::string>&, std::ostream&, std::ostream& err)
{
    err << "kxdiag flags: not available yet\n";
    return 1;
}

} // namespace kxtool
