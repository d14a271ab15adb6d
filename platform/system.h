// The host side of our stand-in system: what exec does behind the calls of
// ExecIFace (the library list, interfaces built from vector tables, memory),
// the "newlib.library" it offers, and the hooks through which tests bend it.
#pragma once

#include "exec.h"
#include "newlib.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxplatform {

ExecIFace* exec_interface();

// The system's library list.
void add_library(Library* library);
Library* find_library(const char* name);

// Builds an interface of `library` from a vector table ended by
// QX_VECTOR_END; DeleteLibrary frees it with the library.
Interface* make_interface(Library* library, const char* name, uint32_t version,
                          const InterfaceSlot* vectors);
// Adds an interface that its owner keeps; used for the system's own libraries.
void add_interface(Library* library, const char* name, Interface* iface);
// The interface called `name` of `library`, without obtaining it; null if none.
Interface* find_interface(Library* library, const char* name);
// Frees every interface made for `library`.
void delete_interfaces(Library* library);

// Shared memory for the host side, as AllocVecTags gives it.
void* alloc_vec(std::size_t size, bool clear);
void free_vec(void* block);

// The directory that "PROGDIR:" stands for: the running program's own,
// unless a test sets another.
std::string progdir();
void set_progdir(const std::string& directory);
// A path with a leading "PROGDIR:" replaced by that directory.
std::string resolve_path(const char* path);

// Test hooks.
enum class NewlibOffer { version_53, version_51, absent };
void offer_newlib(NewlibOffer offer);
Library* newlib_base();
// The nth allocation from now (AllocVecTags and newlib's malloc alike) fails;
// 0 makes none fail.
void fail_allocation(uint32_t nth);
std::size_t live_allocations();
std::size_t live_files();

// Counted allocation and files, shared by exec and newlib.
void* counted_malloc(std::size_t size);
void counted_free(void* block);
void count_file(int change);

} // namespace qxplatform
