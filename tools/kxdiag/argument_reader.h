#pragma once

#include <getopt.h>

#include <string>
#include <vector>

namespace kxtool {

// The arguments of one command, read front to back with getopt_long. Options
// are taken as getopt_long takes them ("--etc DIR", "--etc=DIR", "-o FILE",
// "-oFILE", unambiguous abbreviations of long names); getopt's own messages
// are off, each command words its problems itself. Arguments are never
// reordered: operands come back where they stand, so a command can answer the
// first problem in the order the user wrote the arguments.
//
// getopt keeps its state in globals: a reader starts it over when it is made,
// and only one reader may be in use at a time.
class ArgumentReader final {
public:
    // Results of next() besides the val of an option of longOptions or a
    // character of shortOptions. Options must not use these, 1, ':' or '?'.
    static constexpr int end = -1;          // nothing left
    static constexpr int operand = -2;      // an argument that is no option
    static constexpr int unknown = -3;      // an option the command does not have
    static constexpr int missingValue = -4; // an option that takes a value, last and without one
    static constexpr int endOfOptions = -5; // "--": every argument after it is an operand

    // shortOptions as getopt takes them ("ho:"), without a leading '+', '-' or
    // ':'; longOptions ends with an all-zero entry.
    ArgumentReader(const std::vector<std::string>& args, const char* shortOptions, const option* longOptions);
    ArgumentReader(const ArgumentReader&) = delete;
    ArgumentReader& operator=(const ArgumentReader&) = delete;

    int next();

    // The value of the option just read, the operand, or for unknown and
    // missingValue the option as the user wrote it ("--bogus", "-x", "--etc").
    const std::string& text() const { return text_; }

    // Whether "--" was read: the operands that follow may look like options.
    bool optionsEnded() const { return optionsEnded_; }

private:
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    std::string shortOptions_;
    const option* longOptions_;
    std::string text_;
    bool optionsEnded_ = false;
};

} // namespace kxtool
