// Memory of the stand-in system. Every block, whether from AllocVecTags or
// from newlib's malloc, is counted, so that tests can see what is left
// allocated and make a chosen allocation fail.
#include "system.h"

#include <cstdlib>
#include <cstring>

namespace qxplatform {
namespace {

// Blocks the caller does not ask to be cleared start with this, so that code
// relying on fresh memory being zero shows itself.
constexpr unsigned char UNCLEARED_FILL = 0xDB;

struct MemoryState {
    std::size_t live_blocks = 0;
    std::size_t live_files = 0;
    uint32_t until_failure = 0; // 0: no failure armed
};

MemoryState& memory() {
    static MemoryState state;
    return state;
}

bool failure_due() {
    MemoryState& m = memory();
    if (m.until_failure == 0) return false;
    return --m.until_failure == 0;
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
