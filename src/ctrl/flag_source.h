#pragma once

#include <kxdiag/ctrl.h>

#include <string>
#include <vector>

namespace kxctrl {
namespace impl {

void setFlagSource(Flag::Name name, FlagSource source);

// Remembers every flag's value and default state when made; attribute() then
// credits each flag that has changed since to the given source and starts
// over, so each step of loading is credited with what it did.
class FlagChangeWatch {
public:
    FlagChangeWatch();
    void attribute(FlagSource source);

private:
    std::vector<std::string> states;
};

} // namespace impl
} // namespace kxctrl
