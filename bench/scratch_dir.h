/*
 * Creates a uniquely named directory under $TMPDIR, falling back to /tmp when that is unset or
 * empty, and removes it recursively on destruction. When mkdtemp fails, path stays empty and the
 * destructor does nothing. Copying is deleted so only one object removes a given directory.
 */
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kxbench {

// A scratch directory under $TMPDIR (or /tmp), removed with its files afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kxdiag-bench-XXXXXX";
        if (mkdtemp(pattern.data())) {
            path = pattern;
        }
    }
    ~ScratchDir()
    {
        if (!path.empty()) {
            std::string command = "rm -rf '" + path + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "cannot remove %s\n", path.c_str());
            }
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path;
};

} // namespace kxbench
