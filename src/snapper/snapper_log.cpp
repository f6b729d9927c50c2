#include <kxdiag/snapper.h>

#include "common/qvs_log.h"

namespace kxsnapper {
namespace utils {

std::string g_lastLogLevel = "off";
std::string g_snappshotLogName = "QVS";
// The library's own lines go through kxcommon::qvsLogger(), which is never
// destroyed, not through this variable.
std::shared_ptr<kxlog::api::kxlogger> g_snapperlog = kxcommon::qvsLogger();

void closeLog()
{
    g_lastLogLevel = kxlog::api::getLogLevel("QVS");
    kxlog::api::setLevel("QVS", "off");
}

void reopenLog()
{
    kxlog::api::setLevel("QVS", g_lastLogLevel);
}

} // namespace utils
} // namespace kxsnapper
