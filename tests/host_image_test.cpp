// The host's loader against damaged and hostile library files: the real
// plug-in file with one field changed at a time, and tiny images built from
// nothing. Each is refused with its reason, nothing stays loaded or
// allocated, and the host goes on. The real file loads with its code
// read-only and no page both writable and executable.
#include "image.h"
#include "loader.h"
#include "system.h"
#include "temp_dir.h"
#include "tiny_library_image.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);
using Rela = ElfW(Rela);
using Word = uintptr_t;

#if defined(__x86_64__)
constexpr Word WORD_RELOCATION = R_X86_64_64;
#else
constexpr Word WORD_RELOCATION = R_PPC_ADDR32;
#endif
#if UINTPTR_MAX > 0xFFFFFFFFu
// Packs the symbol index into the upper 32 bits and the kind into the lower 32.
Word relocation_info(Word symbol, Word type) {
    return ELF64_R_INFO(symbol, type);
}
#else
// Here the symbol index has 24 bits and the kind 8, so 0xFFFFFF and 255 are the largest values
// that give the same fields on both word sizes.
Word relocation_info(Word symbol, Word type) {
    return ELF32_R_INFO(symbol, type);
}
#endif
// Just under 2 GiB, so it fits a 32-bit word as well as a 64-bit one. It is a multiple of 4096,
// which keeps page alignment out of the cases that use it.
constexpr Word FAR_AWAY = 0x7FFFF000;

// The result is empty if the file cannot be opened; nothing is reported here, and the size check
// in RefusedWithItsReason is what notices it.
std::vector<uint8_t> plugin_bytes() {
    std::ifstream in(QX_PLUGIN_PATH, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An image file's bytes with the records inside it, read and written in
// place by file offset or by virtual address.
class ElfBytes {
  public:
    explicit ElfBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // Copies the bytes out instead of casting a pointer, so a record may lie at any alignment.
    // There is no range check: the offset plus the record's size must stay within the bytes.
    template <typename Record> Record get(std::size_t offset) const {
        Record r;
        std::memcpy(&r, bytes_.data() + offset, sizeof r);
        return r;
    }
    template <typename Record> void put(std::size_t offset, const Record& r) {
        std::memcpy(bytes_.data() + offset, &r, sizeof r);
    }

    Ehdr header() const { return get<Ehdr>(0); }
    void set_header(const Ehdr& h) { put(0, h); }
    // Steps by this machine's own Phdr size, not by e_phentsize. The header is read afresh on each
    // call, so a changed e_phoff takes effect at once.
    std::size_t phdr_offset(std::size_t i) const { return header().e_phoff + i * sizeof(Phdr); }
    Phdr phdr(std::size_t i) const { return get<Phdr>(phdr_offset(i)); }

    // The first program header of `type`; its index.
    std::size_t find_phdr(uint32_t type) const {
        for (std::size_t i = 0; i < header().e_phnum; ++i)
            if (phdr(i).p_type == type) return i;
        // ADD_FAILURE marks the test failed but lets it run on, so some index still has to be
        // returned.
        ADD_FAILURE() << "no program header of type " << type;
        return 0;
    }
    // The index is found before the change and reused for the write, so `change` may alter p_type
    // itself, as the cases that turn PT_GNU_STACK into PT_INTERP or PT_TLS do. Only the first
    // header of the type is touched.
    void edit_phdr(uint32_t type, const std::function<void(Phdr&)>& change) {
        std::size_t i = find_phdr(type);
        Phdr p = phdr(i);
        change(p);
        put(phdr_offset(i), p);
    }

    // The range tested is p_filesz, not p_memsz, because the zero-filled tail of a segment has no
    // bytes in the file. With p_offset 0x1000, p_vaddr 0x2000 and p_filesz 0x500, address 0x2010
    // gives offset 0x1010.
    std::size_t offset_of(Word vaddr) const {
        for (std::size_t i = 0; i < header().e_phnum; ++i) {
            Phdr p = phdr(i);
            if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr < p.p_vaddr + p.p_filesz)
                return p.p_offset + (vaddr - p.p_vaddr);
        }
        ADD_FAILURE() << "no file bytes at " << vaddr;
        return 0;
    }

    // The dynamic entry of `tag`: its file offset.
    std::size_t dynamic_entry(int64_t tag) const {
        Phdr d = phdr(find_phdr(PT_DYNAMIC));
        for (std::size_t at = d.p_offset; at + sizeof(Dyn) <= d.p_offset + d.p_filesz;
             at += sizeof(Dyn))
            if (get<Dyn>(at).d_tag == tag) return at;
        ADD_FAILURE() << "no dynamic entry " << tag;
        return 0;
    }
    // Overwrites the entry in place, so the table never grows: to add a tag, a case gives up an
    // existing entry, here DT_STRSZ. With `tag` and `new_tag` equal, only the value changes.
    void set_dynamic(int64_t tag, int64_t new_tag, Word value) {
        Dyn d{};
        d.d_tag = new_tag;
        d.d_un.d_val = value;
        put(dynamic_entry(tag), d);
    }
    Word dynamic_value(int64_t tag) const { return get<Dyn>(dynamic_entry(tag)).d_un.d_val; }

    // The relocation entries of the main table, by file offset.
    std::vector<std::size_t> relocations() const {
        std::vector<std::size_t> at;
        // DT_RELA holds a virtual address and has to be turned into a file offset. DT_RELASZ
        // counts bytes: 72 bytes of 24-byte entries make three.
        std::size_t table = offset_of(dynamic_value(DT_RELA));
        for (Word i = 0; i < dynamic_value(DT_RELASZ) / sizeof(Rela); ++i)
            at.push_back(table + i * sizeof(Rela));
        return at;
    }
    // The relocation that fills the pointer at `vaddr`.
    std::size_t relocation_at(Word vaddr) const {
        for (std::size_t at : relocations())
            if (get<Rela>(at).r_offset == vaddr) return at;
        ADD_FAILURE() << "no relocation at " << vaddr;
        return relocations().front();
    }
    // Where the pointer at `vaddr` points, as a virtual address.
    Word pointer_at(Word vaddr) const { return get<Rela>(relocation_at(vaddr)).r_addend; }
    // The pointer's own bytes are left alone. Its value comes from the addend of the relocation
    // that fills it, so that is what has to change.
    void point(Word vaddr, Word target) {
        std::size_t at = relocation_at(vaddr);
        Rela r = get<Rela>(at);
        r.r_addend = target;
        put(at, r);
    }

    // The resident record: a match word whose next word is relocated to
    // point at it.
    Word resident() const {
        // Each relocation is tried as the one that fills rt_MatchTag. Were that field at offset 8,
        // a relocation at 0x3008 with addend 0x3000 would suggest a record at 0x3000. The match
        // word is read only once the addend fits, since offset_of reports a failure for an address
        // without file bytes.
        for (std::size_t at : relocations()) {
            Rela r = get<Rela>(at);
            Word record = r.r_offset - offsetof(Resident, rt_MatchTag);
            if (Word(r.r_addend) == record && get<uint16_t>(offset_of(record)) == RTC_MATCHWORD)
                return record;
        }
        ADD_FAILURE() << "no resident record";
        return 0;
    }
    Word creation_tags() const { return pointer_at(resident() + offsetof(Resident, rt_Init)); }
    // The value word of tag `index` of the tag list at `tags`.
    static Word tag_data(Word tags, std::size_t index) {
        // The result is the address of the value word, not the value: pointer_at follows it and
        // point redirects it. `index` counts from 0.
        return tags + index * sizeof(TagItem) + offsetof(TagItem, ti_Data);
    }

    std::vector<uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// One row of the table. The name also becomes part of a test name, with spaces and punctuation
// turned into underscores, so two rows must still differ after that.
struct Hostile {
    const char* name;
    std::function<void(ElfBytes&)> damage;
    const char* reason; // what the error says
};

void cut(ElfBytes& f, std::size_t size) {
    f.bytes().resize(size);
}

// Each row is applied to a fresh copy of the plug-in file, so rows do not build on one another.
// `reason` is a fragment of the expected message, which leaves the text around it free to vary.
const Hostile HOSTILE[] = {
    {"empty file", [](ElfBytes& f) { cut(f, 0); }, "truncated"},
    {"magic only", [](ElfBytes& f) { cut(f, 4); }, "truncated"},
    {"header cut short", [](ElfBytes& f) { cut(f, sizeof(Ehdr) - 4); }, "truncated"},
    {"program headers cut off", [](ElfBytes& f) { cut(f, sizeof(Ehdr) + 8); },
     "program headers lie past the end"},
    {"last segment cut short",
     [](ElfBytes& f) {
         // The cut has to fall inside a segment, and the file may go on after the last one, so the
         // furthest segment end is worked out first. Ends of 0x1800 and 0x2400 give a file of
         // 0x23FF bytes.
         Word end = 0;
         for (std::size_t i = 0; i < f.header().e_phnum; ++i)
             if (f.phdr(i).p_type == PT_LOAD)
                 end = std::max<Word>(end, f.phdr(i).p_offset + f.phdr(i).p_filesz);
         cut(f, end - 1);
     },
     "lies past the end of the file"},
    {"not ELF", [](ElfBytes& f) { f.bytes()[1] = 'X'; }, "not an ELF file"},
    {"other word size",
     [](ElfBytes& f) { f.bytes()[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64; },
     sizeof(void*) == 8 ? "an image for 32-bit machines" : "an image for 64-bit machines"},
    {"unknown word size", [](ElfBytes& f) { f.bytes()[EI_CLASS] = 7; }, "unknown word size"},
    {"other byte order",
     [](ElfBytes& f) {
         // Sets the opposite of what the file has, so the case works in little-endian and
         // big-endian builds. The records themselves stay in native order.
         f.bytes()[EI_DATA] = f.bytes()[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
     },
     "wrong byte order"},
    {"other machine",
     [](ElfBytes& f) {
         Ehdr h = f.header();
         // EM_ARM is 40, the number in the expected message.
         h.e_machine = EM_ARM;
         f.set_header(h);
     },
     "an image for machine 40"},
    {"a program, not an image",
     [](ElfBytes& f) {
         Ehdr h = f.header();
         h.e_type = ET_EXEC;
         f.set_header(h);
     },
     "not a position-independent image"},
    {"program header size",
     [](ElfBytes& f) {
         Ehdr h = f.header();
         h.e_phentsize += 4;
         f.set_header(h);
     },
     "program headers of"},
    {"no program headers",
     [](ElfBytes& f) {
         Ehdr h = f.header();
         h.e_phnum = 0;
         f.set_header(h);
     },
     "0 program headers"},
    {"program headers far away",
     [](ElfBytes& f) {
         Ehdr h = f.header();
         h.e_phoff = FAR_AWAY;
         f.set_header(h);
     },
     "program headers lie past the end"},
    {"segment of huge size",
     [](ElfBytes& f) { f.edit_phdr(PT_LOAD, [](Phdr& p) { p.p_memsz = ~Word{0} - 8; }); },
     "out of range"},
    {"segment at a huge address",
     [](ElfBytes& f) { f.edit_phdr(PT_LOAD, [](Phdr& p) { p.p_vaddr = ~Word{0} - 0xFFF; }); },
     "out of range"},
    {"segment holds more of the file than memory",
     [](ElfBytes& f) { f.edit_phdr(PT_LOAD, [](Phdr& p) { p.p_filesz = p.p_memsz + 1; }); },
     "holds more of the file than memory"},
    {"segment from past the end of the file",
     [](ElfBytes& f) { f.edit_phdr(PT_LOAD, [](Phdr& p) { p.p_offset = FAR_AWAY; }); },
     "lies past the end of the file"},
    {"a program interpreter",
     [](ElfBytes& f) { f.edit_phdr(PT_GNU_STACK, [](Phdr& p) { p.p_type = PT_INTERP; }); },
     "program interpreter"},
    {"thread-local storage",
     [](ElfBytes& f) { f.edit_phdr(PT_GNU_STACK, [](Phdr& p) { p.p_type = PT_TLS; }); },
     "thread-local storage"},
    {"dynamic section outside the image",
     [](ElfBytes& f) { f.edit_phdr(PT_DYNAMIC, [](Phdr& p) { p.p_vaddr = FAR_AWAY; }); },
     "dynamic section lies outside the image"},
    {"needs a shared library", [](ElfBytes& f) { f.set_dynamic(DT_STRSZ, DT_NEEDED, 0); },
     "needs a shared library"},
#ifndef QX_LOADER_SANITIZER_IMPORTS
    {"constructors", [](ElfBytes& f) { f.set_dynamic(DT_STRSZ, DT_INIT_ARRAYSZ, sizeof(Word)); },
     "has constructors"},
#endif
    {"C run-time start-up code", [](ElfBytes& f) { f.set_dynamic(DT_STRSZ, DT_INIT, 0x100); },
     "start-up or shut-down code"},
    {"relocations without addends", [](ElfBytes& f) { f.set_dynamic(DT_STRSZ, DT_REL, 0x100); },
     "without addends"},
    {"relocation table outside the image",
     [](ElfBytes& f) { f.set_dynamic(DT_RELA, DT_RELA, FAR_AWAY); },
     "relocation table lies outside the image"},
    {"relocation table of a broken size",
     [](ElfBytes& f) { f.set_dynamic(DT_RELASZ, DT_RELASZ, f.dynamic_value(DT_RELASZ) - 1); },
     "broken size"},
    {"relocation outside the image",
     [](ElfBytes& f) {
         std::size_t at = f.relocations().back();
         Rela r = f.get<Rela>(at);
         r.r_offset = FAR_AWAY;
         f.put(at, r);
     },
     "lies outside the image"},
    {"relocation just past the image's end",
     [](ElfBytes& f) {
         std::size_t at = f.relocations().back();
         Rela r = f.get<Rela>(at);
         // Ends up as the loadable segment with the highest address, because ELF lists PT_LOAD
         // entries in ascending order of p_vaddr.
         Phdr last{};
         for (std::size_t i = 0; i < f.header().e_phnum; ++i)
             if (f.phdr(i).p_type == PT_LOAD) last = f.phdr(i);
         // A word straddling the end of the last page.
         const Word page = static_cast<Word>(sysconf(_SC_PAGESIZE));
         // Rounds the segment's end up to a page and steps back two bytes. An end of 0x4234 with
         // 4096-byte pages gives 0x5000 and then 0x4FFE: the word starts inside the last page and
         // finishes beyond it, so a check of the start address alone would let it through.
         r.r_offset = (last.p_vaddr + last.p_memsz + page - 1) / page * page - 2;
         f.put(at, r);
     },
     "lies outside the image"},
    {"relocation of an unknown kind",
     [](ElfBytes& f) {
         std::size_t at = f.relocations().front();
         Rela r = f.get<Rela>(at);
         // 250 fits the 8-bit kind field of a 32-bit r_info, so the message shows the same number
         // on either word size.
         r.r_info = relocation_info(0, 250);
         f.put(at, r);
     },
     "of kind 250"},
    {"relocation naming a symbol outside the image",
     [](ElfBytes& f) {
         std::size_t at = f.relocations().front();
         Rela r = f.get<Rela>(at);
         // 0xFFFFFF is the 16777215 of the message. The kind is replaced as well, because a
         // relative relocation makes no use of its symbol.
         r.r_info = relocation_info(0xFFFFFF, WORD_RELOCATION);
         f.put(at, r);
     },
     "names symbol 16777215"},
    {"no resident record", [](ElfBytes& f) { f.put<uint16_t>(f.offset_of(f.resident()), 0); },
     "no resident record"},
    {"resident record's name outside the image",
     [](ElfBytes& f) { f.point(f.resident() + offsetof(Resident, rt_Name), FAR_AWAY); },
     "name lies outside the image"},
    {"creation tags outside the image",
     [](ElfBytes& f) { f.point(f.resident() + offsetof(Resident, rt_Init), FAR_AWAY); },
     "creation tags lie outside the image"},
    {"creation tags not on their boundary",
     [](ElfBytes& f) {
         // One byte further is still an address within the image, so this exercises the alignment
         // check, though the message is the same as for a distant address.
         f.point(f.resident() + offsetof(Resident, rt_Init), f.creation_tags() + 1);
     },
     "creation tags lie outside the image"},
    {"init function in data",
     [](ElfBytes& f) { f.point(ElfBytes::tag_data(f.creation_tags(), 1), f.creation_tags()); },
     "init function lies outside the image's code"},
    {"interface list outside the image",
     [](ElfBytes& f) { f.point(ElfBytes::tag_data(f.creation_tags(), 2), FAR_AWAY); },
     "list of interfaces lies outside the image"},
    {"interface function in data",
     [](ElfBytes& f) {
         // Follows the chain one relocation at a time: the third creation tag leads to the
         // interface list, its first entry to the manager's tags, and the second of those to the
         // vectors. The first vector is then aimed at the tags, which are inside the image but not
         // in code.
         Word interfaces = f.pointer_at(ElfBytes::tag_data(f.creation_tags(), 2));
         Word manager_tags = f.pointer_at(interfaces);
         Word vectors = f.pointer_at(ElfBytes::tag_data(manager_tags, 1));
         f.point(vectors, manager_tags);
     },
     "an interface's tags, name or vectors lie outside the image"},
};

class HostileImage : public ::testing::TestWithParam<Hostile> {};

// Every damaged file is refused for its reason, through the path the host
// takes, and leaves nothing loaded or allocated.
TEST_P(HostileImage, RefusedWithItsReason) {
    const Hostile& c = GetParam();
    ElfBytes file(plugin_bytes());
    // The damage functions read records without range checks, so a missing or cut-off plug-in file
    // has to stop the test before one runs.
    ASSERT_GT(file.bytes().size(), sizeof(Ehdr));
    c.damage(file);
    testdir::TempDir dir;
    std::string path = (dir.path() / "damaged.qxplug").string();
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before load_library opens it by its path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes().data()), file.bytes().size());

    qxhost::LoadedLibrary library;
    std::string error;
    if (qxhost::load_library(path, library, &error)) {
        ADD_FAILURE() << "loaded";
        // An unexpected load is undone before the test returns, so that the library does not stay
        // behind for the tests that follow.
        auto* manager = reinterpret_cast<Interface*>(library.manager);
        qxhost::unload_segment(library.manager->LibExpunge(manager));
        return;
    }
    EXPECT_NE(error.find(c.reason), std::string::npos) << "the error: " << error;
    // A refused load has to undo whatever it had done by then, however late the damage was found.
    EXPECT_EQ(library.base, nullptr);
    EXPECT_EQ(qxhost::loaded_images(), 0u);
    EXPECT_EQ(qxplatform::live_allocations(), 0u);
    EXPECT_EQ(qxplatform::find_library("QX_Organya.qxplug"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Damaged, HostileImage, ::testing::ValuesIn(HOSTILE),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                             // googletest accepts only letters, digits and underscores here: "a
                             // program, not an image" becomes "a_program__not_an_image". The cast
                             // matters because isalnum is undefined for negative values, which a
                             // plain char can have.
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Tiny images made from nothing: a header and program headers of this
// machine, with segments as given.
std::vector<uint8_t> tiny_image(std::vector<Phdr> segments, std::size_t padding) {
    Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    h.e_ident[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = ET_DYN;
#if defined(__x86_64__)
    h.e_machine = EM_X86_64;
#else
    h.e_machine = EM_PPC;
#endif
    h.e_version = EV_CURRENT;
    h.e_phoff = sizeof h;
    h.e_ehsize = sizeof h;
    h.e_phentsize = sizeof(Phdr);
    h.e_phnum = static_cast<uint16_t>(segments.size());
    // The vector starts zero-filled, so the padding is zeros. One segment on a 64-bit machine
    // takes 64 + 56 = 120 bytes before it.
    std::vector<uint8_t> bytes(sizeof h + segments.size() * sizeof(Phdr) + padding);
    std::memcpy(bytes.data(), &h, sizeof h);
    for (std::size_t i = 0; i < segments.size(); ++i)
        std::memcpy(bytes.data() + sizeof h + i * sizeof(Phdr), &segments[i], sizeof(Phdr));
    return bytes;
}

// The values go in unchecked, so a case can describe a segment that no linker would write.
Phdr segment(Word offset, Word vaddr, Word filesz, Word memsz, uint32_t flags) {
    Phdr p{};
    p.p_type = PT_LOAD;
    p.p_offset = offset;
    p.p_vaddr = vaddr;
    p.p_filesz = filesz;
    p.p_memsz = memsz;
    p.p_flags = flags;
    p.p_align = 0x1000;
    return p;
}

TEST(TinyImage, EachRefusedWithItsReason) {
    // Exactly the length of an image with one segment and no padding, so `headers + 1` reaches one
    // byte past the end of such a file.
    const std::size_t headers = sizeof(Ehdr) + sizeof(Phdr);
    // The size cases go just over 64 MiB: one segment of 65 MiB, and a 2 MiB segment placed at 63
    // MiB, so that the pair spans 65. In the shared-page case neither segment is both writable and
    // executable by itself, but the second starts at 0x800, in the same 4096-byte page as the code
    // at 0.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason; // empty: it loads
    } cases[] = {
        {"a header and nothing loadable", tiny_image({}, 0), "0 program headers"},
        {"one readable segment", tiny_image({segment(0, 0, headers, headers, PF_R)}, 0), ""},
        {"one segment, mostly zero-filled",
         tiny_image({segment(0, 0x10000, headers, 0x30000, PF_R | PF_W)}, 64), ""},
        {"one segment that cannot be read", tiny_image({segment(0, 0, headers, headers, 0)}, 0),
         ""},
        {"a segment past the file", tiny_image({segment(0, 0, headers + 1, headers + 1, PF_R)}, 0),
         "past the end of the file"},
        {"a segment too large", tiny_image({segment(0, 0, headers, Word{65} << 20, PF_R)}, 0),
         "out of range"},
        {"segments spanning too much",
         tiny_image({segment(0, 0, headers, headers, PF_R),
                     segment(0, Word{63} << 20, headers, Word{2} << 20, PF_R)},
                    0),
         "larger than 64 MiB"},
        {"a segment writable and executable",
         tiny_image({segment(0, 0, headers, headers, PF_R | PF_W | PF_X)}, 0),
         "segment 0 is both writable and executable"},
        {"code and data segments that share a page",
         tiny_image({segment(0, 0, headers, headers, PF_R | PF_X),
                     segment(0, 0x800, headers, headers, PF_R | PF_W)},
                    0),
         "would be both writable and executable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qxhost::Image image;
        std::string error;
        bool loaded = qxhost::load_image(c.bytes.data(), c.bytes.size(), image, error);
        if (*c.reason) {
            EXPECT_FALSE(loaded);
            EXPECT_NE(error.find(c.reason), std::string::npos) << "the error: " << error;
            EXPECT_EQ(qxhost::loaded_images(), 0u);
            // A refused image is not unloaded here: load_image has to have released it already, as
            // the count shows.
            continue;
        }
        ASSERT_TRUE(loaded) << error;
        // Nothing in it is a resident record: the host says so.
        EXPECT_EQ(qxhost::find_resident(image), nullptr);
        qxhost::unload_image(image);
        EXPECT_EQ(qxhost::loaded_images(), 0u);
    }
}

// The smallest image that is a library: the loader maps and relocates it,
// finds its resident record and finds everything the record leads to in
// place. (Its code only returns; it is never run.)
TEST(TinyImage, LibraryOfAFewHundredBytesPassesTheChecks) {
    std::vector<uint8_t> bytes = tinyimage::library_image();
    qxhost::Image image;
    std::string error;
    ASSERT_TRUE(qxhost::load_image(bytes.data(), bytes.size(), image, error)) << error;
    const Resident* resident = qxhost::find_resident(image);
    ASSERT_NE(resident, nullptr);
    EXPECT_TRUE(qxhost::check_resident(image, resident, error)) << error;
    // The name lies in the mapped image, so it has to be read before the image is unloaded.
    const char* name = resident->rt_Name;
    EXPECT_STREQ(name, "tiny.library");
    qxhost::unload_image(image);
}

// The permissions of the page at `address`, as /proc/self/maps gives them
// ("r-xp"), or empty.
std::string page_permissions(const void* address) {
    std::ifstream maps("/proc/self/maps");
    auto at = reinterpret_cast<uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        char permissions[5] = {};
        // The end of a range is exclusive: in "1000-3000 r-xp" the address 0x2fff matches and
        // 0x3000 does not.
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, permissions) == 3 &&
            at >= start && at < end)
            return permissions;
    }
    return "";
}

// The real file maps as its segments say: code that cannot be written, and
// no page that is both writable and executable.
TEST(PluginImage, LoadsWithItsSegmentsPermissions) {
    qxhost::Image image;
    std::string error;
    ASSERT_TRUE(qxhost::read_image(QX_PLUGIN_PATH, image, error)) << error;
    const Resident* resident = qxhost::find_resident(image);
    ASSERT_NE(resident, nullptr);
    EXPECT_TRUE(qxhost::check_resident(image, resident, error)) << error;
    // Without this flag the test would pass for an image with no executable segment, as the loop
    // would check no code.
    bool code = false;
    for (const qxhost::ImageSegment& s : image.segments) {
        EXPECT_FALSE(s.writable && s.executable);
        if (!s.executable) continue;
        code = true;
        std::string permissions = page_permissions(s.start);
        EXPECT_EQ(permissions.substr(0, 3), "r-x");
    }
    EXPECT_TRUE(code);
    // Goes over the whole mapping rather than the segment list, so gaps between segments are
    // looked at too. Where pages are larger, the step only asks about some of them more than once.
    for (uint8_t* page = image.map; page < image.map + image.map_size; page += 4096) {
        std::string permissions = page_permissions(page);
        EXPECT_FALSE(permissions[1] == 'w' && permissions[2] == 'x') << permissions;
    }
    qxhost::unload_image(image);
    EXPECT_EQ(qxhost::loaded_images(), 0u);
}

// The bytes this process has read from files so far, as the kernel counts
// them.
uint64_t bytes_read_so_far() {
    // The file consists of pairs such as "rchar: 1234". rchar counts the bytes returned by read
    // calls, even from the page cache, but not pages touched through a mapping.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// The loader reads the header, the program headers and the loadable
// segments, and nothing of what follows them (symbol tables, debugging
// information: most of a file built with it).
TEST(PluginImage, ReadsNothingPastItsSegments) {
    ElfBytes file(plugin_bytes());
    uint64_t end = file.header().e_phoff + uint64_t{file.header().e_phnum} * sizeof(Phdr);
    for (std::size_t i = 0; i < file.header().e_phnum; ++i)
        if (file.phdr(i).p_type == PT_LOAD)
            end = std::max<uint64_t>(end, file.phdr(i).p_offset + file.phdr(i).p_filesz);
    // A copy with a tail of a megabyte after its segments, as a file with
    // debugging information has.
    std::vector<uint8_t> bytes = file.bytes();
    // The first resize drops what the real file has after its segments, the second appends
    // 1,048,576 filler bytes. Offsets below `end` are unchanged, so the program headers still
    // describe the copy.
    bytes.resize(end);
    bytes.resize(end + (1u << 20), 0xA5);
    testdir::TempDir dir;
    std::string path = (dir.path() / "tail.qxplug").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    qxhost::Image image;
    std::string error;
    // Nothing else may read a file between the two counts, or its bytes would be charged to the
    // loader.
    uint64_t before = bytes_read_so_far();
    ASSERT_TRUE(qxhost::read_image(path, image, error)) << error;
    uint64_t read = bytes_read_so_far() - before;
    // The lower bound shows that the loader gets its data through read calls the kernel counts.
    // Without it, a loader that mapped the file would pass the next check whatever it touched.
    EXPECT_GE(read, end);
    // The difference includes the text of /proc/self/io from the first count, hence the slack.
    // 4096 bytes are far less than the tail, so a loader that read the tail would fail.
    EXPECT_LT(read, end + 4096) << "of a file of " << bytes.size() << " bytes";
    EXPECT_NE(qxhost::find_resident(image), nullptr);
    qxhost::unload_image(image);
    EXPECT_EQ(qxhost::loaded_images(), 0u);
}

} // namespace
