#include "commands.h"

namespace kxtool {

int runTrace(const std::vector<std::string>&, std::ostream&, std::ostream& err)
{
    err << "kxdiag trace: not available yet\n";
    return 1;
}

} // namespace kxtool
