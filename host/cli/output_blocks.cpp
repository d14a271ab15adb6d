// Gathers samples into blocks before they reach a file's or a pipe's output.
#include "output_blocks.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace qxcli {

namespace {

constexpr uint32_t CHANNELS = 2;

class BlockOutput final : public Output {
  public:
    explicit BlockOutput(std::unique_ptr<Output> inner)
        : inner_(std::move(inner)), block_(std::size_t{OUTPUT_BLOCK_SAMPLES} * CHANNELS) {}

    bool write(const int16_t* samples, uint32_t count) override {
        if (!error_.empty()) return false;
        while (count > 0) {
            // A whole block with nothing held goes out as it is.
            if (held_ == 0 && count >= OUTPUT_BLOCK_SAMPLES) {
                if (!pass(samples, OUTPUT_BLOCK_SAMPLES)) return false;
                samples += std::size_t{OUTPUT_BLOCK_SAMPLES} * CHANNELS;
                count -= OUTPUT_BLOCK_SAMPLES;
                continue;
            }
            uint32_t n = std::min(count, OUTPUT_BLOCK_SAMPLES - held_);
            std::memcpy(block_.data() + std::size_t{held_} * CHANNELS, samples,
                        std::size_t{n} * CHANNELS * sizeof(int16_t));
            held_ += n;
            samples += std::size_t{n} * CHANNELS;
            count -= n;
            if (held_ == OUTPUT_BLOCK_SAMPLES && !flush()) return false;
        }
        return true;
    }

    bool finish() override {
        if (!error_.empty() || !flush()) return false;
        bool finished = inner_->finish();
        if (!finished) error_ = inner_->error();
        return finished;
    }

  private:
    bool pass(const int16_t* samples, uint32_t count) {
        if (inner_->write(samples, count)) return true;
        error_ = inner_->error();
        return false;
    }
    bool flush() {
        uint32_t n = std::exchange(held_, 0);
        return n == 0 || pass(block_.data(), n);
    }

    std::unique_ptr<Output> inner_;
    std::vector<int16_t> block_;
    uint32_t held_ = 0;
};

} // namespace

std::unique_ptr<Output> in_blocks(std::unique_ptr<Output> inner) {
    if (!inner) return inner;
    return std::make_unique<BlockOutput>(std::move(inner));
}

} // namespace qxcli
