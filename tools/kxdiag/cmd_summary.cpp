#include "commands.h"

namespace kxtool {

int runSummary(const std::vector<std::string>&, std::ostream&, std::ostream& err)
{
    err << "kxdiag summary: not available yet\n";
    return 1;
}

} // namespace kxtool
