// A decoder destroyed when it goes out of scope, for the tests of the
// decoder and of the plug-in alike.
#pragma once

#include "org_decoder.h"

#include <memory>

struct DecoderDeleter {
    void operator()(org_decoder* decoder) const { org_decoder_destroy(decoder); }
};
using DecoderPtr = std::unique_ptr<org_decoder, DecoderDeleter>;
