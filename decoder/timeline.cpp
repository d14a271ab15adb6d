// Exact lengths and pass boundaries of the output, in closed form.
//
// The decoder calls its sequencer on every boundary of its u32 position
// (the multiples of the samples per beat, and the wrap past 2^32); each call
// enters the next beat. The first pass begins at frame 0 with beat 0, a
// later one at the position of the loop start with the beat of the loop
// start. A pass wraps on the first call whose beat reaches the loop end;
// without passes left the beat stays there, the beat at the loop end is
// rendered when it is the loop end itself, and the song ends on the call
// whose beat passes the loop end. Every pass after the first lasts the same.
#include "playback_internal.h"

#include <algorithm>
#include <cmath>

namespace kestrune::playback {

namespace {

constexpr uint64_t ROUND = uint64_t{1} << 32; // the u32 position wraps here
constexpr uint64_t SATURATED = NEVER - 1;
constexpr double MAX_FADE_SECONDS = KESTRUNE_FADE_MAX_SECONDS;

uint64_t add(uint64_t a, uint64_t b) {
    return a > SATURATED - b ? SATURATED : a + b;
}

uint64_t multiply(uint64_t a, uint64_t b) {
    if (a != 0 && b > SATURATED / a) return SATURATED;
    return a * b;
}

// Sequencer calls after one entering beat `beat` until one whose beat (u32)
// reaches `loop_end`.
uint64_t steps_to_end(uint32_t beat, uint32_t loop_end) {
    if (beat < loop_end) return loop_end - beat;
    if (beat != UINT32_MAX) return 1;
    return loop_end == 0 ? 1 : uint64_t{loop_end} + 1; // the beat wraps to 0 first
}

} // namespace

uint64_t scale(uint64_t a, uint32_t b, uint32_t c) {
    // a = high x 2^32 + low. With b and c below 2^18, as the rates are, the
    // remainder's part and low x b stay below 2^51.
    uint64_t high = a >> 32, low = a & 0xFFFFFFFFu;
    uint64_t high_product = high * b;
    uint64_t q_high = high_product / c, r_high = high_product % c;
    uint64_t rest = ((r_high << 32) + low * b) / c;
    if (q_high > (SATURATED >> 32)) return SATURATED;
    return add(q_high << 32, rest);
}

uint64_t scale_up(uint64_t a, uint32_t b, uint32_t c) {
    uint64_t down = scale(a, b, c);
    return (a % c) * b % c != 0 && down < SATURATED ? down + 1 : down;
}

uint64_t beat_start(const Timeline& line, uint32_t pass, uint32_t beat) {
    if (pass == 0 || beat > line.loop_end) return NEVER;
    if (pass == 1) return line.per_beat == 0 && beat != 0 ? NEVER : boundary_at(line, beat);
    if (line.per_beat == 0 || line.wrap_ends || beat < line.loop_start) return NEVER;
    uint64_t wrap = wrap_frame(line, pass - 1); // enters the loop start
    if (beat == line.loop_start) return wrap;
    uint64_t after = boundary_at(line, line.loop_pos / line.per_beat + (beat - line.loop_start));
    return add(wrap, after - line.loop_pos);
}

Timeline timeline_of(uint16_t tempo, uint32_t loop_start, uint32_t loop_end) {
    Timeline line{};
    line.per_beat = _org_samples_per_beat(tempo);
    line.loop_start = loop_start;
    line.loop_end = loop_end;
    if (line.per_beat == 0) return line;
    line.per_round = (ROUND + line.per_beat - 1) / line.per_beat;
    line.loop_pos = _org_beat_position(loop_start, tempo);
    line.wrap_ends = loop_start > loop_end;
    line.first_pass = boundary_at(line, steps_to_end(0, loop_end));
    line.pass_steps = steps_to_end(loop_start, loop_end);
    line.pass = boundary_at(line, line.loop_pos / line.per_beat + line.pass_steps) - line.loop_pos;
    return line;
}

uint64_t boundary_at(const Timeline& line, uint64_t k) {
    return add(multiply(k / line.per_round, ROUND), (k % line.per_round) * line.per_beat);
}

uint64_t boundaries_before(const Timeline& line, uint64_t x) {
    uint64_t rounds = x / ROUND, rest = x % ROUND;
    return rounds * line.per_round + (rest + line.per_beat - 1) / line.per_beat;
}

uint64_t wrap_frame(const Timeline& line, uint64_t pass) {
    return add(line.first_pass, multiply(pass - 1, line.pass));
}

uint64_t decoder_end(const Timeline& line, uint32_t max_loops) {
    if (line.per_beat == 0) return 0;
    if (max_loops != 1 && line.wrap_ends) return line.first_pass;
    if (max_loops == 0) return NEVER;
    // The last pass: where it starts, and the boundary before its first call.
    uint64_t start = 0, from = 0, first = 0;
    uint32_t beat = 0;
    if (max_loops > 1) {
        start = wrap_frame(line, max_loops - 1);
        from = line.loop_pos;
        first = line.loop_pos / line.per_beat;
        beat = line.loop_start;
    }
    uint64_t steps = steps_to_end(beat, line.loop_end);
    auto reached = static_cast<uint32_t>(beat + steps);
    if (reached <= line.loop_end) {
        // The beat at the loop end plays; one that never passes it plays for ever.
        if (line.loop_end == UINT32_MAX) return NEVER;
        steps += 1;
    }
    return add(start, boundary_at(line, first + steps) - from);
}

// A fade is the music that goes on after the last pass, from the frame of
// its wrap W to W + F: the decoder plays on endlessly under it. Where the
// loop starts after its end, nothing plays on after the one wrap there is
// but the rest of the first pass: the decoder plays its passes, and the
// fade runs from that wrap over what they give and then silence.
Ends ends_of(const Timeline& line, uint32_t passes, uint32_t fade_frames, uint64_t limit) {
    Ends ends{passes, 0, limit, NEVER};
    if (line.per_beat == 0) return {passes, 0, 0, NEVER}; // no frames at all
    bool fade_after_passes = fade_frames != 0 && passes != 0;
    if (fade_after_passes && !line.wrap_ends) ends.decoder_passes = 0;
    ends.decoder_end = decoder_end(line, ends.decoder_passes);
    ends.end = std::min(limit, ends.decoder_end);
    if (fade_after_passes) {
        uint64_t start = line.wrap_ends ? line.first_pass : wrap_frame(line, passes);
        ends.fade_end = add(start, fade_frames);
        ends.end = std::min(limit, ends.fade_end);
    } else if (fade_frames != 0 && limit != NEVER) {
        ends.fade_end = limit; // an endless song fades out before its limit
    }
    return ends;
}

bool fade_frames_for(double seconds, uint32_t* frames) {
    if (!(seconds >= 0.0 && seconds <= MAX_FADE_SECONDS)) return false;
    *frames = static_cast<uint32_t>(std::lround(seconds * KESTRUNE_NATIVE_RATE));
    return true;
}

} // namespace kestrune::playback
