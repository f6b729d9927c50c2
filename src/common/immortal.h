#ifndef KXDIAG_COMMON_IMMORTAL_H
#define KXDIAG_COMMON_IMMORTAL_H

namespace kxcommon {

// Storage for a process-wide object that threads may still use while the
// process exits: it is constant-initialised (usable by static initialisers of
// other units before its own unit's run) and never destroyed, so a thread the
// host did not join finds it intact during and after static destruction.
// What it points to stays reachable, so the leak checker does not report it.
template <typename T>
union immortal {
    constexpr immortal()
        : value()
    {
    }
    ~immortal() {}
    immortal(const immortal&) = delete;
    immortal& operator=(const immortal&) = delete;

    T value;
};
// Function-local singletons get the same with "static T& x = *new T".

} // namespace kxcommon

#endif
