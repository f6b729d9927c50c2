#include "commands.h"

namespace kxtool {

int runCheck(const std::vector<std::string>&, std::ostream&, std::ostream& err)
{
    err << "kxdiag check: not available yet\n";
    return 1;
}

} // namespace kxtool
