// The library's version as it was built, for callers built against another
// header.
#include "org_decoder.h"

uint32_t org_version(void) {
    return KESTRUNE_VERSION;
}

const char* org_version_string(void) {
    return KESTRUNE_VERSION_STRING;
}
