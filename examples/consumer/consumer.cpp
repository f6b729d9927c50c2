// Uses the installed library the way a platform component does: the flat
// entry points, the namespaced API, a flag variable and a trap record.
#include <kxdiag/ctrl.h>
#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/log.h>

#include <cstdio>

int main()
{
    kxLoggerHandle flat = registerLogger("consumer", 1);
    kxLog(flat, static_cast<int>(kxlog::kxLevel_enum::ERROR), "flat entry point: %d", 1);

    auto logger = kxlog::api::registerLogger("consumer-cpp", true);
    kxlog::api::kxLog(logger, kxlog::kxLevel_enum::ERROR, "namespaced entry point: %d", 2);

    kxctrlInit();
    kxHotspotPush("consumer");
    kxHotspotPop();
    const HotspotTrapData::TrapData trap{ "device 0", "queue 1", "kernel k", "pc 0x40", "illegal", "" };
    kxHotspotAddTrapData(&trap);
    std::printf("consumer ok: KORA_RING_BUFFER_SIZE=%d\n", KORA_RING_BUFFER_SIZE);
    return 0;
}
