// Times nested hotspot scopes on two threads, adds one memory-trace record and
// writes everything out, as a profiled platform process would.
#include <kxdiag/kxdiag.h>

#include <cstdint>
#include <thread>

namespace {

void frames(int count)
{
    for (int i = 0; i < count; ++i) {
        kxHotspotPush("frame");
        kxHotspotPush("update");
        kxHotspotPush("physics step");
        kxHotspotPop();
        kxHotspotPop();
        kxHotspotPush("render");
        kxHotspotPop();
        kxHotspotPop();
    }
}

} // namespace

int main()
{
    std::thread first(frames, 20);
    std::thread second(frames, 20);
    first.join();
    second.join();
    const uint64_t now = kxHotspotNow();
    kxHotspotAdd("alloc", now, now + 10, 1, 4096u, uint64_t{ 1 }, uint64_t{ 2 }, uint64_t{ 3 }, uint64_t{ 4 }, 255u);
    kxHotspotTearDown();
    return 0;
}
