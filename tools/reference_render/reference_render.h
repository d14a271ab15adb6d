// The renderer written literally: every sample is mixed from scratch, with
// one pow per melody track and every waveform index computed afresh. Slow on
// purpose; the decoder's own renderer must match it sample for sample.
#pragma once

#include "org_decoder.h"

#include <cstdint>

// Same contract as org_decode_samples.
uint32_t reference_decode_samples(org_decoder* decoder, int16_t* out, uint32_t count);
