// A host whose threads are still blocked in both trap handshakes when main
// returns. The exit handler, registered before the library's trap state
// exists and so run after its destruction, joins them and prints what each
// call returned.
#include <kxdiag/kxdiag.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::thread* fileWaiter = nullptr;
std::thread* statusWaiter = nullptr;
std::string fileName = "unset";
int finished = -1;

void joinWaiters()
{
    fileWaiter->join();
    statusWaiter->join();
    std::printf("file=[%s] finished=%d\n", fileName.c_str(), finished);
    std::fflush(stdout);
}

} // namespace

int main()
{
    std::atexit(joinWaiters);
    kxHotspotSetTrapProcessStatus(false);
    fileWaiter = new std::thread([] { kxHotspotGetTrapDataFile(&fileName); });
    statusWaiter = new std::thread([] { finished = kxHotspotWaitTrapProcessFinish() ? 1 : 0; });
    // Long enough for both threads to be waiting; were they not, they would
    // be released all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}
