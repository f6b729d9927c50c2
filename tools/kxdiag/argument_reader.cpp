#include "argument_reader.h"

#include <algorithm>

namespace kxtool {

ArgumentReader::ArgumentReader(const std::vector<std::string>& args, const char* shortOptions,
    const option* longOptions)
    : args_(args)
    // '-': operands come back in place (code 1), nothing is reordered;
    // ':': a missing value is told apart from an unknown option.
    , shortOptions_(std::string("-:") + shortOptions)
    , longOptions_(longOptions)
{
    argv_.push_back(const_cast<char*>("kxdiag"));
    for (std::string& arg : args_) {
        argv_.push_back(arg.data());
    }
    argv_.push_back(nullptr);
    // 0 rather than 1: glibc then also drops what it kept of an earlier scan.
    optind = 0;
    opterr = 0;
}

int ArgumentReader::next()
{
    const int argc = static_cast<int>(argv_.size() - 1);
    if (optionsEnded_) {
        if (optind >= argc) {
            return end;
        }
        text_ = argv_[optind++];
        return operand;
    }
    // The argument getopt looks at next (optind is 0 before the first call).
    const int scanned = std::max(optind, 1);
    const int id = ::getopt_long(argc, argv_.data(), shortOptions_.c_str(), longOptions_, nullptr);
    switch (id) {
    case -1:
        // getopt ends at "--" as at the end, but steps over it.
        if (scanned < argc && optind == scanned + 1 && args_[scanned - 1] == "--") {
            optionsEnded_ = true;
            text_ = "--";
            return endOfOptions;
        }
        return end;
    case 1:
        text_ = optarg;
        return operand;
    case ':':
        text_ = argv_[optind - 1];
        return missingValue;
    case '?':
        // A long option is named as written; a short one may sit in a cluster.
        if (args_[scanned - 1].rfind("--", 0) == 0) {
            text_ = args_[scanned - 1];
        } else {
            text_ = std::string("-") + static_cast<char>(optopt);
        }
        return unknown;
    default:
        text_ = optarg != nullptr ? optarg : "";
        return id;
    }
}

} // namespace kxtool
