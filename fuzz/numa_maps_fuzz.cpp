// numa_maps text through the NUMA report, with a fuzzed node count, bindings
// and GPU map taken from the last bytes (the last one first); the bytes in
// front are the numa_maps text. The report's lines go to a sink that drops them.
#include "common/spdlog_config.h"
#include "log/sink_list.h"

#include "numa/numa_report.h"

#include <kxdiag/snapper.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>

namespace {

class FuzzSource final : public kxnuma::impl::NumaSource {
public:
    FuzzSource(int maxNode, uint8_t runBits, uint8_t memBits, bool readable, std::string maps)
        : maxNode_(maxNode), runBits_(runBits), memBits_(memBits), readable_(readable), maps_(std::move(maps))
    {
    }

    bool available() override { return true; }
    int maxNode() override { return maxNode_; }
    std::vector<bool> runNodes(int maxNode) override { return bits(runBits_, maxNode); }
    std::vector<bool> memNodes(int maxNode) override { return bits(memBits_, maxNode); }
    std::unique_ptr<std::istream> openNumaMaps() override
    {
        return readable_ ? std::make_unique<std::istringstream>(maps_) : nullptr;
    }

private:
    static std::vector<bool> bits(uint8_t mask, int maxNode)
    {
        std::vector<bool> result(static_cast<size_t>(maxNode) + 1);
        for (size_t node = 0; node < result.size(); ++node) {
            result[node] = (mask >> (node % 8)) & 1;
        }
        return result;
    }

    int maxNode_;
    uint8_t runBits_;
    uint8_t memBits_;
    bool readable_;
    std::string maps_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The report is written at INFO; the lines are formatted and then dropped.
    auto logger = spdlog::get(kxsnapper::utils::g_snappshotLogName);
    kxfuzz::check(logger != nullptr, "the snapshot logger is not registered");
    kxlog::impl::sinkListOf(*logger)->assign({ std::make_shared<spdlog::sinks::null_sink_mt>() });
    logger->set_level(spdlog::level::info);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const uint8_t nodes = input.ConsumeIntegral<uint8_t>();
    const uint8_t runBits = input.ConsumeIntegral<uint8_t>();
    const uint8_t memBits = input.ConsumeIntegral<uint8_t>();
    const uint8_t gpus = input.ConsumeIntegral<uint8_t>();

    // Up to 4 GPUs at indices -8 to 23 on nodes -1 to 6 (6 is past most machines).
    std::unordered_map<int, int> gpuToNode;
    for (int i = 0; i < (gpus & 3) + (gpus >> 7); ++i) {
        const uint8_t entry = input.ConsumeIntegral<uint8_t>();
        gpuToNode[(entry & 0x1F) - 8] = (entry >> 5) - 1;
    }
    // Mostly small machines; now and then one with more nodes than a line has room for.
    const int maxNode = (nodes & 0x80) ? (nodes & 0x7F) * 2 : (nodes & 7);
    FuzzSource source(maxNode, runBits, memBits, (gpus & 0x40) == 0, input.ConsumeRemainingBytesAsString());
    kxnuma::impl::printNumaInfo(gpuToNode, source);
    return 0;
}
