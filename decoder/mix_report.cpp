// The mixing loop songs run, and why, for a caller to show: the library
// itself prints nothing about it.
#include "kestrune.h"
#include "render_mix.h"

namespace {

const char* path_name(kestrune::mix::MixPath path) {
    switch (path) {
    case kestrune::mix::MixPath::avx2:
        return "avx2";
    case kestrune::mix::MixPath::avx512:
        return "avx512";
    case kestrune::mix::MixPath::plain:
        break;
    }
    return "plain";
}

} // namespace

const char* kestrune_mix_path(kestrune_mix_reason* reason) {
    const kestrune::mix::MixChoice choice = kestrune::mix::chosen_choice();
    if (reason) {
        switch (choice.reason) {
        case kestrune::mix::MixReason::best:
            *reason = KESTRUNE_MIX_BEST;
            break;
        case kestrune::mix::MixReason::named:
            *reason = KESTRUNE_MIX_NAMED;
            break;
        case kestrune::mix::MixReason::refused:
            *reason = KESTRUNE_MIX_REFUSED;
            break;
        }
    }
    return path_name(choice.path);
}
