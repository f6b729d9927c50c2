// Uses the installed library the way a platform component does: the flat
// entry points, the namespaced API and a flag variable.
#include <kxdiag/ctrl.h>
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
    std::printf("consumer ok: KORA_RING_BUFFER_SIZE=%d\n", KORA_RING_BUFFER_SIZE);
    return 0;
}
