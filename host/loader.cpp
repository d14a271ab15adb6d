// Finds a library's resident record in a loaded file and creates the library
// from its tags: the system's side of a library's start.
#include "loader.h"

#include "qxplayer.h"
#include "system.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace qxhost {
namespace {

// The image also holds bytes that no object owns (a sanitizer's guard
// zones among them); the scan reads them one by one without checks.
__attribute__((no_sanitize("address"))) uint8_t peek(const uint8_t* address) {
    return *static_cast<const volatile uint8_t*>(address);
}

template <typename Value> Value peek_value(const uint8_t* address) {
    uint8_t bytes[sizeof(Value)];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = peek(address + i);
    Value value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

const Resident* scan_region(const uint8_t* start, const uint8_t* end) {
    constexpr std::size_t MATCH_TAG_OFFSET = offsetof(Resident, rt_MatchTag);
    const std::size_t record = sizeof(Resident);
    // Resident records lie on 2-byte boundaries.
    const uint8_t* at = start + (reinterpret_cast<uintptr_t>(start) & 1);
    for (; at + record <= end; at += 2) {
        if (peek_value<uint16_t>(at) != RTC_MATCHWORD) continue;
        if (peek_value<const void*>(at + MATCH_TAG_OFFSET) == at)
            return reinterpret_cast<const Resident*>(at);
    }
    return nullptr;
}

struct Scan {
    const link_map* object;
    const Resident* found;
};

int scan_object(dl_phdr_info* info, std::size_t, void* data) {
    auto* scan = static_cast<Scan*>(data);
    if (info->dlpi_addr != scan->object->l_addr ||
        std::strcmp(info->dlpi_name, scan->object->l_name) != 0)
        return 0;
    for (int i = 0; i < info->dlpi_phnum && !scan->found; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_R)) continue;
        auto* start = reinterpret_cast<const uint8_t*>(info->dlpi_addr + segment.p_vaddr);
        scan->found = scan_region(start, start + segment.p_memsz);
    }
    return 1;
}

uintptr_t tag_value(const TagItem* tags, Tag tag) {
    for (; tags->ti_Tag != TAG_DONE; ++tags)
        if (tags->ti_Tag == tag) return tags->ti_Data;
    return 0;
}

template <typename Pointer> Pointer tag_pointer(const TagItem* tags, Tag tag) {
    return reinterpret_cast<Pointer>(tag_value(tags, tag));
}

bool make_interfaces(Library* base, const TagItem* const* interfaces) {
    for (; interfaces && *interfaces; ++interfaces) {
        const TagItem* tags = *interfaces;
        auto* name = tag_pointer<const char*>(tags, MIT_Name);
        auto* vectors = tag_pointer<const InterfaceSlot*>(tags, MIT_VectorTable);
        auto version = static_cast<uint32_t>(tag_value(tags, MIT_Version));
        if (!name || !vectors || !qxplatform::make_interface(base, name, version, vectors))
            return false;
    }
    return true;
}

void discard(Library* base) {
    qxplatform::delete_interfaces(base);
    qxplatform::free_vec(base);
}

// What the system does for RTF_AUTOINIT: a cleared base of CLT_DataSize
// bytes, the interfaces of CLT_Interfaces, then CLT_InitFunc.
Library* create_library(const Resident* resident, void* segment) {
    if (!(resident->rt_Flags & RTF_AUTOINIT) || resident->rt_Type != NT_LIBRARY) return nullptr;
    auto* tags = static_cast<const TagItem*>(resident->rt_Init);
    std::size_t size = tag_value(tags, CLT_DataSize);
    auto init = tag_pointer<LibInitFn>(tags, CLT_InitFunc);
    if (size < sizeof(Library) || !init) return nullptr;
    auto* base = static_cast<Library*>(qxplatform::alloc_vec(size, true));
    if (!base) return nullptr;
    if (!make_interfaces(base, tag_pointer<const TagItem* const*>(tags, CLT_Interfaces))) {
        discard(base);
        return nullptr;
    }
    Library* library = init(base, reinterpret_cast<BPTR>(segment), qxplatform::exec_interface());
    if (!library) {
        discard(base);
        return nullptr;
    }
    return library;
}

} // namespace

const Resident* find_resident(void* segment) {
    link_map* object = nullptr;
    if (dlinfo(segment, RTLD_DI_LINKMAP, &object) != 0 || !object) return nullptr;
    Scan scan{object, nullptr};
    dl_iterate_phdr(scan_object, &scan);
    return scan.found;
}

bool load_library(const std::string& path, LoadedLibrary& out) {
    qxplatform::exec_interface(); // the system is up before anything loads
    void* segment = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!segment) return false;
    const Resident* resident = find_resident(segment);
    Library* library = resident ? create_library(resident, segment) : nullptr;
    if (!library) {
        dlclose(segment);
        return false;
    }
    auto* manager = reinterpret_cast<LibraryManagerIFace*>(
        qxplatform::find_interface(library, QX_MANAGER_INTERFACE));
    if (!manager) {
        discard(library);
        dlclose(segment);
        return false;
    }
    qxplatform::add_library(library);
    out.segment = segment;
    out.base = library;
    out.manager = manager;
    return true;
}

void unload_segment(BPTR seg_list) {
    if (seg_list) dlclose(reinterpret_cast<void*>(seg_list));
}

} // namespace qxhost
