// Gathers samples into blocks before they reach a file's or a pipe's output.
#include "output_blocks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace qxcli {

namespace {

constexpr uint32_t CHANNELS = 2;

class BlockOutput final : public Output {
  public:
    explicit BlockOutput(std::unique_ptr<Output> inner) : inner_(std::move(inner)) {}

    bool write(const int16_t* samples, uint32_t count) override {
        if (!error_.empty()) return false;
        // The first samples go out at once, so that a pipe's reader starts
        // on them rather than a whole block later.
        if (first_ && count > 0) {
            first_ = false;
            return pass(samples, count);
        }
        while (count > 0) {
            // A whole block with nothing held goes out as it is.
            if (held_ == 0 && count >= OUTPUT_BLOCK_SAMPLES) {
                if (!pass(samples, OUTPUT_BLOCK_SAMPLES)) return false;
                samples += std::size_t{OUTPUT_BLOCK_SAMPLES} * CHANNELS;
                count -= OUTPUT_BLOCK_SAMPLES;
                continue;
            }
            // Made when first needed, after the first samples have gone out,
            // and left as it is: every sample in it is written before it
            // goes out.
            if (!block_)
                block_ = std::make_unique_for_overwrite<int16_t[]>(
                    std::size_t{OUTPUT_BLOCK_SAMPLES} * CHANNELS);
            uint32_t n = std::min(count, OUTPUT_BLOCK_SAMPLES - held_);
            std::memcpy(block_.get() + std::size_t{held_} * CHANNELS, samples,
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
        return n == 0 || pass(block_.get(), n);
    }

    std::unique_ptr<Output> inner_;
    std::unique_ptr<int16_t[]> block_;
    uint32_t held_ = 0;
    bool first_ = true;
};

} // namespace

std::unique_ptr<Output> in_blocks(std::unique_ptr<Output> inner) {
    if (!inner) return inner;
    return std::make_unique<BlockOutput>(std::move(inner));
}

} // namespace qxcli
