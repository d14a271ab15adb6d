// qxhost's outputs in large blocks: the same bytes as written frame by
// frame, the first write at once and then whole blocks but the last, and
// failures passed on as they happen.
#include "output_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using qxcli::OUTPUT_BLOCK_SAMPLES;

// Keeps what it is given, call by call; the write numbered `fail_at` (from
// 0) fails, and so does finish() with `fail_finish`.
struct Recorder final : qxcli::Output {
    struct Log {
        std::vector<int16_t> samples;
        std::vector<uint32_t> writes;
        bool finished = false;
    };
    Recorder(Log& log, int fail_at, bool fail_finish)
        : log_(log), fail_at_(fail_at), fail_finish_(fail_finish) {}
    bool write(const int16_t* samples, uint32_t count) override {
        if (static_cast<int>(log_.writes.size()) == fail_at_) {
            error_ = "out.wav: No space left on device";
            return false;
        }
        log_.writes.push_back(count);
        log_.samples.insert(log_.samples.end(), samples, samples + 2 * std::size_t{count});
        return true;
    }
    bool finish() override {
        log_.finished = true;
        if (fail_finish_) error_ = "out.wav: Input/output error";
        return !fail_finish_;
    }
    Log& log_;
    int fail_at_;
    bool fail_finish_;
};

std::vector<int16_t> ramp(std::size_t samples) {
    std::vector<int16_t> out(2 * samples);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(i * 7919);
    return out;
}

TEST(OutputBlocks, SameSamplesInWholeBlocks) {
    // Host frames, writes that straddle blocks, and writes of several blocks.
    const std::vector<std::vector<uint32_t>> plans = {
        {882, 882, 882},
        std::vector<uint32_t>(100, 882),
        {OUTPUT_BLOCK_SAMPLES},
        {OUTPUT_BLOCK_SAMPLES - 1, 1, 1},
        {5, 3 * OUTPUT_BLOCK_SAMPLES + 17, 882},
        {},
    };
    for (const auto& plan : plans) {
        Recorder::Log log;
        auto out = qxcli::in_blocks(std::make_unique<Recorder>(log, -1, false));
        uint64_t total = 0;
        for (uint32_t n : plan)
            total += n;
        std::vector<int16_t> all = ramp(total);
        std::size_t at = 0;
        for (uint32_t n : plan) {
            ASSERT_TRUE(out->write(all.data() + at, n));
            at += 2 * std::size_t{n};
        }
        EXPECT_FALSE(log.finished);
        ASSERT_TRUE(out->finish());
        EXPECT_TRUE(log.finished);
        EXPECT_EQ(log.samples, all);
        // The first write at once (a pipe's reader need not wait for a
        // block), then whole blocks but the last.
        const uint64_t first = plan.empty() ? 0 : plan[0];
        if (first > 0) {
            EXPECT_EQ(log.writes.at(0), first);
        }
        for (std::size_t k = 1; k + 1 < log.writes.size(); ++k)
            EXPECT_EQ(log.writes[k], OUTPUT_BLOCK_SAMPLES) << "write " << k;
        EXPECT_EQ(log.writes.size(),
                  (first > 0 ? 1 : 0) +
                      (total - first + OUTPUT_BLOCK_SAMPLES - 1) / OUTPUT_BLOCK_SAMPLES);
    }
}

TEST(OutputBlocks, FailuresKeepTheirMessage) {
    std::vector<int16_t> all = ramp(3 * OUTPUT_BLOCK_SAMPLES);
    {
        // The second write to reach the output fails: that write says so,
        // and every later call.
        Recorder::Log log;
        auto out = qxcli::in_blocks(std::make_unique<Recorder>(log, 1, false));
        EXPECT_TRUE(out->write(all.data(), OUTPUT_BLOCK_SAMPLES + 10));
        EXPECT_FALSE(out->write(all.data(), OUTPUT_BLOCK_SAMPLES));
        EXPECT_EQ(out->error(), "out.wav: No space left on device");
        EXPECT_FALSE(out->write(all.data(), 1));
        EXPECT_FALSE(out->finish());
        EXPECT_FALSE(log.finished);
    }
    {
        // The first write, which goes out at once, fails at once.
        Recorder::Log log;
        auto out = qxcli::in_blocks(std::make_unique<Recorder>(log, 0, false));
        EXPECT_FALSE(out->write(all.data(), 882));
        EXPECT_EQ(out->error(), "out.wav: No space left on device");
        EXPECT_FALSE(out->finish());
        EXPECT_FALSE(log.finished);
    }
    {
        // The last, short block fails in finish(), which then finishes nothing.
        Recorder::Log log;
        auto out = qxcli::in_blocks(std::make_unique<Recorder>(log, 1, false));
        EXPECT_TRUE(out->write(all.data(), 882));
        EXPECT_TRUE(out->write(all.data(), 882));
        EXPECT_FALSE(out->finish());
        EXPECT_EQ(out->error(), "out.wav: No space left on device");
        EXPECT_FALSE(log.finished);
    }
    {
        Recorder::Log log;
        auto out = qxcli::in_blocks(std::make_unique<Recorder>(log, -1, true));
        EXPECT_TRUE(out->write(all.data(), 882));
        EXPECT_FALSE(out->finish());
        EXPECT_EQ(out->error(), "out.wav: Input/output error");
        EXPECT_EQ(log.samples.size(), 2u * 882);
    }
}

} // namespace
