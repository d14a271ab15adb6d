// The mixing paths this CPU runs, so that the tests can play a song on each.
#pragma once

#include "render_cache.h"
#include "render_mix.h"

#include <string>
#include <vector>

namespace mixpaths {

using kestrune::mix::MixPath;

inline std::vector<MixPath> available() {
    std::vector<MixPath> paths;
    for (MixPath p : {MixPath::plain, MixPath::avx2, MixPath::avx512})
        if (p <= kestrune::mix::best_path()) paths.push_back(p);
    return paths;
}

// The names KESTRUNE_MIX takes.
inline std::string name(MixPath path) {
    switch (path) {
    case MixPath::plain:
        return "plain";
    case MixPath::avx2:
        return "avx2";
    case MixPath::avx512:
        return "avx512";
    }
    return "?";
}

} // namespace mixpaths
