/* A stand-in for the 1.1 library: its soname, its version node KESTRUNE_1,
 * and two of its names. A program that uses a name added since must not
 * load against it. */
#include <stdint.h>

uint32_t kestrune_version(void) {
    return 10100;
}

const char* kestrune_version_string(void) {
    return "1.1.0";
}
