#pragma once

namespace kxtool {

// Loads the flags as kxctrlInit does, without the change report the library
// writes to the console on the "QVS" logger: the commands print tables of
// their own, and a stray log line would break them.
void loadFlagsQuietly();

} // namespace kxtool
