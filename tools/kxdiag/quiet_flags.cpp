/*
 * Saves the "QVS" logger level, turns that logger off for the kxctrlInit call, then restores the
 * saved level.
 */
#include "quiet_flags.h"

#include <kxdiag/kxdiag.h>
#include <kxdiag/log.h>

#include <string>

namespace kxtool {

void loadFlagsQuietly()
{
    const std::string level = kxlog::api::getLogLevel("QVS");
    kxlog::api::setLevel("QVS", "off");
    kxctrlInit();
    kxlog::api::setLevel("QVS", level);
}

} // namespace kxtool
