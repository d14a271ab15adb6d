/* A program on kestrune.h: built with NEW_CALL, it uses a name of 1.2;
 * otherwise only names of 1.1. Prints the running library's version. */
#include "kestrune.h"

#include <stdio.h>

int main(void) {
#ifdef NEW_CALL
    kestrune_mix_reason reason;
    const char* path = kestrune_mix_path(&reason);
    printf("%s %d\n", path, (int)reason);
#endif
    printf("%u\n", (unsigned)kestrune_version());
    return 0;
}
