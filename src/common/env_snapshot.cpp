/*
 * Copies the environment into a map once, at construction; find then answers from that map, whose
 * values point into the environment's strings.
 */
#include "common/env_snapshot.h"

#include <cstring>

extern char** environ;

namespace kxcommon {

EnvSnapshot::EnvSnapshot()
{
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) {
            continue;
        }
        const char* value = equals[1] == '\0' ? " " : equals + 1;
        // The name is the text before the first '=', so "A=b=c" gives the name A and the value
        // "b=c".
        values.emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)), value);
    }
}

const char* EnvSnapshot::find(const std::string& name) const
{
    auto found = values.find(name);
    return found == values.end() ? nullptr : found->second;
}

} // namespace kxcommon
