// Loading a plug-in library file the way the system does: load the file,
// find its resident record by scanning the loaded image, and create the
// library from the record's creation tags.
#pragma once

#include "exec.h"

#include <string>

namespace qxhost {

struct LoadedLibrary {
    void* segment = nullptr; // the loaded file; also its segment list
    Library* base = nullptr;
    LibraryManagerIFace* manager = nullptr; // interface "__library"
};

// The first resident record in the loaded image of `segment`: a match word
// followed by a pointer to itself. Null if there is none.
const Resident* find_resident(void* segment);

// Loads the file, runs its library init and adds the library to the
// system's list. On failure (no file, no resident record, init refused)
// nothing stays loaded or allocated and the result is false.
bool load_library(const std::string& path, LoadedLibrary& out);

// Unloads the file whose segment list an expunge handed back.
void unload_segment(BPTR seg_list);

} // namespace qxhost
