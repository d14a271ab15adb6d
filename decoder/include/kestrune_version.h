/* The version of kestrune's headers; org_version() and kestrune_version()
 * give that of the library that is running. Releases with the same major
 * version are compatible. */
#ifndef KESTRUNE_VERSION_H
#define KESTRUNE_VERSION_H

#define KESTRUNE_VERSION_MAJOR 1
#define KESTRUNE_VERSION_MINOR 2
#define KESTRUNE_VERSION_PATCH 0

#define KESTRUNE_VERSION_TEXT_(x) #x
#define KESTRUNE_VERSION_TEXT(x) KESTRUNE_VERSION_TEXT_(x)
/* "MAJOR.MINOR.PATCH" */
#define KESTRUNE_VERSION_STRING                                                                    \
    KESTRUNE_VERSION_TEXT(KESTRUNE_VERSION_MAJOR)                                                  \
    "." KESTRUNE_VERSION_TEXT(KESTRUNE_VERSION_MINOR) "." KESTRUNE_VERSION_TEXT(                   \
        KESTRUNE_VERSION_PATCH)
/* major x 10,000 + minor x 100 + patch, for comparisons */
#define KESTRUNE_VERSION                                                                           \
    (KESTRUNE_VERSION_MAJOR * 10000 + KESTRUNE_VERSION_MINOR * 100 + KESTRUNE_VERSION_PATCH)

#endif
