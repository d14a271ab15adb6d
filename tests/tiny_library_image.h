// A library image for this machine made from nothing, a few hundred bytes:
// one loadable segment holding the header, a dynamic section, relative
// relocations, a resident record with its creation tags, two interfaces
// with their vector tables, and code that only returns. Every pointer in it
// is filled by a relocation, as the linker leaves a real image. It loads
// and passes the resident record's checks; its code is never meant to run.
// Used by the loader's tests and as a fuzzing seed.
#pragma once

#include "exec.h"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tinyimage {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);
using Rela = ElfW(Rela);

#if defined(__x86_64__)
constexpr uint32_t RELATIVE = R_X86_64_RELATIVE;
constexpr uint16_t MACHINE = EM_X86_64;
constexpr uint8_t RETURN[] = {0xC3}; // ret
#else
constexpr uint32_t RELATIVE = R_PPC_RELATIVE;
constexpr uint16_t MACHINE = EM_PPC;
constexpr uint8_t RETURN[] = {0x4E, 0x80, 0x00, 0x20}; // blr
#endif

// Appends pieces to a growing image and hands back their offsets. Callers keep offsets rather than
// pointers, since growth can move the storage. An offset also serves as the address within the
// image, because the load segment starts at file offset 0 and address 0.
class Builder {
  public:
    // Pads with zeros up to `align`, which must not be 0, and returns the offset after the
    // padding: with 13 bytes so far and an alignment of 8, three zeros are added and the piece
    // lands at 16.
    std::size_t place(const void* bytes, std::size_t size, std::size_t align = 1) {
        while (image_.size() % align)
            image_.push_back(0);
        std::size_t at = image_.size();
        const auto* b = static_cast<const uint8_t*>(bytes);
        image_.insert(image_.end(), b, b + size);
        return at;
    }
    std::size_t text(const char* s) { return place(s, std::strlen(s) + 1); }
    // A pointer-sized word at `at` that the loader sets to the image's
    // address of `target`.
    void pointer(std::size_t at, std::size_t target) {
        // This records the relocation and leaves the image alone. The target travels in the
        // addend, so the word at `at` can stay zero in the file.
        Rela r{};
        r.r_offset = at;
        // The symbol index is 0, as a relative relocation needs no symbol: the loader stores load
        // base plus addend.
        r.r_info = sizeof(void*) == 8 ? ELF64_R_INFO(0, RELATIVE) : ELF32_R_INFO(0, RELATIVE);
        r.r_addend = static_cast<decltype(r.r_addend)>(target);
        relocations_.push_back(r);
    }
    // A tag list; `pointers` says which values are offsets to relocate.
    std::size_t tags(const std::vector<TagItem>& items, const std::vector<bool>& pointers) {
        // `pointers` must be at least as long as `items`. The result is the offset of the first
        // tag, read after placing it because alignment may have moved it; an empty list gives 0.
        std::size_t at = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // A pointer tag is written with value 0 and its real value, an offset, goes into the
            // relocation.
            TagItem t{items[i].ti_Tag, pointers[i] ? 0 : items[i].ti_Data};
            std::size_t here = place(&t, sizeof t, alignof(TagItem));
            if (i == 0) at = here;
            if (pointers[i]) pointer(here + offsetof(TagItem, ti_Data), items[i].ti_Data);
        }
        return at;
    }
    // All slots lead to the same code. The entries are placed one by one but lie without gaps, as
    // the size of a type is a multiple of its alignment.
    std::size_t vectors(std::size_t code, std::size_t slots) {
        const InterfaceSlot none = nullptr;
        std::size_t at = 0;
        for (std::size_t i = 0; i < slots; ++i) {
            std::size_t here = place(&none, sizeof none, alignof(InterfaceSlot));
            if (i == 0) at = here;
            pointer(here, code);
        }
        // The end marker is a constant and not an address, so it gets no relocation.
        const InterfaceSlot end = QX_VECTOR_END;
        place(&end, sizeof end, alignof(InterfaceSlot));
        return at;
    }

    std::vector<uint8_t>& bytes() { return image_; }
    std::vector<Rela>& relocations() { return relocations_; }

  private:
    std::vector<uint8_t> image_;
    std::vector<Rela> relocations_;
};

// Works in two passes: the headers, dynamic section and relocation table are first placed as zeros
// to fix their offsets, then everything that refers to them is added, and at the end the real
// contents are copied over the placeholders.
inline std::vector<uint8_t> library_image() {
    constexpr std::size_t DYNAMIC_ENTRIES = 4;
    // Must be no less than the number of pointer() calls, or the copy below would run over the
    // code that follows the table. The image uses 26: 13 for vectors, 8 for tags and interface
    // pointers, 5 for the resident record.
    constexpr std::size_t MAX_RELOCATIONS = 32;
    Builder b;
    Ehdr header{};
    Phdr segments[2]{};
    // Has to be the first piece, since an ELF header sits at offset 0.
    b.place(&header, sizeof header);
    const std::size_t phoff = b.place(segments, sizeof segments, alignof(Phdr));
    Dyn dynamic[DYNAMIC_ENTRIES]{};
    const std::size_t dynamic_at = b.place(dynamic, sizeof dynamic, alignof(Dyn));
    const std::vector<uint8_t> room(MAX_RELOCATIONS * sizeof(Rela));
    const std::size_t rela_at = b.place(room.data(), room.size(), alignof(Rela));

    // PowerPC instructions must be aligned to 4 bytes.
    const std::size_t code = b.place(RETURN, sizeof RETURN, 4);
    const std::size_t name = b.text("tiny.library");
    const std::size_t id = b.text("tiny.library 1.0\r\n");
    const std::size_t manager_name = b.text("__library");
    const std::size_t main_name = b.text("main");
    const std::size_t manager_vectors = b.vectors(code, 8);
    const std::size_t main_vectors = b.vectors(code, 5);
    const std::size_t manager_tags = b.tags({{MIT_Name, manager_name},
                                             {MIT_VectorTable, manager_vectors},
                                             {MIT_Version, 1},
                                             {TAG_DONE, 0}},
                                            {true, true, false, false});
    const std::size_t main_tags = b.tags(
        {{MIT_Name, main_name}, {MIT_VectorTable, main_vectors}, {MIT_Version, 1}, {TAG_DONE, 0}},
        {true, true, false, false});
    const TagItem* none = nullptr;
    // Builds an array of two tag-list pointers ended by a null. The three words are placed back to
    // back with nothing in between, which is what makes `interfaces + sizeof none` the second
    // element.
    const std::size_t interfaces = b.place(&none, sizeof none, alignof(TagItem*));
    b.pointer(interfaces, manager_tags);
    b.place(&none, sizeof none);
    b.pointer(interfaces + sizeof none, main_tags);
    b.place(&none, sizeof none);
    const std::size_t create_tags = b.tags(
        {{CLT_DataSize, 64}, {CLT_InitFunc, code}, {CLT_Interfaces, interfaces}, {TAG_DONE, 0}},
        {false, true, true, false});
    Resident resident{};
    resident.rt_MatchWord = RTC_MATCHWORD;
    resident.rt_Flags = RTF_AUTOINIT | RTF_NATIVE;
    resident.rt_Version = 1;
    resident.rt_Type = NT_LIBRARY;
    const std::size_t res = b.place(&resident, sizeof resident, 2);
    // The record points to itself here; together with the match word this is how a resident is
    // recognised.
    b.pointer(res + offsetof(Resident, rt_MatchTag), res);
    b.pointer(res + offsetof(Resident, rt_EndSkip), res + sizeof resident);
    b.pointer(res + offsetof(Resident, rt_Name), name);
    b.pointer(res + offsetof(Resident, rt_IdString), id);
    // With RTF_AUTOINIT set, rt_Init leads to the creation tags and not to a function.
    b.pointer(res + offsetof(Resident, rt_Init), create_tags);

    // The layout is final from here on. Later steps overwrite placeholders and append nothing, so
    // the sizes taken below stay right.
    std::vector<uint8_t>& bytes = b.bytes();
    const std::vector<Rela>& relocations = b.relocations();
    std::memcpy(bytes.data() + rela_at, relocations.data(), relocations.size() * sizeof(Rela));
    // Counts the entries in use, not the reserved room: with 24-byte entries, 26 * 24 = 624 of 768
    // bytes.
    const std::size_t rela_size = relocations.size() * sizeof(Rela);

    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = MACHINE;
    header.e_version = EV_CURRENT;
    header.e_entry = code;
    header.e_phoff = phoff;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Phdr);
    header.e_phnum = 2;
    std::memcpy(bytes.data(), &header, sizeof header);

    // p_offset and p_vaddr keep their zeros, which makes each file offset equal to its address
    // before relocation.
    segments[0].p_type = PT_LOAD;
    segments[0].p_flags = PF_R | PF_X;
    // Equal sizes in file and memory: nothing is left for the loader to zero-fill.
    segments[0].p_filesz = segments[0].p_memsz = bytes.size();
    segments[0].p_align = 0x1000;
    segments[1].p_type = PT_DYNAMIC;
    segments[1].p_flags = PF_R;
    // The dynamic section lies inside the load segment, so this entry points into it and adds no
    // bytes.
    segments[1].p_offset = segments[1].p_vaddr = dynamic_at;
    segments[1].p_filesz = segments[1].p_memsz = sizeof dynamic;
    segments[1].p_align = alignof(Dyn);
    std::memcpy(bytes.data() + phoff, segments, sizeof segments);

    dynamic[0].d_tag = DT_RELA;
    dynamic[0].d_un.d_ptr = rela_at;
    dynamic[1].d_tag = DT_RELASZ;
    dynamic[1].d_un.d_val = rela_size;
    dynamic[2].d_tag = DT_RELAENT;
    dynamic[2].d_un.d_val = sizeof(Rela);
    // Ends the list; DYNAMIC_ENTRIES has to count this entry too.
    dynamic[3].d_tag = DT_NULL;
    std::memcpy(bytes.data() + dynamic_at, dynamic, sizeof dynamic);
    // `bytes` refers to the builder's own vector, so the caller gets a copy that outlives the
    // builder.
    return bytes;
}

} // namespace tinyimage
