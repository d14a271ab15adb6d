// Reading a song: passes, fade, limit and muting on the decoder, the exact
// seek, and the output at other rates through the resampler.
//
// The decoder renders the song with as many passes as are played, endlessly
// when a fade follows: the fade is the music that goes on after the last
// pass, from the frame W at which the decoder wraps past it, frame p scaled
// by (fade end - p) / F; where the decoder's render ends before the fade
// does, the fade goes on over silence. The time line (timeline.cpp) gives W
// and every end in closed form.
//
// A seek finds its pass on the time line, sets the decoder to the state it
// has right after that pass's wrap, and runs the sequencer from there to the
// target: never more than one pass of beats, however many wraps lie before.
// The state after a wrap is the same for every pass but on the tracks that
// have no note from the loop start on: those keep taking the notes they lag
// behind, one per sequencer call, and their values come from the note
// sources found when the song was opened.
#include "playback_internal.h"
#include "render_cache.h"

#include <algorithm>
#include <cmath>

namespace pb = kestrune::playback;

namespace {

constexpr uint32_t CALL_FRAMES_MAX = UINT32_MAX;
constexpr std::size_t FLOAT_CHUNK = 512;
constexpr float FLOAT_SCALE = 1.0f / 32768.0f;
constexpr float MONO_SCALE = 1.0f / 65536.0f;
constexpr double GAIN_MAX = KESTRUNE_GAIN_MAX;

bool native(const kestrune_song* song) {
    return song->rate == KESTRUNE_NATIVE_RATE;
}

// Scales the `count` frames at `out`, which start at the song's position.
void apply_fade(const kestrune_song* song, int16_t* out, uint64_t count) {
    uint64_t fade_end = song->ends.fade_end;
    if (fade_end == pb::NEVER) return;
    const int64_t length = song->fade_frames;
    const uint64_t fade_start = fade_end - std::min<uint64_t>(fade_end, song->fade_frames);
    uint64_t first = std::max(song->position, fade_start);
    uint64_t last = std::min(song->position + count, fade_end);
    for (uint64_t p = first; p < last; ++p) {
        const auto left = static_cast<int64_t>(fade_end - p);
        int16_t* frame = out + 2 * (p - song->position);
        for (int c = 0; c < 2; ++c)
            frame[c] = static_cast<int16_t>(int64_t{frame[c]} * left / length);
    }
}

std::size_t read_native(kestrune_song* song, int16_t* out, std::size_t frames) {
    std::size_t n = 0;
    while (n < frames && !song->ended) {
        if (song->position >= song->ends.end) {
            song->ended = true;
            break;
        }
        uint64_t want =
            std::min<uint64_t>({frames - n, song->ends.end - song->position, CALL_FRAMES_MAX});
        uint32_t got = 0;
        if (song->position < song->ends.decoder_end) {
            got = org_decode_samples(song->decoder, out + 2 * n, static_cast<uint32_t>(want));
        } else {
            // Past the decoder's end, under a fade: silence.
            got = static_cast<uint32_t>(want);
            std::fill(out + 2 * n, out + 2 * (n + got), int16_t{0});
        }
        apply_fade(song, out + 2 * n, got);
        song->position += got;
        n += got;
        if (got == 0) song->ended = true; // the decoder's own end, should it come early
    }
    return n;
}

// The tracks as they stand right after the first loop wrap.
void find_first_wrap(kestrune_song* song) {
    org_decoder* d = song->decoder;
    const pb::Timeline& line = song->line;
    uint32_t kept = d->max_loops;
    d->max_loops = 0;
    _org_decoder_rewind(d);
    // The priming call, the calls of the first pass, and the wrap.
    uint64_t calls = pb::boundaries_before(line, line.first_pass) + 1;
    for (uint64_t i = 0; i < calls; ++i)
        _org_advance_beat(d);
    std::copy(d->tracks, d->tracks + ORG_TRACK_COUNT, song->first_wrap);
    d->max_loops = kept;
    song->first_wrap_known = true;
}

// What a track that keeps its place across wraps holds after note `index`.
org_note note_after(const org_file* file, int t, const pb::NoteSources& s, uint32_t index) {
    org_note note = _org_note_at(file, t, pb::source_of(file, t, s.key, index));
    note.volume = _org_note_at(file, t, pb::source_of(file, t, s.volume, index)).volume;
    note.pan = _org_note_at(file, t, pb::source_of(file, t, s.pan, index)).pan;
    return note;
}

// Puts the decoder just before its wrap into pass `pass` (2 or more), on a
// boundary, so that its next sequencer call makes the wrap.
void before_pass(kestrune_song* song, uint64_t pass) {
    if (!song->first_wrap_known) find_first_wrap(song);
    org_decoder* d = song->decoder;
    const pb::Timeline& line = song->line;
    std::copy(song->first_wrap, song->first_wrap + ORG_TRACK_COUNT, d->tracks);
    // Tracks that lag: one note more per call, until their last note.
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const pb::NoteSources& s = song->sources[t];
        if (!s.key) continue;
        const org_instrument& instrument = song->file->instruments[t];
        const uint64_t last = instrument.note_count - 1u;
        uint64_t taken = song->first_wrap[t].note_index;
        uint64_t target = std::min(last, taken + (pass - 2) * std::min(line.pass_steps, last));
        // The state before the wrap's own call, which takes note `target`.
        auto before = static_cast<uint32_t>(target < last && target > 0 ? target - 1 : target);
        d->tracks[t].note_index = static_cast<uint16_t>(before);
        d->tracks[t].note = note_after(song->file, t, s, before);
    }
    d->primed = 1;
    d->loop_count = static_cast<uint32_t>(pass - 1);
    d->beat = line.loop_end - 1; // the next call reaches the loop end and wraps
    d->sample_pos = 0;
}

// Runs the sequencer over the boundaries before the position `offset`
// frames past `from`, and moves the position there.
void run_to(org_decoder* d, const pb::Timeline& line, uint64_t from, uint64_t offset,
            bool from_start) {
    uint64_t to = from + offset;
    uint64_t calls = pb::boundaries_before(line, to);
    // After a wrap, the boundaries past its position only.
    if (!from_start) calls = to > from ? calls - pb::boundaries_before(line, from + 1) : 0;
    for (uint64_t i = 0; i < calls; ++i)
        _org_advance_beat(d);
    d->sample_pos = static_cast<uint32_t>(to);
}

// Sets the decoder where a render from the start stands at frame `target`,
// which lies before the end.
void place_decoder(kestrune_song* song, uint64_t target) {
    org_decoder* d = song->decoder;
    const pb::Timeline& line = song->line;
    d->max_loops = song->ends.decoder_passes;
    uint32_t passes = d->max_loops;
    if (line.per_beat == 0 || passes == 1 || line.wrap_ends || target < line.first_pass) {
        _org_decoder_rewind(d);
        run_to(d, line, 0, target, true);
        return;
    }
    uint64_t pass = 2 + (target - line.first_pass) / line.pass;
    if (passes != 0 && pass > passes) pass = passes;
    uint64_t start = pb::wrap_frame(line, pass - 1);
    before_pass(song, pass);
    if (target == start) return; // the next read makes the wrap, as a render does there
    _org_advance_beat(d);
    run_to(d, line, line.loop_pos, target - start, false);
}

void seek_native(kestrune_song* song, uint64_t frame) {
    if (frame >= song->ends.end) {
        song->position = song->ends.end;
        song->ended = true;
        return;
    }
    song->position = frame;
    song->ended = false;
    // Past the decoder's end the reads give silence and need no decoder.
    if (frame < song->ends.decoder_end) place_decoder(song, frame);
}

// ---- Other rates -------------------------------------------------------------------

uint64_t to_rate(uint64_t frames, uint32_t rate) {
    return frames == pb::NEVER ? pb::NEVER : pb::scale(frames, rate, KESTRUNE_NATIVE_RATE);
}

// Feeds the resampler the native frames from `first` on, as far as it has
// room: silence before frame 0 and past the end.
void feed(kestrune_song* song, int64_t first) {
    pb::Resampler* r = song->resampler;
    std::size_t room = pb::resampler_room(r, first);
    while (room > 0) {
        const int64_t next = pb::resampler_next_native(r);
        std::size_t want = std::min(room, pb::RESAMPLE_CHUNK);
        std::size_t got = 0;
        if (next < 0) {
            want = static_cast<std::size_t>(std::min<int64_t>(-next, static_cast<int64_t>(want)));
        } else if (!song->ended) {
            got = read_native(song, song->pending, want);
            pb::resampler_push(r, song->pending, got);
        }
        pb::resampler_push(r, nullptr, want - got);
        room -= want;
    }
}

// Sets the output at `frame`: the native frames its first output frames
// take are rendered again from the native time line, so that the reads go
// on exactly as a continuous read from the start does.
void seek_resampled(kestrune_song* song, uint64_t frame) {
    song->out_position = std::min(frame, song->out_end);
    const int64_t first = pb::resampler_first_needed(song->resampler, song->out_position);
    pb::resampler_restart(song->resampler, first);
    seek_native(song, first < 0 ? 0 : static_cast<uint64_t>(first));
}

std::size_t read_resampled(kestrune_song* song, int16_t* out, std::size_t frames) {
    std::size_t n = 0;
    while (n < frames && song->out_position < song->out_end) {
        std::size_t want = static_cast<std::size_t>(
            std::min<uint64_t>(frames - n, song->out_end - song->out_position));
        std::size_t got = pb::resampler_run(song->resampler, song->out_position, out + 2 * n, want);
        if (got == 0) {
            feed(song, pb::resampler_first_needed(song->resampler, song->out_position));
            got = pb::resampler_run(song->resampler, song->out_position, out + 2 * n, want);
            if (got == 0) break; // cannot happen: the resampler holds a frame's worth and more
        }
        n += got;
        song->out_position += got;
    }
    return n;
}

// Applies a change of the settings: the ends move, and the decoder is set
// again where the output stands.
void settle(kestrune_song* song) {
    uint32_t decoder_passes = song->ends.decoder_passes;
    pb::update_ends(song);
    if (!native(song)) {
        seek_resampled(song, song->out_position);
        return;
    }
    if (song->position >= song->ends.end) {
        seek_native(song, song->position); // ends there, at the new end
        return;
    }
    if (decoder_passes != song->ends.decoder_passes || song->ended)
        seek_native(song, song->position);
}

} // namespace

void pb::update_ends(kestrune_song* song) {
    song->ends = pb::ends_of(song->line, song->passes, song->fade_frames, song->limit);
    song->out_end = to_rate(song->ends.end, song->rate);
}

namespace {

// The master gain on `count` frames; at 1 nothing is touched.
void apply_gain(const kestrune_song* song, int16_t* out, std::size_t count) {
    if (song->gain == 1.0) return;
    for (std::size_t i = 0; i < 2 * count; ++i) {
        double v = std::nearbyint(out[i] * song->gain);
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
}

// Reads through a stereo s16 block and hands each part to `take`.
template <typename Take>
std::size_t read_blocks(kestrune_song* song, std::size_t frames, Take take) {
    int16_t chunk[2 * FLOAT_CHUNK];
    std::size_t n = 0;
    while (n < frames) {
        std::size_t want = std::min(frames - n, FLOAT_CHUNK);
        std::size_t got = kestrune_read_s16(song, chunk, want);
        take(chunk, n, got);
        n += got;
        if (got < want) break;
    }
    return n;
}

} // namespace

size_t kestrune_read_s16(kestrune_song* song, int16_t* out, size_t frames) {
    if (!song || !out) return 0;
    std::size_t n =
        native(song) ? read_native(song, out, frames) : read_resampled(song, out, frames);
    apply_gain(song, out, n);
    return n;
}

size_t kestrune_read_s16_mono(kestrune_song* song, int16_t* out, size_t frames) {
    if (!song || !out) return 0;
    return read_blocks(song, frames, [out](const int16_t* chunk, std::size_t at, std::size_t got) {
        for (std::size_t i = 0; i < got; ++i)
            out[at + i] = static_cast<int16_t>((chunk[2 * i] + chunk[2 * i + 1]) >> 1);
    });
}

size_t kestrune_read_float_mono(kestrune_song* song, float* out, size_t frames) {
    if (!song || !out) return 0;
    return read_blocks(song, frames, [out](const int16_t* chunk, std::size_t at, std::size_t got) {
        for (std::size_t i = 0; i < got; ++i)
            out[at + i] = static_cast<float>(chunk[2 * i] + chunk[2 * i + 1]) * MONO_SCALE;
    });
}

size_t kestrune_read_float_planar(kestrune_song* song, float* left, float* right, size_t frames) {
    if (!song || !left || !right) return 0;
    return read_blocks(song, frames,
                       [left, right](const int16_t* chunk, std::size_t at, std::size_t got) {
                           for (std::size_t i = 0; i < got; ++i) {
                               left[at + i] = static_cast<float>(chunk[2 * i]) * FLOAT_SCALE;
                               right[at + i] = static_cast<float>(chunk[2 * i + 1]) * FLOAT_SCALE;
                           }
                       });
}

size_t kestrune_read_float(kestrune_song* song, float* out, size_t frames) {
    if (!song || !out) return 0;
    return read_blocks(song, frames, [out](const int16_t* chunk, std::size_t at, std::size_t got) {
        for (std::size_t i = 0; i < 2 * got; ++i)
            out[2 * at + i] = static_cast<float>(chunk[i]) * FLOAT_SCALE;
    });
}

uint64_t kestrune_position(const kestrune_song* song) {
    if (!song) return 0;
    return native(song) ? song->position : song->out_position;
}

uint64_t kestrune_length(const kestrune_song* song) {
    if (!song) return 0;
    return native(song) ? song->ends.end : song->out_end;
}

int kestrune_ended(const kestrune_song* song) {
    if (!song) return 1;
    if (native(song)) return song->ended || song->position >= song->ends.end;
    return song->out_position >= song->out_end;
}

kestrune_error_kind kestrune_seek(kestrune_song* song, uint64_t frame) {
    if (!song) return KESTRUNE_ERROR_INVALID_ARGUMENT;
    if (native(song))
        seek_native(song, frame);
    else
        seek_resampled(song, frame);
    return KESTRUNE_OK;
}

kestrune_error_kind kestrune_seek_seconds(kestrune_song* song, double seconds) {
    if (!song || !(seconds >= 0.0)) return KESTRUNE_ERROR_INVALID_ARGUMENT;
    double frame = std::nearbyint(seconds * song->rate);
    // Beyond 2^63 frames every song has ended.
    return kestrune_seek(song, frame < 9.2e18 ? static_cast<uint64_t>(frame) : pb::NEVER - 1);
}

uint64_t kestrune_pass_frame(const kestrune_song* song, uint32_t pass) {
    if (!song) return pb::NEVER;
    uint64_t frame = pb::beat_start(song->line, pass, pass == 1 ? 0 : song->line.loop_start);
    return frame == pb::NEVER ? frame : pb::scale_up(frame, song->rate, KESTRUNE_NATIVE_RATE);
}

uint64_t kestrune_beat_frame(const kestrune_song* song, uint32_t pass, uint32_t beat) {
    if (!song) return pb::NEVER;
    uint64_t frame = pb::beat_start(song->line, pass, beat);
    return frame == pb::NEVER ? frame : pb::scale_up(frame, song->rate, KESTRUNE_NATIVE_RATE);
}

kestrune_error_kind kestrune_seek_beat(kestrune_song* song, uint32_t pass, uint32_t beat) {
    uint64_t frame = kestrune_beat_frame(song, pass, beat);
    if (frame == pb::NEVER) return KESTRUNE_ERROR_INVALID_ARGUMENT;
    return kestrune_seek(song, frame);
}

kestrune_error_kind kestrune_set_gain(kestrune_song* song, double gain) {
    if (!song || !(gain >= 0.0 && gain <= GAIN_MAX)) return KESTRUNE_ERROR_INVALID_ARGUMENT;
    song->gain = gain;
    return KESTRUNE_OK;
}

int kestrune_rates_available(void) {
    return pb::resampler_available() ? 1 : 0;
}

kestrune_error_kind kestrune_set_passes(kestrune_song* song, uint32_t passes) {
    if (!song) return KESTRUNE_ERROR_INVALID_ARGUMENT;
    song->passes = passes;
    settle(song);
    return KESTRUNE_OK;
}

kestrune_error_kind kestrune_set_fade(kestrune_song* song, double seconds) {
    uint32_t frames = 0;
    if (!song || !pb::fade_frames_for(seconds, &frames)) return KESTRUNE_ERROR_INVALID_ARGUMENT;
    song->fade_frames = frames;
    settle(song);
    return KESTRUNE_OK;
}

kestrune_error_kind kestrune_set_muted(kestrune_song* song, uint16_t mask) {
    if (!song) return KESTRUNE_ERROR_INVALID_ARGUMENT;
    song->muted = mask;
    org_decoder_set_muted_tracks(song->decoder, mask);
    // The native frames the resampler holds were mixed before the change.
    if (!native(song)) seek_resampled(song, song->out_position);
    return KESTRUNE_OK;
}

kestrune_error_kind kestrune_set_track_volume(kestrune_song* song, unsigned track, double volume) {
    if (!song || track >= KESTRUNE_TRACKS || !(volume >= 0.0 && volume <= 1.0))
        return KESTRUNE_ERROR_INVALID_ARGUMENT;
    kestrune::render::set_track_volume(song->decoder, static_cast<int>(track), volume);
    if (!native(song)) seek_resampled(song, song->out_position);
    return KESTRUNE_OK;
}

kestrune_error_kind kestrune_set_limit(kestrune_song* song, uint64_t frames) {
    if (!song) return KESTRUNE_ERROR_INVALID_ARGUMENT;
    // The limit is kept at 44,100 Hz: the frame at or before the one asked for.
    song->limit = native(song) || frames == pb::NEVER
                      ? frames
                      : pb::scale(frames, KESTRUNE_NATIVE_RATE, song->rate);
    settle(song);
    return KESTRUNE_OK;
}

kestrune_error_kind kestrune_set_rate(kestrune_song* song, uint32_t hz) {
    if (!song || hz < KESTRUNE_MIN_RATE || hz > KESTRUNE_MAX_RATE)
        return KESTRUNE_ERROR_INVALID_ARGUMENT;
    if (hz == song->rate) return KESTRUNE_OK;
    uint64_t native_position =
        native(song) ? song->position
                     : pb::scale(song->out_position, KESTRUNE_NATIVE_RATE, song->rate);
    if (hz == KESTRUNE_NATIVE_RATE) {
        pb::resampler_destroy(song->resampler);
        song->resampler = nullptr;
        song->rate = hz;
        pb::update_ends(song);
        seek_native(song, native_position);
        return KESTRUNE_OK;
    }
    if (!pb::resampler_available()) return KESTRUNE_ERROR_UNSUPPORTED;
    pb::Resampler* resampler = pb::resampler_create(hz);
    if (!resampler) return KESTRUNE_ERROR_NO_MEMORY;
    pb::resampler_destroy(song->resampler);
    song->resampler = resampler;
    song->rate = hz;
    pb::update_ends(song);
    seek_resampled(song, to_rate(native_position, hz));
    return KESTRUNE_OK;
}

uint32_t kestrune_rate(const kestrune_song* song) {
    return song ? song->rate : 0;
}

void kestrune_song_now(const kestrune_song* song, kestrune_now* now) {
    if (!now) return;
    *now = kestrune_now{};
    if (!song) return;
    const org_decoder* d = song->decoder;
    now->beat = d->beat;
    now->pass = d->loop_count;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_track_state& track = d->tracks[t];
        kestrune_track_now& out = now->tracks[t];
        if (!d->primed || song->file->instruments[t].note_count == 0) {
            out.key = out.volume = out.pan = ORG_NO_VALUE;
            continue;
        }
        const org_note& note = track.note;
        out.key = note.key;
        out.volume = note.volume;
        out.pan = note.pan;
        out.note_start = note.start;
        out.sounding = _org_track_sounding(d, t) && !(song->muted >> t & 1) && !song->ended;
    }
}
