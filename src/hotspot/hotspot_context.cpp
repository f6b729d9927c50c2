#include "hotspot/hotspot_data.h"
#include "common/qvs_log.h"
#include "hotspot/hotspot_fork.h"
#include "hotspot/record_buffer.h"

#include <kxdiag/ctrl.h>
#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace kxhotspot {

namespace {

struct MetricStaticConfig {
    HotspotCallback callback;
    volatile int* enableFlag;
};

MetricStaticConfig g_metricStaticConfigs[HOTSPOT_METRIC_COUNT] = {};

std::atomic<HotspotContext*> g_currentContext{ nullptr };
// Calls inside a ContextUse, and the context teardown detached but could not
// delete yet. Sequentially consistent throughout: a user that read the
// context before it was detached is counted before teardown checks the count.
std::atomic<int> g_contextUsers{ 0 };
std::atomic<HotspotContext*> g_retiredContext{ nullptr };

void deleteRetiredContext()
{
    // Whoever takes the retired pointer deletes it; new users can no longer
    // reach it, because it was detached before being retired.
    delete g_retiredContext.exchange(nullptr);
}

// A forked child's first snapshot: the parent's go, released with the lock
// let go meanwhile. Out of line, so that adding pays one comparison for it.
__attribute__((noinline)) void dropInheritedSnapshots(HotspotData& data, std::unique_lock<std::mutex>& lock)
{
    HotspotData::SnapshotLists inherited;
    data.dropInherited(inherited);
    lock.unlock();
    inherited = HotspotData::SnapshotLists();
    lock.lock();
}

std::once_flag& contextOnce()
{
    static std::once_flag once;
    return once;
}

} // namespace

HotspotContext::FilterCache HotspotContext::g_filters[HOTSPOT_METRIC_COUNT];

std::mutex& filterCacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

HotspotContext* currentContext()
{
    return g_currentContext.load(std::memory_order_acquire);
}

ContextUse::ContextUse()
{
    g_contextUsers.fetch_add(1);
    context = g_currentContext.load();
}

ContextUse::~ContextUse()
{
    if (g_contextUsers.fetch_sub(1) == 1) {
        deleteRetiredContext();
    }
}

void retireContext()
{
    if (HotspotContext* context = g_currentContext.exchange(nullptr)) {
        g_retiredContext.store(context);
        if (g_contextUsers.load() == 0) {
            deleteRetiredContext();
        }
    }
}

HotspotContext::HotspotContext() : store(new HotspotData()), image(new HotspotConfigImage())
{
}

HotspotContext::~HotspotContext()
{
    delete store;
    delete image;
}

HotspotContext* HotspotContext::getCurrentContext()
{
    std::call_once(contextOnce(), [] {
        if (currentContext() != nullptr) {
            return;
        }
        auto* context = new HotspotContext();
        if (const char* text = std::getenv("KXHOTSPOT_CONFIG_IMAGE")) {
            if (auto configured = HotspotConfigImage::createConfigImage(std::string(text))) {
                context->setImage(configured.release());
            }
        }
        g_currentContext.store(context, std::memory_order_release);
    });
    return currentContext();
}

bool HotspotContext::registerHotspotCallback(HotspotRAWMetric metric, HotspotCallback callback,
    volatile int* enableFlag)
{
    if (metric < HOTSPOT_COMMAND_CREATE || metric > HOTSPOT_NVTX_RANGE_TIME || callback == nullptr ||
        enableFlag == nullptr) {
        return false;
    }
    g_metricStaticConfigs[metric] = MetricStaticConfig{ callback, enableFlag };
    return true;
}

bool HotspotContext::isEnabled(void* /*event*/, HotspotRAWMetric metric)
{
    if (currentContext() == nullptr || metric < HOTSPOT_INVALID || metric >= HOTSPOT_METRIC_COUNT) {
        return false;
    }
    const MetricStaticConfig& config = g_metricStaticConfigs[metric];
    return config.callback != nullptr && *config.enableFlag != 0;
}

bool HotspotContext::tracing(void* event, HotspotRAWMetric metric)
{
    // Without a context a call costs one load, not the shared counter's two
    // writes.
    if (currentContext() == nullptr) {
        return false;
    }
    ContextUse use;
    HotspotContext* context = use.get();
    if (context == nullptr || !context->isEnabled(event, metric)) {
        return false;
    }
    HotspotConfig config{ metric, 0 };
    std::shared_ptr<kxsnapper::snapshot::Snapshot> snapshot =
        g_metricStaticConfigs[metric].callback(event, context, &config);
    if (snapshot) {
        if (snapshot->tid == 0) {
            snapshot->tid = kxHotspotThreadId();
        }
        if (snapshot->timestamp == 0) {
            snapshot->timestamp = kxHotspotNow();
        }
        context->addSnapshot(std::move(snapshot));
    }
    return true;
}

void HotspotContext::addSnapshot(std::shared_ptr<kxsnapper::snapshot::Snapshot> snapshot)
{
    ContextUse use;
    HotspotContext* context = use.get();
    // A metric outside the store would be written past its lists.
    if (context == nullptr || !snapshot || snapshot->metricId < 0 || snapshot->metricId >= HOTSPOT_METRIC_COUNT) {
        return;
    }
    HotspotData& data = *context->store;
    std::unique_lock<std::mutex> lock(data.mutex);
    if (data.generation != kxcommon::forkGeneration()) {
        dropInheritedSnapshots(data, lock);
    }
    data.snapshots[snapshot->metricId].push_back(std::move(snapshot));
}

bool HotspotContext::setConfigImage(void* newImage)
{
    ContextUse use;
    HotspotContext* context = use.get();
    if (context == nullptr || newImage == nullptr) {
        return false;
    }
    context->setImage(static_cast<HotspotConfigImage*>(newImage));
    return true;
}

void HotspotContext::setImage(HotspotConfigImage* newImage)
{
    HotspotConfigImage* old = image;
    image = newImage;
    delete old;
}

namespace {

// Sets each registered metric's enable flag: to what the image selects, or off.
void setMetricFlags(const HotspotConfigImage& image, bool enable)
{
    for (int metric = 0; metric < HOTSPOT_METRIC_COUNT; ++metric) {
        if (volatile int* flag = g_metricStaticConfigs[metric].enableFlag) {
            *flag = enable ? image.enabled[metric] : 0;
        }
    }
}

} // namespace

void HotspotContext::enableProfiling()
{
    ContextUse use;
    HotspotContext* context = use.get();
    if (context == nullptr || context->image == nullptr) {
        return;
    }
    setMetricFlags(*context->image, true);
}

void HotspotContext::disableProfiling()
{
    ContextUse use;
    HotspotContext* context = use.get();
    if (context == nullptr || context->image == nullptr) {
        return;
    }
    setMetricFlags(*context->image, false);
    std::lock_guard<std::mutex> lock(filterCacheMutex());
    for (FilterCache& cache : g_filters) {
        cache.clear();
    }
}

void HotspotData::dropInherited(SnapshotLists& dropped)
{
    const unsigned current = kxcommon::forkGeneration();
    if (generation != current) {
        generation = current;
        dropped.swap(snapshots);
    }
}

namespace {

// The context whose store is locked across a fork, held in use meanwhile so
// that a teardown on another thread cannot free it.
HotspotContext* g_forkContext = nullptr;

void unlockContext()
{
    filterCacheMutex().unlock();
    if (g_forkContext != nullptr) {
        g_forkContext->store->mutex.unlock();
    }
    g_forkContext = nullptr;
}

} // namespace

void lockContextForFork()
{
    g_contextUsers.fetch_add(1);
    g_forkContext = g_currentContext.load();
    if (g_forkContext != nullptr) {
        g_forkContext->store->mutex.lock();
    }
    filterCacheMutex().lock();
}

void unlockContextInParent()
{
    unlockContext();
    if (g_contextUsers.fetch_sub(1) == 1) {
        deleteRetiredContext();
    }
}

void restartContextInChild()
{
    unlockContext();
    // Not deleted here even when this was the last use: the snapshots'
    // destructors are the platform's code. The parent's threads that were
    // inside a call never leave in the child, so a context the child tears
    // down stays allocated; it is no longer reachable either way.
    g_contextUsers.fetch_sub(1);
}

HotspotContext* init()
{
    return HotspotContext::getCurrentContext();
}

} // namespace kxhotspot

extern "C" {

bool kxHotspotSetFeatureMask(uint64_t mask)
{
    const uint64_t value = (FEATURE_MASK_PROFILE & 0xE000000000000000ull) | (mask & 0x1FFFFFFFFFFFFFFFull);
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    if (::setenv("FEATURE_MASK_PROFILE", text, 1) != 0) {
        kxcommon::qvsLog(kxlog::kxLevel_enum::ERROR,
            ": [ERROR] failed to set env var FEATURE_MASK_PROFILE to %s(0x%lx)\n", text,
            static_cast<unsigned long>(value));
        return false;
    }
    kxctrl::Flag::reloadMaskEnv("FEATURE_MASK_PROFILE");
    return true;
}

void kxHotspotEnableProfiling(void)
{
    if (kxhotspot::HotspotContext* context = kxhotspot::currentContext()) {
        context->enableProfiling();
    }
}

void kxHotspotDisableProfiling(void)
{
    if (kxhotspot::HotspotContext* context = kxhotspot::currentContext()) {
        context->disableProfiling();
    }
}

bool kxHotspotConfigProfiling(void* metrics)
{
    kxhotspot::HotspotContext* context = kxhotspot::currentContext();
    if (context == nullptr || metrics == nullptr) {
        return false;
    }
    try {
        auto configured = kxhotspot::HotspotConfigImage::createConfigImage(
            *static_cast<const kxhotspot::HotspotConfigImage::MetricConfigMap*>(metrics));
        return context->setConfigImage(configured.release());
    } catch (...) {
        return false;
    }
}

void kxHotspotTearDown(void)
{
    using namespace kxhotspot;
    retireContext();
    if (HOTSPOT_REAL_TIME_DUMP && !HOTSPOT_REAL_TIME_DUMP_WHEN_FULL) {
        return;
    }
    // A full disk makes the hotspot file throw; that must not reach the caller.
    try {
        BufferManager::instance().showLog();
    } catch (const std::exception& e) {
        kxcommon::qvsLog(kxlog::kxLevel_enum::ERROR, ": [ERROR] hotspot records not written: %s\n", e.what());
    } catch (...) {
    }
}

} // extern "C"
