#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace kxtest {

// How a child made by fork ended.
struct ChildEnd {
    pid_t pid = -1;
    bool hung = false;  // still running after the timeout, then killed
    int exitCode = -1;  // -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, 0 otherwise
    // What the body of inChild reported; empty when all was well.
    std::string failure;
};

// fork, with nothing of the parent's stdio buffered (the child writes none of
// it again); the child is marked so that the leak checker stands aside at its
// exit, where memory only the parent's other threads referenced looks leaked.
pid_t forkChild();

// Waits for child; one that has not ended within timeoutSeconds is killed and
// reported hung, so a test fails instead of hanging.
ChildEnd waitChild(pid_t child, int timeoutSeconds = 10);

// Runs body in a child made by fork, which ends with exit(body()) so that its
// static destruction runs as in any host's child, and waits for it.
ChildEnd runChild(const std::function<int()>& body, int timeoutSeconds = 10);

// How a child made by inChild ends once its body returned.
enum class ChildExit {
    // exit(): its static destruction runs, as in any host's child.
    WithStaticDestruction,
    // _exit(): only the body is under test.
    Immediately,
};

// As runChild, for a body that says what went wrong: its text (or that of an
// exception it threw) comes back through a pipe, and the child exits 0 when
// it is empty.
ChildEnd inChild(const std::function<std::string()>& body, int timeoutSeconds = 10,
    ChildExit ending = ChildExit::WithStaticDestruction);

} // namespace kxtest
