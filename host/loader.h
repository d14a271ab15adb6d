// Loading a plug-in library file the way the system does: load its image
// (image.h), find its resident record by scanning the loaded image, and
// create the library from the record's creation tags.
#pragma once

#include "exec.h"
#include "image.h"

#include <string>

namespace qxhost {

struct LoadedLibrary {
    Image* segment = nullptr; // the loaded file; also its segment list
    Library* base = nullptr;
    LibraryManagerIFace* manager = nullptr; // interface "__library"
};

// The first resident record in the readable segments of `image`: a match
// word followed by a pointer to itself. Null if there is none.
const Resident* find_resident(const Image& image);

// Whether the record and everything the system reads through it (creation
// tags, interface tags, names, vector tables) lie inside the image, with
// every function in its code. False with `error` saying what does not.
bool check_resident(const Image& image, const Resident* resident, std::string& error);

// Loads the file, runs its library init and adds the library to the
// system's list. On failure (no file, not a library image for this machine,
// no resident record, init refused) nothing stays loaded or allocated, the
// result is false and `error`, if given, says why.
bool load_library(const std::string& path, LoadedLibrary& out, std::string* error = nullptr);

// Unloads the file whose segment list an expunge handed back.
void unload_segment(BPTR seg_list);

} // namespace qxhost
