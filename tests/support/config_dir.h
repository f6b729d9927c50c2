#pragma once

#include "test_support.h"

#include <string>

namespace kxtest {

// Sets an environment variable (unsets it for nullptr) while it lives, and
// puts back what was there before: a test body that changes the variable
// again, in a loop of cases, leaves nothing behind for the next case.
class ScopedEnv final {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets (unsets for nullptr) the variable again; the value before the
    // first one still comes back at the end.
    void set(const char* value) const;

private:
    std::string name;
    bool had;
    std::string before;
};

// KORA_ETC_PATH and KORA_PATH, the two places configuration files are looked
// up in, set (unset for nullptr) while it lives and restored after.
class ConfigPaths final {
public:
    ConfigPaths(const char* etc, const char* kora) : etcPath("KORA_ETC_PATH", etc), koraPath("KORA_PATH", kora) {}

    void set(const char* etc, const char* kora) const
    {
        etcPath.set(etc);
        koraPath.set(kora);
    }

private:
    ScopedEnv etcPath;
    ScopedEnv koraPath;
};

// Makes dir the working directory while it lives; the one before comes back.
class ScopedCwd final {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string before;
};

// A private configuration directory (log.ini, env.ini, tools.json) that
// KORA_ETC_PATH names while it lives; afterwards the variable is as it was
// and the directory is gone.
class ConfigDir final {
public:
    ConfigDir() = default;

    const std::string& path() const { return dir.path(); }
    std::string file(const std::string& name) const { return dir.file(name); }
    // Writes (replaces) the named file in the directory.
    void write(const std::string& name, const std::string& content) const { writeFile(file(name), content); }

private:
    TempDir dir;
    ScopedEnv etcPath{ "KORA_ETC_PATH", dir.path() };
};

} // namespace kxtest
