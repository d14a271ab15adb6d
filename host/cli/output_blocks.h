// Large blocks for file and pipe outputs: the player hands over a frame at a
// time, and one system call per frame was most of the kernel's share of a
// conversion.
#pragma once

#include "output.h"

#include <cstdint>
#include <memory>

namespace qxcli {

// Stereo samples per block: 128 KiB, so that ten minutes of sound take
// some 800 writes.
constexpr uint32_t OUTPUT_BLOCK_SAMPLES = 32768;

// `inner`, given the first write's samples at once, then whole blocks of
// OUTPUT_BLOCK_SAMPLES but the last, which finish() writes before it
// finishes `inner`. The bytes are the same; a failed write is seen when its
// block goes out, with `inner`'s message.
std::unique_ptr<Output> in_blocks(std::unique_ptr<Output> inner);

} // namespace qxcli
