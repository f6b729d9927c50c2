#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kxtool {

// Value of useEtcDir when this process reads its files from the directory.
constexpr int etcDirInUse = -1;

// Makes the library read log.ini, env.ini and tools.json from dir, as
// KORA_ETC_PATH=dir would. The library reads log.ini while it loads, before
// main, so the tool runs itself again as "kxdiag <command> <args>" with
// KORA_ETC_PATH=dir; that second run finds it set and goes on. Returns
// etcDirInUse to go on, otherwise the exit status: 2 when dir is not a
// directory, 1 when the tool cannot run itself again. Messages go to err,
// prefixed "kxdiag <command>: ".
int useEtcDir(const std::string& command, const std::string& dir, const std::vector<std::string>& args,
    std::ostream& err);

} // namespace kxtool
