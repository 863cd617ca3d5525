#include "runtime/QARLibrary.h"

#include <atomic>

namespace {

std::atomic<std::uint32_t> enabledProcessor{0};

}  // namespace

void bktEnableProcessorType(std::uint32_t mask) { enabledProcessor.store(mask); }

void bktDisableProcessorType(std::uint32_t mask) { enabledProcessor.fetch_and(~mask); }

std::uint32_t bktGetEnabledProcessorType() { return enabledProcessor.load(std::memory_order_relaxed); }
