// Finds a library's resident record in a loaded file and creates the library
// from its tags: the system's side of a library's start.
#include "loader.h"

#include "qxplayer.h"
#include "system.h"

#include <bit>
#include <cstring>
#include <new>

namespace qxhost {
namespace {

// The image also holds bytes that no object owns (a sanitizer's guard
// zones among them); the scan reads them one by one without checks.
__attribute__((no_sanitize("address"))) uint8_t peek(const uint8_t* address) {
    // The volatile access forces one read per byte; merged into a memcpy, the reads would go
    // through the sanitizer's checked copy and trip on a guard zone.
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

// The scan reads every byte pair of the image, megabytes of them, with
// plain loads: a call per byte, or the fuzzers' coverage hook on each
// comparison, took most of a load's time.
#ifdef __clang__
#define QX_SCAN_UNCHECKED no_sanitize("address", "coverage")
#else
#define QX_SCAN_UNCHECKED no_sanitize("address")
#endif

__attribute__((QX_SCAN_UNCHECKED, noinline)) const Resident* scan_region(const uint8_t* start,
                                                                         const uint8_t* end) {
    constexpr std::size_t MATCH_TAG_OFFSET = offsetof(Resident, rt_MatchTag);
    const std::size_t record = sizeof(Resident);
    // The match word as it lies in memory, in the machine's order.
    constexpr bool BIG = std::endian::native == std::endian::big;
    constexpr uint8_t MATCH_BYTES[2] = {
        static_cast<uint8_t>(BIG ? RTC_MATCHWORD >> 8 : RTC_MATCHWORD & 0xFF),
        static_cast<uint8_t>(BIG ? RTC_MATCHWORD & 0xFF : RTC_MATCHWORD >> 8)};
    // Resident records lie on 2-byte boundaries.
    const uint8_t* at = start + (reinterpret_cast<uintptr_t>(start) & 1);
    for (; at + record <= end; at += 2) {
        if (at[0] != MATCH_BYTES[0] || at[1] != MATCH_BYTES[1]) continue;
        if (peek_value<const void*>(at + MATCH_TAG_OFFSET) == at)
            return reinterpret_cast<const Resident*>(at);
    }
    return nullptr;
}

// Tags are read only after check_resident has walked them.
uintptr_t tag_value(const TagItem* tags, Tag tag) {
    // The first match wins. A missing tag gives 0, the same as a tag whose data is 0, so callers
    // treat both as absent. There is no bound here: an unterminated list would run on.
    for (; tags->ti_Tag != TAG_DONE; ++tags)
        if (tags->ti_Tag == tag) return tags->ti_Data;
    return 0;
}

template <typename Pointer> Pointer tag_pointer(const TagItem* tags, Tag tag) {
    return reinterpret_cast<Pointer>(tag_value(tags, tag));
}

// Bounds on what a resident record leads to, far above what a library has.
constexpr std::size_t QX_MAX_TAGS = 64;
// The end marker counts towards these limits: 16 entries mean at most 15 interfaces and a null, 64
// tags mean 63 and TAG_DONE, 1024 slots mean 1023 and the marker.
constexpr std::size_t QX_MAX_INTERFACES = 16;
constexpr std::size_t QX_MAX_SLOTS = 1024;
constexpr std::size_t QX_MAX_BASE_SIZE = 65536;

template <typename Record> bool aligned(const Record* at) {
    return reinterpret_cast<uintptr_t>(at) % alignof(Record) == 0;
}

bool refuse(std::string& error, std::string reason) {
    error = std::move(reason);
    return false;
}

// A tag list inside the image, ended by TAG_DONE.
bool tags_inside(const Image& image, const TagItem* tags) {
    if (!aligned(tags)) return false;
    for (std::size_t i = 0; i < QX_MAX_TAGS; ++i) {
        // Each entry is checked before it is read, so a list running off the end of its segment is
        // refused without touching the memory behind it.
        if (!image_holds(image, tags + i, sizeof *tags)) return false;
        if (tags[i].ti_Tag == TAG_DONE) return true;
    }
    return false;
}

// A vector table inside the image, ended by its marker, each slot empty or
// a function of the image.
bool vectors_inside(const Image& image, const InterfaceSlot* vectors) {
    if (!aligned(vectors)) return false;
    for (std::size_t i = 0; i < QX_MAX_SLOTS; ++i) {
        if (!image_holds(image, vectors + i, sizeof *vectors)) return false;
        // The marker is tested before the code check below, since it need not be the address of a
        // function in the image.
        if (vectors[i] == QX_VECTOR_END) return true;
        if (vectors[i] && !image_holds(image, vectors[i], 1, true)) return false;
    }
    return false;
}

// A null list counts as success with no interfaces. On failure, the interfaces already made stay
// with the base, and the caller must discard it.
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
    // The interfaces go first because they are found through the base, which the next call frees.
    qxplatform::delete_interfaces(base);
    qxplatform::free_vec(base);
}

// What the system does for RTF_AUTOINIT: a cleared base of CLT_DataSize
// bytes, the interfaces of CLT_Interfaces, then CLT_InitFunc.
Library* create_library(const Resident* resident, Image* segment) {
    if (!(resident->rt_Flags & RTF_AUTOINIT) || resident->rt_Type != NT_LIBRARY) return nullptr;
    auto* tags = static_cast<const TagItem*>(resident->rt_Init);
    std::size_t size = tag_value(tags, CLT_DataSize);
    auto init = tag_pointer<LibInitFn>(tags, CLT_InitFunc);
    // The base is used as a Library from here on, so a smaller size, or 0 from a missing tag, is
    // turned down before anything is allocated.
    if (size < sizeof(Library) || !init) return nullptr;
    auto* base = static_cast<Library*>(qxplatform::alloc_vec(size, true));
    if (!base) return nullptr;
    if (!make_interfaces(base, tag_pointer<const TagItem* const*>(tags, CLT_Interfaces))) {
        discard(base);
        return nullptr;
    }
    // The Image pointer travels as the library's segment list. An expunge hands it back, and
    // unload_segment turns it into an Image again.
    Library* library = init(base, reinterpret_cast<BPTR>(segment), qxplatform::exec_interface());
    // A null result leaves the base with this function, which frees it together with its
    // interfaces.
    if (!library) {
        discard(base);
        return nullptr;
    }
    return library;
}

} // namespace

const Resident* find_resident(const Image& image) {
    for (const ImageSegment& segment : image.segments) {
        // Reading a segment mapped without read permission would fault, so the scan passes over
        // it.
        if (!segment.readable) continue;
        if (const Resident* found = scan_region(segment.start, segment.start + segment.size))
            return found;
    }
    return nullptr;
}

bool check_resident(const Image& image, const Resident* resident, std::string& error) {
    Resident r;
    // The scan accepts any 2-byte boundary, so the fields are read from a copy that is properly
    // aligned.
    std::memcpy(&r, resident, sizeof r);
    if (!(r.rt_Flags & RTF_AUTOINIT) || r.rt_Type != NT_LIBRARY)
        return refuse(error, "its resident record is not one of a library the system creates");
    if (!image_holds_text(image, r.rt_Name))
        return refuse(error, "its resident record's name lies outside the image");
    auto* tags = static_cast<const TagItem*>(r.rt_Init);
    // This walk has to come before the first tag_value call on the list, which relies on TAG_DONE
    // being there.
    if (!tags_inside(image, tags)) return refuse(error, "its creation tags lie outside the image");
    std::size_t size = tag_value(tags, CLT_DataSize);
    if (size < sizeof(Library) || size > QX_MAX_BASE_SIZE)
        return refuse(error, "its library base would be " + std::to_string(size) + " bytes");
    // A missing tag reads as a null pointer, which lies in no segment, so it is refused here too.
    if (!image_holds(image, tag_pointer<const void*>(tags, CLT_InitFunc), 1, true))
        return refuse(error, "its init function lies outside the image's code");
    auto* interfaces = tag_pointer<const TagItem* const*>(tags, CLT_Interfaces);
    // Entry i is bounds-checked before it is read, and the null that ends the list must be among
    // entries 0 to 15. A record without CLT_Interfaces fails on the first pass.
    for (std::size_t i = 0;; ++i) {
        if (i == QX_MAX_INTERFACES || !aligned(interfaces) ||
            !image_holds(image, interfaces + i, sizeof *interfaces))
            return refuse(error, "its list of interfaces lies outside the image");
        const TagItem* interface = interfaces[i];
        if (!interface) break;
        // The order of the tests matters: the interface's tags are walked first, and only then are
        // its name and vector table looked up in them.
        if (!tags_inside(image, interface) ||
            !image_holds_text(image, tag_pointer<const char*>(interface, MIT_Name)) ||
            !vectors_inside(image, tag_pointer<const InterfaceSlot*>(interface, MIT_VectorTable)))
            return refuse(error, "an interface's tags, name or vectors lie outside the image");
    }
    return true;
}

// Each step runs only if the one before it succeeded, and the step that fails sets the reason. A
// non-null manager at the end is the sole sign of success; anything else leads to the one clean-up
// path below.
bool load_library(const std::string& path, LoadedLibrary& out, std::string* error) {
    qxplatform::exec_interface(); // the system is up before anything loads
    std::string reason;
    // The image lives on the heap because it outlasts this call as the library's segment list.
    Image* image = new (std::nothrow) Image;
    if (!image) reason = "no memory";
    bool loaded = image && read_image(path, *image, reason);
    const Resident* resident = loaded ? find_resident(*image) : nullptr;
    if (loaded && !resident) reason = "no resident record in it";
    bool checked = resident && check_resident(*image, resident, reason);
    Library* library = nullptr;
    LibraryManagerIFace* manager = nullptr;
    if (checked) {
        // Constructors are the first code of the image to run, so this waits until the record has
        // passed its checks, and comes before init, which may depend on them.
        start_image(*image);
        library = create_library(resident, image);
        if (!library) reason = "its library init refused";
    }
    if (library) {
        manager = reinterpret_cast<LibraryManagerIFace*>(
            qxplatform::find_interface(library, QX_MANAGER_INTERFACE));
        // The manager interface holds the calls that close and expunge a library; without it the
        // base can only be discarded from here.
        if (!manager) {
            discard(library);
            reason = "it has no interface \"" + std::string(QX_MANAGER_INTERFACE) + "\"";
        }
    }
    if (!manager) {
        if (image) unload_image(*image);
        delete image;
        if (error) *error = reason;
        return false;
    }
    qxplatform::add_library(library);
    // The image now belongs to the library's life cycle: it is released through unload_segment,
    // not by the holder of this struct.
    out.segment = image;
    out.base = library;
    out.manager = manager;
    return true;
}

// Undoes the load and allocation made in load_library, so the value must come from there and be
// passed once. Null means that no expunge took place, and the image stays loaded.
void unload_segment(BPTR seg_list) {
    auto* image = reinterpret_cast<Image*>(seg_list);
    if (!image) return;
    unload_image(*image);
    delete image;
}

} // namespace qxhost
