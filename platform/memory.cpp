// Memory of the stand-in system. Every block, whether from AllocVecTags or
// from newlib's malloc, is counted, so that tests can see what is left
// allocated and make a chosen allocation fail.
#include "system.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qxplatform {
namespace {

// Blocks the caller does not ask to be cleared start with this, so that code
// relying on fresh memory being zero shows itself.
constexpr unsigned char UNCLEARED_FILL = 0xDB;

// Atomic, as a system's allocator is: handles may be played on many threads.
struct MemoryState {
    std::atomic<std::size_t> live_blocks = 0;
    std::atomic<std::size_t> live_files = 0;
    std::atomic<uint32_t> until_failure = 0; // 0: no failure armed
};

MemoryState& memory() {
    static MemoryState state;
    return state;
}

bool failure_due() {
    std::atomic<uint32_t>& until = memory().until_failure;
    uint32_t n = until.load();
    while (n != 0 && !until.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

} // namespace

void* counted_malloc(std::size_t size) {
    if (failure_due()) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block) ++memory().live_blocks;
    return block;
}

void counted_free(void* block) {
    if (!block) return;
    --memory().live_blocks;
    std::free(block);
}

void* alloc_vec(std::size_t size, bool clear) {
    void* block = counted_malloc(size);
    if (block) std::memset(block, clear ? 0 : UNCLEARED_FILL, size);
    return block;
}

void free_vec(void* block) {
    counted_free(block);
}

void fail_allocation(uint32_t nth) {
    memory().until_failure = nth;
}

std::size_t live_allocations() {
    return memory().live_blocks;
}

std::size_t live_files() {
    return memory().live_files;
}

void count_file(int change) {
    memory().live_files += change;
}

} // namespace qxplatform
