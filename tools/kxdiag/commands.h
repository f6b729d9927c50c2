#pragma once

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

} // namespace kxtool
