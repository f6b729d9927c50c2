#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace kxtool {

// Each command takes the arguments after its name and returns the exit status.
// Results go to out, problems to err as one line each.
int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runFlags(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runTrace(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runSummary(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runLs(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runClean(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// "1 file", "2 files", "3 processes": the counts in the commands' summary lines.
std::string counted(std::size_t count, const std::string& noun);

} // namespace kxtool
