// Drum waveforms 100-255: one-shot kits and effects. Each family is a
// recipe with a table of variants; every sound fades out over its last
// tenth and ends in a run of exact zeros, so it stops without a click.
#include "bank.h"
#include "drum_parts.h"

#include <array>
#include <functional>

namespace wavebank {

namespace {

// Target peaks handed to scale_to_peak, both below the 16-bit limit of 32767. Hats, cymbals,
// shakers, noises, blips and arpeggios take the lower one.
constexpr double kDrumPeak = 20000.0;
constexpr double kCymbalPeak = 15000.0;
constexpr size_t kSilentTail = 32;

// One kit entry: a recipe that is run anew for each request, and the peak for its result. The
// recipe draws noise from the Rng it is given, so adding, removing or reordering noise calls
// inside it changes the noise of the layers drawn afterwards.
struct Drum {
    std::function<Sound(Rng&)> make;
    double peak;
};

// Turns a recipe's raw mix into the stored samples. The fade comes before the scaling, so
// scale_to_peak sees the faded sound, and the zeros are appended last so that no later step
// touches them.
std::vector<int16_t> finish(Sound sound, double peak) {
    // The + 1 keeps the divisor above zero for very short sounds. With 1000 samples fade is 101:
    // counting back from the end, the last sample is multiplied by 0, the one before it by 1/101,
    // and the earliest one affected by 100/101.
    const size_t fade = sound.size() / 10 + 1;
    for (size_t i = 0; i < fade && i < sound.size(); ++i)
        sound[sound.size() - 1 - i] *= static_cast<double>(i) / fade;
    std::vector<int16_t> out = scale_to_peak(sound, peak);
    out.insert(out.end(), kSilentTail, 0);
    return out;
}

// click is the gain of the noise burst at the start, and punch is the amount passed to drive.
struct KickSetting {
    double start_hz, end_hz, sweep_ms, decay_ms, click, punch;
};
// A falling sine with a short noise click on top. The body lasts six decays, by which time its
// level is down to about 0.25 percent. For the first variant that is 720 ms, with the pitch
// dropping from 150 Hz to about 87 Hz in the first 30 ms.
Drum kick(KickSetting k) {
    return {[k](Rng& rng) {
                Sound s =
                    tone(k.decay_ms * 6, Wave::sine, k.start_hz, k.end_hz, k.sweep_ms, k.decay_ms);
                mix_into(s, noise(rng, 8, 2, 9000, 800), k.click);
                // Driving after the mix saturates body and click together, so a louder click also
                // squeezes the start of the body.
                drive(s, k.punch);
                return s;
            },
            kDrumPeak};
}

// tone_ms and noise_ms are separate decay times, so the body and the rattle can die away at
// different speeds. noise_level is the gain against a body of 1.
struct SnareSetting {
    double tone_hz, tone_ms, noise_ms, noise_level, lowpass_hz, highpass_hz;
};
// A triangle body starts half again above its pitch and settles within a few 10 ms sweeps, with a
// half-level sine as a second partial. For tone_hz 180 the body goes from 270 to 180 Hz and the
// partial from 324 to 288 Hz.
Drum snare(SnareSetting k) {
    return {[k](Rng& rng) {
                Sound s =
                    tone(k.tone_ms * 6, Wave::triangle, k.tone_hz * 1.5, k.tone_hz, 10, k.tone_ms);
                mix_into(s,
                         tone(k.tone_ms * 5, Wave::sine, k.tone_hz * 1.8, k.tone_hz * 1.6, 8,
                              k.tone_ms * 0.7),
                         0.5);
                // The noise often outlasts the body, and mix_into then lengthens the sound. With
                // 40 ms and 70 ms decays the body is 240 ms long and the whole snare 420 ms.
                mix_into(s, noise(rng, k.noise_ms * 6, k.noise_ms, k.lowpass_hz, k.highpass_hz),
                         k.noise_level);
                return s;
            },
            kDrumPeak};
}

// metal_scale multiplies the partial frequencies of the square cluster, and highpass_hz applies to
// both the noise and the metal.
struct HatSetting {
    double decay_ms, metal_scale, metal_level, highpass_hz;
};
// Closed and open hats share this recipe and differ mainly in decay: 12 ms gives a 72 ms sound,
// 120 ms one of 720 ms.
Drum hat(HatSetting k, double peak) {
    return {[k](Rng& rng) {
                Sound s = noise(rng, k.decay_ms * 6, k.decay_ms, 14000, k.highpass_hz);
                // Dividing by 6 undoes the height of the six summed squares, so metal_level 1.0 is
                // roughly on a par with the noise.
                mix_into(s, metal(k.decay_ms * 6, k.metal_scale, k.decay_ms, k.highpass_hz),
                         k.metal_level / 6.0);
                return s;
            },
            peak};
}

// bend is the ratio of the starting pitch to the final one, so 1 would mean no slide, and skin is
// the gain of the stick noise.
struct TomSetting {
    double hz, bend, decay_ms, skin;
};
// The slide is tied to the decay: with a sweep of a third of decay_ms, only about 5 percent of the
// bend is left after one decay. A 70 Hz tom with bend 1.6 starts at 112 Hz and is then near 72 Hz.
Drum tom(TomSetting k, Wave wave) {
    return {[k, wave](Rng& rng) {
                Sound s =
                    tone(k.decay_ms * 6, wave, k.hz * k.bend, k.hz, k.decay_ms / 3, k.decay_ms);
                mix_into(s, noise(rng, 30, 6, 6000, 300), k.skin);
                return s;
            },
            kDrumPeak};
}

// tail_ms is the decay of the final burst, not its length, which is six times as long.
struct ClapSetting {
    int bursts;
    double spacing_ms, tail_ms, lowpass_hz, highpass_hz;
};
// Several short bursts followed by a longer tail of the same noise colour. With 3 bursts 10 ms
// apart they start at 0, 10 and 20 ms, and the tail runs from 30 to 390 ms.
Drum clap(ClapSetting k) {
    return {[k](Rng& rng) {
                Sound s;
                // Each burst lasts one spacing and decays to about 5 percent within it, so the
                // bursts stay distinct instead of blurring together. The first mix_into grows the
                // empty sound.
                for (int b = 0; b < k.bursts; ++b)
                    mix_into(
                        s, noise(rng, k.spacing_ms, k.spacing_ms / 3, k.lowpass_hz, k.highpass_hz),
                        1.0, b * k.spacing_ms);
                mix_into(s, noise(rng, k.tail_ms * 6, k.tail_ms, k.lowpass_hz, k.highpass_hz), 0.8,
                         k.bursts * k.spacing_ms);
                return s;
            },
            kDrumPeak};
}

// noise_level is relative to the metal, the reverse of HatSetting, where the metal is set against
// the noise.
struct CymbalSetting {
    double decay_ms, metal_scale, noise_level, highpass_hz;
};
// Two square clusters, the second 1.41 times higher and a little softer, give a denser spread of
// partials than one. The length is five decays, so a 500 ms decay makes a 2.5 s crash with under 1
// percent of its level left.
Drum cymbal(CymbalSetting k) {
    return {[k](Rng& rng) {
                Sound s = metal(k.decay_ms * 5, k.metal_scale, k.decay_ms, k.highpass_hz);
                mix_into(s, metal(k.decay_ms * 5, k.metal_scale * 1.41, k.decay_ms, k.highpass_hz),
                         0.7);
                // The metal is left at its full height of up to 6 here, so the noise is raised by
                // the same factor to balance it.
                mix_into(s, noise(rng, k.decay_ms * 5, k.decay_ms, 12000, k.highpass_hz),
                         k.noise_level * 6.0);
                return s;
            },
            kCymbalPeak};
}

// Short pitched knocks: rimshots, claves, woodblocks, cowbells.
Drum knock(double hz, double second_hz, double decay_ms, Wave wave, double crack) {
    // The tones start and end on the same pitch, so the 1 ms sweep has no effect. A second_hz of 0
    // leaves out the second tone. The settings are captured by value because the recipe runs long
    // after this function has returned.
    return {[=](Rng& rng) {
                Sound s = tone(decay_ms * 6, wave, hz, hz, 1, decay_ms);
                if (second_hz > 0)
                    mix_into(s, tone(decay_ms * 6, wave, second_hz, second_hz, 1, decay_ms), 0.8);
                mix_into(s, noise(rng, 10, 2, 12000, 2000), crack);
                return s;
            },
            kDrumPeak};
}

// Shakers and tambourines: bursts of bright noise, with jingles if asked.
Drum shaker(double attack_ms, double decay_ms, double highpass_hz, double jingle) {
    // The main noise is drawn before the swell although it sounds after it. Swapping the two calls
    // would give both different random values.
    return {[=](Rng& rng) {
                Sound s = noise(rng, decay_ms * 6, decay_ms, 15000, highpass_hz);
                // The swell lasts attack_ms with a decay four times as long, so its level hardly
                // falls and the linear fade_in shapes the rise.
                Sound swell = noise(rng, attack_ms, attack_ms * 4, 15000, highpass_hz);
                fade_in(swell);
                Sound out;
                mix_into(out, swell, 1.0);
                // The main burst starts at full level where the swell ends. With attack 15 and
                // decay 25 the sound is 15 + 150 = 165 ms long.
                mix_into(out, s, 1.0, attack_ms);
                if (jingle > 0)
                    mix_into(out, metal(decay_ms * 6, 4.0, decay_ms, 5000), jingle / 6.0,
                             attack_ms);
                return out;
            },
            kCymbalPeak};
}

// A sweep_to_hz above 0 selects the swept form, in which lowpass_hz is the starting corner and
// highpass_hz is not used.
struct NoiseSetting {
    double length_ms, decay_ms, lowpass_hz, highpass_hz, sweep_to_hz;
};
// The length is set apart from the decay, so a sound may still be strong when it stops. With 600
// ms and a decay of 400 ms about 22 percent of the level remains at the end, and the fade in
// finish brings it to zero.
Drum noise_hit(NoiseSetting k) {
    return {[k](Rng& rng) {
                if (k.sweep_to_hz > 0)
                    return swept_noise(rng, k.length_ms, k.lowpass_hz, k.sweep_to_hz, k.decay_ms);
                return noise(rng, k.length_ms, k.decay_ms, k.lowpass_hz, k.highpass_hz);
            },
            kCymbalPeak};
}

// Equal start_hz and end_hz give a steady pitch whatever sweep_ms is.
struct BlipSetting {
    Wave wave;
    double start_hz, end_hz, sweep_ms, decay_ms;
};
Drum blip(BlipSetting k) {
    // The Rng is unused, but the parameter is needed to match the signature of Drum::make.
    return {[k](Rng&) {
                return tone(k.decay_ms * 5, k.wave, k.start_hz, k.end_hz, k.sweep_ms, k.decay_ms);
            },
            kCymbalPeak};
}

// The decay is half the total length, so the last note ends at about 14 percent of the level: two
// 60 ms steps last 120 ms with a 60 ms decay. The notes are copied into the recipe.
Drum arpeggio(std::vector<double> hz, double step_ms, Wave wave) {
    return {[=](Rng&) { return steps(hz, step_ms, wave, step_ms * hz.size() / 2); }, kCymbalPeak};
}

// Builds the table of 156 recipes without rendering any samples. The position in the vector is the
// drum number, and the file number is 100 more, so the order of the push_back calls matters: an
// entry inserted in the middle would renumber every later sound, change its noise seed and make
// songs that use those numbers play something else.
std::vector<Drum> drum_kit() {
    std::vector<Drum> d;
    // 100-115 kicks: from deep and long to short and clicky
    for (KickSetting k : std::vector<KickSetting>{{150, 50, 30, 120, 0.2, 1.5},
                                                  {180, 45, 25, 160, 0.3, 2.0},
                                                  {120, 40, 40, 200, 0.1, 1.2},
                                                  {200, 55, 15, 90, 0.5, 2.5},
                                                  {250, 60, 10, 70, 0.8, 3.0},
                                                  {140, 48, 50, 260, 0.1, 1.0},
                                                  {300, 70, 8, 60, 1.0, 4.0},
                                                  {160, 52, 20, 110, 0.4, 6.0},
                                                  {110, 35, 60, 320, 0.0, 1.0},
                                                  {220, 65, 12, 80, 0.6, 2.0},
                                                  {170, 44, 35, 150, 0.2, 3.5},
                                                  {400, 80, 6, 50, 1.2, 2.0},
                                                  {130, 42, 30, 180, 0.3, 8.0},
                                                  {190, 58, 18, 130, 0.0, 1.8},
                                                  {240, 50, 22, 140, 0.7, 5.0},
                                                  {100, 38, 80, 400, 0.1, 1.4}})
        d.push_back(kick(k));
    // 116-131 snares: tight, fat, bright, noisy, low
    for (SnareSetting k : std::vector<SnareSetting>{{180, 40, 70, 1.0, 9000, 600},
                                                    {200, 30, 50, 1.2, 11000, 900},
                                                    {160, 60, 120, 0.8, 7000, 400},
                                                    {220, 25, 90, 1.6, 13000, 1500},
                                                    {150, 50, 160, 1.0, 6000, 300},
                                                    {240, 20, 40, 1.4, 14000, 2000},
                                                    {190, 45, 80, 0.6, 8000, 500},
                                                    {170, 35, 200, 1.2, 10000, 700},
                                                    {210, 30, 60, 2.0, 12000, 1200},
                                                    {140, 70, 100, 0.7, 5000, 250},
                                                    {230, 25, 130, 1.8, 14000, 2500},
                                                    {185, 40, 75, 1.0, 4000, 200},
                                                    {260, 18, 35, 1.5, 14000, 3000},
                                                    {175, 55, 140, 0.9, 9000, 800},
                                                    {195, 30, 250, 1.3, 11000, 1000},
                                                    {155, 65, 60, 0.5, 7500, 350}})
        d.push_back(snare(k));
    // 132-141 closed hats, 142-149 open hats
    for (HatSetting k : std::vector<HatSetting>{{12, 1.0, 0.6, 6000},
                                                {18, 1.2, 0.8, 7000},
                                                {25, 0.9, 0.5, 5000},
                                                {10, 1.4, 1.0, 8000},
                                                {30, 1.1, 0.3, 6500},
                                                {15, 0.8, 1.2, 4500},
                                                {20, 1.6, 0.7, 9000},
                                                {8, 1.0, 0.4, 7500},
                                                {35, 1.3, 0.9, 5500},
                                                {22, 0.7, 0.2, 8500}})
        d.push_back(hat(k, kCymbalPeak));
    // Eight variants on top of the ten closed ones keep the toms starting at index 50, file 150.
    for (HatSetting k : std::vector<HatSetting>{{120, 1.0, 0.6, 6000},
                                                {180, 1.2, 0.8, 7000},
                                                {90, 0.9, 0.5, 5000},
                                                {250, 1.4, 1.0, 8000},
                                                {150, 1.1, 0.3, 6500},
                                                {200, 0.8, 1.2, 4500},
                                                {300, 1.6, 0.7, 9000},
                                                {70, 1.0, 0.4, 7500}})
        d.push_back(hat(k, kCymbalPeak));
    // 150-163 toms: floor to high, sine bodies then triangle bodies
    for (double hz : {70.0, 85.0, 100.0, 120.0, 140.0, 165.0, 195.0})
        d.push_back(tom({hz, 1.6, 2600.0 / hz + 120, 0.4}, Wave::sine));
    // The decay shortens as the pitch rises: 2000 / 80 + 80 is 105 ms for the lowest of these and
    // about 89 ms for the highest.
    for (double hz : {80.0, 95.0, 115.0, 135.0, 160.0, 190.0, 230.0})
        d.push_back(tom({hz, 2.2, 2000.0 / hz + 80, 0.6}, Wave::triangle));
    // 164-171 claps
    for (ClapSetting k : std::vector<ClapSetting>{{3, 10, 60, 5000, 700},
                                                  {4, 8, 80, 6000, 900},
                                                  {3, 12, 120, 4000, 600},
                                                  {2, 15, 50, 7000, 1200},
                                                  {5, 7, 100, 5500, 800},
                                                  {3, 9, 200, 3500, 500},
                                                  {4, 11, 40, 8000, 1500},
                                                  {6, 6, 150, 4500, 650}})
        d.push_back(clap(k));
    // 172-181 cymbals: crashes, rides, splashes, chinas
    for (CymbalSetting k : std::vector<CymbalSetting>{{500, 2.0, 0.8, 3000},
                                                      {700, 1.7, 1.0, 2500},
                                                      {400, 2.4, 0.6, 3500},
                                                      {300, 3.0, 0.3, 5000},
                                                      {350, 3.5, 0.2, 6000},
                                                      {450, 2.8, 0.4, 4500},
                                                      {150, 2.6, 0.7, 4000},
                                                      {120, 3.2, 0.5, 5000},
                                                      {400, 1.3, 1.2, 2000},
                                                      {550, 1.1, 1.5, 1800}})
        d.push_back(cymbal(k));
    // 182-189 rimshots, claves, woodblocks, cowbells
    d.push_back(knock(450, 0, 12, Wave::triangle, 1.0));
    d.push_back(knock(520, 0, 8, Wave::square, 0.8));
    d.push_back(knock(2500, 0, 20, Wave::sine, 0.1));
    d.push_back(knock(2000, 0, 30, Wave::sine, 0.0));
    d.push_back(knock(900, 0, 25, Wave::sine, 0.3));
    d.push_back(knock(650, 0, 35, Wave::triangle, 0.2));
    // The cowbells are the two entries with a second tone, about one and a half times above the
    // first.
    d.push_back(knock(560, 845, 60, Wave::square, 0.0));
    d.push_back(knock(800, 1180, 45, Wave::square, 0.1));
    // 190-197 shakers and tambourines
    for (auto [attack, decay, highpass, jingle] :
         std::vector<std::array<double, 4>>{{15, 25, 5000, 0},
                                            {25, 30, 6000, 0},
                                            {10, 50, 4000, 0},
                                            {40, 20, 7000, 0},
                                            {5, 120, 5000, 0.8},
                                            {5, 200, 4500, 1.0},
                                            {10, 80, 6000, 0.6},
                                            {20, 150, 5500, 1.2}})
        d.push_back(shaker(attack, decay, highpass, jingle));
    // 198-205 congas, bongos, timpani
    for (double hz : {200.0, 260.0, 330.0, 400.0, 480.0, 560.0})
        d.push_back(tom({hz, 1.15, 60, 0.3}, Wave::sine));
    // The timpani reuse the tom recipe with little bend and a long decay: 700 ms makes a 4.2 s
    // sound, and the 900 ms of the next one 5.4 s.
    d.push_back(tom({90, 1.05, 700, 0.2}, Wave::sine));
    d.push_back(tom({65, 1.05, 900, 0.2}, Wave::sine));
    // 206-221 noises: bursts, filtered swells and sweeps
    for (NoiseSetting k : std::vector<NoiseSetting>{{100, 30, 14000, 20, 0},
                                                    {300, 100, 14000, 20, 0},
                                                    {800, 300, 14000, 20, 0},
                                                    {200, 60, 1500, 20, 0},
                                                    {500, 200, 800, 20, 0},
                                                    {150, 50, 14000, 6000, 0},
                                                    {400, 150, 14000, 3000, 0},
                                                    {250, 90, 4000, 1000, 0},
                                                    {600, 400, 200, 0, 8000},
                                                    {600, 400, 8000, 0, 200},
                                                    {1000, 600, 100, 0, 4000},
                                                    {300, 300, 12000, 0, 500},
                                                    {1200, 500, 3000, 0, 300},
                                                    {80, 20, 10000, 200, 0},
                                                    {1500, 700, 2000, 100, 0},
                                                    {50, 12, 14000, 500, 0}})
        d.push_back(noise_hit(k));
    // 222-245 blips, chirps and zaps
    for (BlipSetting k : std::vector<BlipSetting>{
             {Wave::square, 880, 880, 1, 40},       {Wave::square, 1320, 1320, 1, 30},
             {Wave::square, 440, 440, 1, 60},       {Wave::sine, 1760, 1760, 1, 40},
             {Wave::sine, 660, 660, 1, 80},         {Wave::triangle, 990, 990, 1, 50},
             {Wave::square, 200, 2000, 40, 60},     {Wave::square, 2000, 200, 40, 60},
             {Wave::sine, 300, 3000, 60, 80},       {Wave::sine, 3000, 300, 60, 80},
             {Wave::saw, 1500, 100, 80, 120},       {Wave::saw, 100, 1500, 80, 120},
             {Wave::square, 4000, 400, 15, 40},     {Wave::triangle, 2500, 150, 25, 50},
             {Wave::square, 600, 1200, 5, 30},      {Wave::sine, 5000, 1000, 10, 20},
             {Wave::triangle, 220, 220, 1, 150},    {Wave::saw, 330, 330, 1, 100},
             {Wave::square, 110, 55, 100, 200},     {Wave::sine, 2200, 2200, 1, 15},
             {Wave::square, 3000, 3000, 1, 10},     {Wave::saw, 800, 50, 150, 250},
             {Wave::triangle, 150, 1800, 150, 200}, {Wave::square, 1000, 100, 200, 300}})
        d.push_back(blip(k));
    // 246-255 effects and tunes
    d.push_back(arpeggio({988, 1319}, 60, Wave::square));                    // coin
    d.push_back(arpeggio({523, 659, 784, 1047}, 50, Wave::square));          // power-up
    d.push_back(arpeggio({784, 659, 523, 392}, 60, Wave::triangle));         // fall
    d.push_back(arpeggio({440, 554, 659, 880, 1109, 1319}, 35, Wave::sine)); // sparkle
    // The decay of 2000 ms is longer than the sound, so the level falls only to about 64 percent
    // and the fades dominate.
    d.push_back({[](Rng& rng) {                                              // reversed cymbal
                     Sound s = metal(900, 2.0, 2000, 3000);
                     mix_into(s, noise(rng, 900, 2000, 12000, 3000), 4.0);
                     fade_in(s);
                     // The second fade_in squares the rise: halfway through, the gain is a quarter
                     // instead of a half, so the swell gathers late.
                     fade_in(s);
                     return s;
                 },
                 kCymbalPeak});
    // The noise darkens from 3000 to 100 Hz over 1.5 s while a falling sine adds weight to the
    // first 600 ms.
    d.push_back({[](Rng& rng) { // explosion
                     Sound s = swept_noise(rng, 1500, 3000, 100, 400);
                     mix_into(s, tone(600, Wave::sine, 120, 30, 200, 150), 0.8);
                     return s;
                 },
                 kDrumPeak});
    d.push_back(blip({Wave::sine, 90, 25, 300, 400}));     // bass drop
    d.push_back(blip({Wave::square, 1800, 300, 30, 250})); // laser
    // A kick without click, whose 500 ms decay stretches it to 3 s.
    d.push_back(kick({60, 30, 200, 500, 0.0, 1.2}));       // sub boom
    // The 400 ms tone spans five of its 80 ms decays, and the noise fades a little sooner.
    d.push_back({[](Rng& rng) {                            // electric tom with buzz
                     Sound s = tone(400, Wave::square, 400, 120, 60, 80);
                     mix_into(s, noise(rng, 400, 60, 3000, 200), 0.4);
                     return s;
                 },
                 kDrumPeak});
    return d;
}

// The multiplier is odd and the product wraps at 32 bits, so different numbers give different
// seeds. Number 0 yields the first constant unchanged.
uint32_t drum_seed(int number) {
    return 0x2545f491u ^ (static_cast<uint32_t>(number) * 0x9e3779b9u);
}

} // namespace

// Renders one drum from its recipe. The kit is built on the first call and kept, but the samples
// are made again each time. A number outside 0-155, negative ones included, makes at throw
// std::out_of_range.
std::vector<int16_t> drum_wave(int number) {
    static const std::vector<Drum> kit = drum_kit();
    const Drum& drum = kit.at(number);
    // A fresh generator per call, seeded from the number alone, makes a drum's noise repeatable
    // and independent of which drums were rendered before it.
    Rng rng{drum_seed(number)};
    return finish(drum.make(rng), drum.peak);
}

} // namespace wavebank
