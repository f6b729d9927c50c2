/*
 * Implements the scoped helpers that set or unset an environment variable and change the working
 * directory for as long as an object lives, with each destructor putting back the earlier state.
 */
#include "config_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kxtest {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name(name)
{
    const char* old = std::getenv(name);
    had = old != nullptr;
    // The old value is copied into before, because the setenv inside set may change the string
    // that getenv returned.
    before = had ? old : "";
    set(value);
}

ScopedEnv::~ScopedEnv()
{
    set(had ? before.c_str() : nullptr);
}

void ScopedEnv::set(const char* value) const
{
    if (value != nullptr) {
        setenv(name.c_str(), value, 1);
    } else {
        unsetenv(name.c_str());
    }
}

ScopedCwd::ScopedCwd(const std::string& dir)
{
    // With a null buffer and size 0, getcwd allocates a buffer as large as needed; it is freed
    // once copied.
    char* old = getcwd(nullptr, 0);
    if (old == nullptr) {
        throw std::runtime_error("getcwd failed: " + std::string(std::strerror(errno)));
    }
    before = old;
    std::free(old);
    if (chdir(dir.c_str()) != 0) {
        throw std::runtime_error("chdir " + dir + " failed: " + std::string(std::strerror(errno)));
    }
}

ScopedCwd::~ScopedCwd()
{
    // A destructor must not throw, so a failed chdir back only prints the error.
    if (chdir(before.c_str()) != 0) {
        std::perror(("chdir " + before).c_str());
    }
}

} // namespace kxtest
