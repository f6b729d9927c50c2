/*
 * Checks the shared library's dynamic symbol table through nm: the flat entry points under plain
 * names, the namespaced logging and hotspot interfaces a host needs, and that no spdlog, fmt,
 * kxlog::impl or mINI symbol leaks. One test also drives the exported hotspot API, installing
 * configuration images and reading which metrics each one enables.
 */
#include <kxdiag/hotspot.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The dynamic symbols the library defines, as nm prints them (demangled or not).
std::set<std::string> definedSymbols(bool demangle)
{
    // KXDIAG_LIBRARY must name the library file when this test is compiled; --defined-only keeps
    // out symbols the library merely imports.
    std::string command = std::string("nm -D --defined-only ") + (demangle ? "-C " : "") + KXDIAG_LIBRARY;
    FILE* pipe = popen(command.c_str(), "r");
    std::set<std::string> names;
    // If nm cannot be started the set is empty, which the first test's assertion turns into a
    // failure.
    if (!pipe) {
        return names;
    }
    char line[4096];
    while (fgets(line, sizeof(line), pipe)) {
        std::string text(line);
        // "<address> <type> <name>\n"
        auto first = text.find(' ');
        // Demangled names contain spaces, so only the first two spaces split fields and the rest
        // is the name; the length given drops the trailing newline.
        auto second = text.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        names.insert(text.substr(second + 1, text.size() - second - 2));
    }
    pclose(pipe);
    return names;
}

TEST(Exports, FlatEntryPointsArePlainNames)
{
    auto names = definedSymbols(false);
    ASSERT_FALSE(names.empty());
    // Looked up in the raw, undemangled list, so these must be exported without C++ mangling.
    for (const char* name : { "registerLogger", "unRegisterLogger", "shouldLog", "kxLog", "backtraces" }) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
}

TEST(Exports, NamespacedInterfaceIsExported)
{
    auto names = definedSymbols(true);
    for (const char* name : { "kxlog::g_logMask", "kxsnapper::utils::g_snapperlog",
             "kxlog::api::registerLogger(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, bool)",
             "kxlog::api::kxlogger::shouldLog(kxlog::kxLevel_enum)" }) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
}

// What a host needs to build the configuration image that
// HotspotContext::setConfigImage takes over.
TEST(Exports, HotspotConfigImageAndItsNameTable)
{
    auto names = definedSymbols(true);
    struct Case {
        const char* prefix;
        size_t count;
    };
    const Case cases[] = {
        { "kxhotspot::HotspotRAWMetricNames", 1 },
        { "kxhotspot::HotspotConfigImage::parseConfig(", 1 },
        { "kxhotspot::HotspotConfigImage::createConfigImage(", 2 },
        { "kxhotspot::HotspotConfigImage::hasPrefixFilter(", 1 },
        { "kxhotspot::HotspotContext::setConfigImage(void*)", 1 },
    };
    for (const Case& c : cases) {
        size_t found = 0;
        for (const auto& name : names) {
            found += name.rfind(c.prefix, 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(found, c.count) << c.prefix;
    }
}

// A host builds an image from text and from the tools' metric map, hands it to
// the context and sees its selection in the enable words.
TEST(Exports, HostInstallsItsOwnHotspotConfigImage)
{
    using kxhotspot::HotspotConfigImage;
    // Keyed by the raw metric name of HOTSPOT_NVTX_RANGE_TIME; the expectations below show this
    // map selects metric 10 alone.
    HotspotConfigImage::MetricConfigMap durations;
    durations[kxhotspot::HotspotRAWMetricNames[kxhotspot::HOTSPOT_NVTX_RANGE_TIME]] = { { "range*" }, true, false, 4 };
    struct Case {
        const char* name;
        std::unique_ptr<HotspotConfigImage> image;
        std::vector<int> selected;
    };
    Case cases[] = {
        { "text 2-3,9", HotspotConfigImage::createConfigImage(std::string("2-3,9")), { 2, 3, 9 } },
        { "empty text", HotspotConfigImage::createConfigImage(std::string()), {} },
        { "metric map", HotspotConfigImage::createConfigImage(durations), { 10 } },
    };
    // One word per metric, given at registration with that metric's callback; a nonzero word
    // counts as selected.
    volatile int words[kxhotspot::HOTSPOT_METRIC_COUNT] = {};
    for (int metric = 1; metric < kxhotspot::HOTSPOT_METRIC_COUNT; ++metric) {
        ASSERT_TRUE(kxhotspot::HotspotContext::registerHotspotCallback(
            static_cast<kxhotspot::HotspotRAWMetric>(metric),
            [](void*, kxhotspot::HotspotContext*, kxhotspot::HotspotConfig*) {
                return std::shared_ptr<kxsnapper::snapshot::Snapshot>();
            },
            &words[metric]));
    }
    kxhotspot::HotspotContext* context = kxhotspot::init();
    ASSERT_NE(context, nullptr);
    // words is never reset between cases, so each expectation relies on enableProfiling rewriting
    // every metric's word.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.image);
        // release hands ownership of the image to the context.
        ASSERT_TRUE(context->setConfigImage(c.image.release()));
        context->enableProfiling();
        std::vector<int> selected;
        for (int metric = 1; metric < kxhotspot::HOTSPOT_METRIC_COUNT; ++metric) {
            if (words[metric] != 0) {
                selected.push_back(metric);
            }
        }
        EXPECT_EQ(selected, c.selected);
    }
}

TEST(Exports, NothingOfSpdlogOrFmtIsExported)
{
    std::ostringstream leaked;
    for (const auto& name : definedSymbols(true)) {
        for (const char* space : { "spdlog::", "fmt::" }) {
            auto pos = name.find(space);
            // Our own functions may take spdlog types as arguments; what must
            // not leak is spdlog's or fmt's own code, data, vtables and typeinfo.
            bool owned = pos == 0 || name.rfind("vtable for ", 0) == 0 || name.rfind("typeinfo", 0) == 0
                || name.rfind("guard variable for ", 0) == 0;
            if (pos != std::string::npos && owned) {
                leaked << name << "\n";
            }
        }
    }
    EXPECT_EQ(leaked.str(), "");
}

TEST(Exports, InternalsStayHidden)
{
    auto names = definedSymbols(true);
    for (const auto& name : names) {
        // Substring search, so these namespaces are refused anywhere in a name, argument types
        // included.
        EXPECT_EQ(name.find("kxlog::impl::"), std::string::npos) << name;
        EXPECT_EQ(name.find("mINI::"), std::string::npos) << name;
    }
}

} // namespace
