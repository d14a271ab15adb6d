// Loads a library file's ELF image the way the system's loader does: header,
// loadable segments, relocations. Every field of the file is checked before
// it is used, so that a damaged or hostile file is refused with a reason and
// nothing is read or written outside the file and the image's own region.
#include "image.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef QX_LOADER_SANITIZER_IMPORTS
#include <dlfcn.h>
#endif

namespace qxhost {
namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);
using Sym = ElfW(Sym);
using Rela = ElfW(Rela);
using Word = uintptr_t; // what a relocation writes

// This machine, as the ELF header names it.
#if defined(__x86_64__)
constexpr uint16_t QX_MACHINE = EM_X86_64;
constexpr const char* QX_MACHINE_NAME = "x86-64";
#elif defined(__powerpc__) && !defined(__powerpc64__)
constexpr uint16_t QX_MACHINE = EM_PPC;
constexpr const char* QX_MACHINE_NAME = "32-bit PowerPC";
#else
#error "the image loader knows no relocations of this machine"
#endif
// Taken from the host's own pointer size, because the image is mapped into this process and its
// addresses must fit in a pointer here.
constexpr unsigned char QX_CLASS = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char QX_BYTE_ORDER =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// A relocation's kind and symbol, packed as this word size packs them.
#if UINTPTR_MAX > 0xFFFFFFFFu
uintptr_t relocation_type(const Rela& r) {
    return ELF64_R_TYPE(r.r_info);
}
uint32_t relocation_symbol(const Rela& r) {
    return static_cast<uint32_t>(ELF64_R_SYM(r.r_info));
}
#else
uintptr_t relocation_type(const Rela& r) {
    return ELF32_R_TYPE(r.r_info);
}
uint32_t relocation_symbol(const Rela& r) {
    return ELF32_R_SYM(r.r_info);
}
#endif

// Also the size of the stack array in bytes_to_read, so a count has to be held to this limit
// before that array is filled.
constexpr std::size_t MAX_PROGRAM_HEADERS = 64;
constexpr std::size_t MAX_DYNAMIC_ENTRIES = 1024;
// An all-ones entry in a constructor or destructor array marks an end and is no function address;
// read_array skips it, as it skips null entries.
constexpr uintptr_t ARRAY_END_MARKER = ~uintptr_t{0};
// PowerPC's secure PLT, whose slots are plain words, names its GOT so.
constexpr int64_t DT_PPC_GOT_TAG = 0x70000000;

// Goes up once for each successful load and down once for each unload. It is atomic so that images
// can be loaded, unloaded and counted on different threads without a torn count.
std::atomic<std::size_t> live{0};

// The longest result is "0x", 16 digits and the terminator, 19 characters, so the buffer cannot
// cut a 64-bit value short.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The mask works because a page size is a power of two: with 4096-byte pages, 0x1234 & ~0xFFF
// gives 0x1000.
uintptr_t page_down(uintptr_t value) {
    return value & ~(uintptr_t{page_size()} - 1);
}

// What the dynamic section says, as virtual addresses of the file.
struct Dynamic {
    // Zero stands for a table the dynamic section does not mention; symbol_value and load test
    // strtab and symtab for it before looking inside the image.
    uintptr_t strtab = 0, strsz = 0, symtab = 0;
    uintptr_t rela = 0, relasz = 0, relaent = sizeof(Rela);
    // The default lets an image without a PLT pass the check in load, which accepts DT_RELA alone.
    uintptr_t jmprel = 0, pltrelsz = 0, pltrel = DT_RELA;
    uintptr_t init_array = 0, init_arraysz = 0, fini_array = 0, fini_arraysz = 0;
    bool secure_plt = false;
    // Offsets into the string table, not addresses.
    std::vector<uintptr_t> needed;
};

// Serves one load: the file's bytes are borrowed and must outlive the loader, while the mapping is
// the loader's own until load hands it to the Image. The steps depend on each other in the order
// load runs them, since at() works only once the program headers have set the bounds and
// map_segments has made the region.
class Loader {
  public:
    Loader(const uint8_t* file, std::size_t size, std::string& error)
        : file_(file), size_(size), error_(error) {}
    // Every failure after mapping ends here, so the steps can return false without cleaning up.
    // After a successful load map_ is null and the region stays.
    ~Loader() {
        if (map_) munmap(map_, high_ - low_);
    }

    bool load(Image& out);

  private:
    // Returns false so that a check can set the reason and leave its step in one statement.
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    // The image's bytes at [vaddr, vaddr + size), or null where any of them
    // lies outside it.
    uint8_t* at(uintptr_t vaddr, std::size_t size) const {
        // The size is compared with what is left after vaddr, never added to it, so a huge size
        // cannot wrap round. With high_ at 0x3000, 8 bytes at 0x2ff8 are accepted and 9 are not.
        if (vaddr < low_ || vaddr > high_ || size > high_ - vaddr) return nullptr;
        return map_ + (vaddr - low_);
    }
    // Turns an address of the file into one of this process, without a bounds check. With low_
    // 0x1000 and the region mapped at 0x70000000, vaddr 0x1234 becomes 0x70000234.
    Word address_of(uintptr_t vaddr) const { return reinterpret_cast<Word>(map_) - low_ + vaddr; }

    bool check_header();
    bool read_program_headers();
    bool map_segments();
    bool read_dynamic();
    bool relocate_table(uintptr_t table, uintptr_t size, uintptr_t entry_size);
    bool relocate(const Rela& r);
    bool symbol_value(uint32_t index, Word& value, bool& thread_local_import);
    bool import(const char* name, bool weak, Word& value, bool& thread_local_import);
    bool protect();
    bool read_array(uintptr_t vaddr, uintptr_t size, const char* what, std::vector<uintptr_t>& out);

    const uint8_t* file_;
    std::size_t size_;
    std::string& error_;
    Ehdr header_{};
    std::vector<Phdr> loads_;
    // Null when the file has no dynamic section; otherwise it points at dynamic_header_, a copy
    // that outlives the loop that found it.
    const Phdr* dynamic_ = nullptr;
    Phdr dynamic_header_{};
    Phdr relro_{};
    bool has_relro_ = false;
    // The page-aligned span of all loadable segments, in the file's addresses; high_ is one past
    // the end.
    uintptr_t low_ = 0, high_ = 0;
    uint8_t* map_ = nullptr;
    Dynamic dyn_;
};

bool Loader::check_header() {
    if (size_ == 0) return fail("truncated: an empty file");
    // Compares only as many bytes as the file has, so a file cut off inside the magic number is
    // reported as truncated and not as some other format.
    if (std::memcmp(file_, ELFMAG, std::min<std::size_t>(size_, SELFMAG)) != 0)
        return fail("not an ELF file");
    if (size_ < EI_NIDENT) return fail("truncated: too short for an ELF header");
    // The word size and byte order are single bytes at fixed places, readable before anything else
    // is known. They are settled before the header is copied into Ehdr, whose layout and
    // multi-byte fields make sense only when both match the host.
    const unsigned char file_class = file_[EI_CLASS];
    if (file_class != QX_CLASS)
        return fail(std::string("an image for ") +
                    (file_class == ELFCLASS32   ? "32-bit"
                     : file_class == ELFCLASS64 ? "64-bit"
                                                : "an unknown word size") +
                    " machines; this host loads " + (QX_CLASS == ELFCLASS64 ? "64" : "32") +
                    "-bit images");
    if (file_[EI_DATA] != QX_BYTE_ORDER)
        return fail(std::string("an image in the wrong byte order; this host is ") +
                    (QX_BYTE_ORDER == ELFDATA2LSB ? "little-endian" : "big-endian"));
    if (size_ < sizeof(Ehdr)) return fail("truncated: too short for an ELF header");
    std::memcpy(&header_, file_, sizeof header_);
    if (file_[EI_VERSION] != EV_CURRENT || header_.e_version != EV_CURRENT)
        return fail("an ELF version this loader does not know");
    if (header_.e_machine != QX_MACHINE)
        return fail("an image for machine " + std::to_string(header_.e_machine) +
                    "; this host is " + QX_MACHINE_NAME + " (" + std::to_string(QX_MACHINE) + ")");
    if (header_.e_type != ET_DYN)
        return fail("not a position-independent image (ELF type " + std::to_string(header_.e_type) +
                    ")");
    return true;
}

bool Loader::read_program_headers() {
    if (header_.e_phentsize != sizeof(Phdr))
        return fail("program headers of " + std::to_string(header_.e_phentsize) +
                    " bytes; this machine's are " + std::to_string(sizeof(Phdr)));
    if (header_.e_phnum == 0 || header_.e_phnum > MAX_PROGRAM_HEADERS)
        return fail(std::to_string(header_.e_phnum) + " program headers");
    // Widened to 64 bits before multiplying. The table is then measured against what the file has
    // left after e_phoff: two 56-byte headers at offset 900 of a 1000-byte file need 112 bytes
    // where 100 remain, and are refused.
    const uint64_t table = uint64_t{header_.e_phnum} * sizeof(Phdr);
    if (header_.e_phoff > size_ || table > size_ - header_.e_phoff)
        return fail("truncated: the program headers lie past the end of the file");
    uintptr_t low = ~uintptr_t{0}, high = 0;
    for (std::size_t i = 0; i < header_.e_phnum; ++i) {
        Phdr p;
        // Copied out because nothing guarantees that e_phoff is aligned for a Phdr.
        std::memcpy(&p, file_ + header_.e_phoff + i * sizeof(Phdr), sizeof p);
        switch (p.p_type) {
        case PT_LOAD: {
            // map_segments copies p_filesz bytes into a space checked for p_memsz, so the first
            // must not exceed the second.
            if (p.p_filesz > p.p_memsz)
                return fail("segment " + std::to_string(i) + " holds more of the file than memory");
            if (p.p_offset > size_ || p.p_filesz > size_ - p.p_offset)
                return fail("truncated: segment " + std::to_string(i) +
                            " lies past the end of the file");
            // Code that can be written is code an attacker can change.
            if ((p.p_flags & PF_W) && (p.p_flags & PF_X))
                return fail("segment " + std::to_string(i) +
                            " is both writable and executable: refused");
            // With both values held to the limit, the sum below and the rounding up to a page
            // cannot overflow, even with 32-bit addresses.
            if (p.p_memsz > QX_IMAGE_LIMIT || p.p_vaddr > QX_IMAGE_LIMIT)
                return fail("segment " + std::to_string(i) + " lies out of range, at " +
                            hex(p.p_vaddr) + " with " + hex(p.p_memsz) + " bytes");
            low = std::min<uintptr_t>(low, page_down(p.p_vaddr));
            high = std::max<uintptr_t>(high, p.p_vaddr + p.p_memsz);
            loads_.push_back(p);
            break;
        }
        case PT_DYNAMIC:
            dynamic_header_ = p;
            dynamic_ = &dynamic_header_;
            break;
        case PT_GNU_RELRO:
            relro_ = p;
            has_relro_ = true;
            break;
        case PT_INTERP:
            return fail("asks for a program interpreter: a library image needs none");
        case PT_TLS:
            return fail("has thread-local storage, which a library image cannot have");
        default:
            break; // notes, stack flags, unwind tables: nothing to do
        }
    }
    if (loads_.empty()) return fail("no loadable segment");
    // Rounds up to a whole page: with 4096-byte pages an end of 0x3010 becomes 0x4000, and an end
    // of 0x3000 stays. protect relies on the span being a whole number of pages.
    high = page_down(high + page_size() - 1);
    if (high - low > QX_IMAGE_LIMIT) return fail("an image larger than 64 MiB");
    low_ = low;
    high_ = high;
    return true;
}

bool Loader::map_segments() {
    // The whole span is taken in one piece so that the distances between segments stay as the file
    // has them, which code that addresses its data relative to itself needs. It is writable at
    // first for the copies and relocations; protect sets the final permissions.
    void* map =
        mmap(nullptr, high_ - low_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return fail(std::string("no memory for the image: ") + std::strerror(errno));
    map_ = static_cast<uint8_t*>(map);
    // Only the file's part is copied. The rest of a segment, up to p_memsz, reads as zero because
    // anonymous memory starts zeroed, which is what uninitialised variables expect.
    for (const Phdr& p : loads_)
        std::memcpy(at(p.p_vaddr, p.p_memsz), file_ + p.p_offset, p.p_filesz);
    return true;
}

bool Loader::read_dynamic() {
    if (!dynamic_) return true; // nothing to relocate
    // A table without a DT_NULL ends at the segment's size or at the entry limit, whichever comes
    // first.
    const std::size_t count =
        std::min<std::size_t>(dynamic_->p_memsz / sizeof(Dyn), MAX_DYNAMIC_ENTRIES);
    // Read from the mapped image and not from the file, so map_segments must have run.
    const uint8_t* table = at(dynamic_->p_vaddr, count * sizeof(Dyn));
    if (!table) return fail("the dynamic section lies outside the image");
    for (std::size_t i = 0; i < count; ++i) {
        Dyn d;
        std::memcpy(&d, table + i * sizeof(Dyn), sizeof d);
        const uintptr_t v = d.d_un.d_val;
        switch (d.d_tag) {
        case DT_NULL:
            return true;
        case DT_NEEDED:
            // Kept as an offset for now, since the string table's address may come later in the
            // section; load turns it into a name for the message.
            dyn_.needed.push_back(v);
            break;
        case DT_STRTAB:
            dyn_.strtab = v;
            break;
        case DT_STRSZ:
            dyn_.strsz = v;
            break;
        case DT_SYMTAB:
            dyn_.symtab = v;
            break;
        case DT_SYMENT:
            // symbol_value steps through the table by sizeof(Sym), so another entry size would
            // make it read the wrong symbols.
            if (v != sizeof(Sym)) return fail("symbols of " + std::to_string(v) + " bytes");
            break;
        case DT_RELA:
            dyn_.rela = v;
            break;
        case DT_RELASZ:
            dyn_.relasz = v;
            break;
        case DT_RELAENT:
            dyn_.relaent = v;
            break;
        case DT_JMPREL:
            dyn_.jmprel = v;
            break;
        case DT_PLTRELSZ:
            dyn_.pltrelsz = v;
            break;
        case DT_PLTREL:
            dyn_.pltrel = v;
            break;
        case DT_INIT_ARRAY:
            dyn_.init_array = v;
            break;
        case DT_INIT_ARRAYSZ:
            dyn_.init_arraysz = v;
            break;
        case DT_FINI_ARRAY:
            dyn_.fini_array = v;
            break;
        case DT_FINI_ARRAYSZ:
            dyn_.fini_arraysz = v;
            break;
        case DT_REL:
        case DT_RELSZ:
            // Such tables keep the addend in the place being relocated, which relocate never
            // reads.
            return fail("relocations without addends (REL), which this machine does not use");
        case DT_INIT:
        case DT_FINI:
        case DT_PREINIT_ARRAY:
            return fail("has the C run-time's start-up or shut-down code");
        case DT_RELR:
            return fail("packed relative relocations (RELR), which the loader does not know");
        default:
            // Hash tables, flags, counts: what a loader that binds every
            // reference at once does not need.
            if (d.d_tag == DT_PPC_GOT_TAG) dyn_.secure_plt = true;
            break;
        }
    }
    return true;
}

#ifdef QX_LOADER_SANITIZER_IMPORTS
// What the compiler's instrumentation calls in its run-time.
constexpr const char* SANITIZER_PREFIXES[] = {"__asan_", "__ubsan_", "__sanitizer_", "__sancov_",
                                              "__tsan_", "__lsan_",  "__msan_"};

bool sanitizer_name(const char* name) {
    for (const char* prefix : SANITIZER_PREFIXES)
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}
#endif

// Without the sanitizer build every import is refused, a weak one too. With it, names of the
// sanitizers' run-time are looked up in the running process, and a weak one that is not found
// succeeds with the value 0.
bool Loader::import(const char* name, bool weak, Word& value, bool& thread_local_import) {
#ifdef QX_LOADER_SANITIZER_IMPORTS
    if (sanitizer_name(name)) {
        void* found = dlsym(RTLD_DEFAULT, name);
        if (!found && !weak)
            return fail(std::string("imports ") + name + ", which this host lacks");
        value = reinterpret_cast<Word>(found);
        (void)thread_local_import;
        return true;
    }
    return fail(std::string("imports ") + name +
                ": a library image imports nothing but its sanitizers' run-time");
#else
    (void)weak;
    (void)value;
    (void)thread_local_import;
    return fail(std::string("imports ") + name + ": a library image imports nothing");
#endif
}

// Gives the run-time address of a symbol defined in the image, or passes an undefined one to
// import. A defined symbol always resolves to the image's own definition; the host's symbols
// cannot take its place.
bool Loader::symbol_value(uint32_t index, Word& value, bool& thread_local_import) {
    thread_local_import = false;
    value = 0;
    // Index 0 means no symbol, so the relocation's value comes from its addend alone.
    if (index == 0) return true;
    const uint8_t* entry =
        dyn_.symtab ? at(dyn_.symtab + uint64_t{index} * sizeof(Sym), sizeof(Sym)) : nullptr;
    // The cap on the index keeps its offset into the table within QX_IMAGE_LIMIT, as a second
    // bound beside the range check of at().
    if (!entry || index > QX_IMAGE_LIMIT / sizeof(Sym))
        return fail("a relocation names symbol " + std::to_string(index) + ", outside the image");
    Sym s;
    std::memcpy(&s, entry, sizeof s);
    // The type and binding are packed alike in 32-bit and 64-bit symbols, so the ELF32 macros
    // serve both.
    const unsigned type = ELF32_ST_TYPE(s.st_info);
    if (s.st_shndx != SHN_UNDEF) {
        if (type == STT_TLS)
            return fail("has thread-local storage, which a library image cannot have");
#if defined(__powerpc__)
        // The PowerPC linker folds a local symbol's value into the addend.
        if (ELF32_ST_BIND(s.st_info) == STB_LOCAL) {
            value = address_of(0);
            return true;
        }
#endif
        value = address_of(s.st_value);
        return true;
    }
    const uint8_t* strings = dyn_.strtab ? at(dyn_.strtab, dyn_.strsz) : nullptr;
    // The name must also end inside the string table, because import and the messages read it as a
    // C string.
    if (!strings || s.st_name >= dyn_.strsz ||
        !std::memchr(strings + s.st_name, '\0', dyn_.strsz - s.st_name))
        return fail("an imported symbol's name lies outside the image");
    const char* name = reinterpret_cast<const char*>(strings + s.st_name);
    bool weak = ELF32_ST_BIND(s.st_info) == STB_WEAK;
    if (!import(name, weak, value, thread_local_import)) return false;
    // Set from the symbol's type only after import has succeeded; relocate uses it to tell an
    // address from a thread's variable.
    thread_local_import = type == STT_TLS;
    return true;
}

#if defined(__x86_64__)
// On x86-64 Linux the word at fs:0 holds the thread block's own address, which makes the thread
// pointer readable with a plain load.
Word thread_pointer() {
    Word tp;
    __asm__("mov %%fs:0, %0" : "=r"(tp));
    return tp;
}
#endif

bool Loader::relocate(const Rela& r) {
    const uintptr_t type = relocation_type(r);
    const uint32_t symbol = relocation_symbol(r);
    // Looked up before the kind is known, so even a relocation that writes nothing must name a
    // full word inside the image.
    uint8_t* place = at(r.r_offset, sizeof(Word));
    if (!place) return fail("a relocation at " + hex(r.r_offset) + " lies outside the image");
    Word s = 0;
    bool thread_local_symbol = false;
    Word value;
    switch (type) {
#if defined(__x86_64__)
    case R_X86_64_NONE:
        return true;
    case R_X86_64_RELATIVE:
        // Needs no symbol: the addend is an address of the file, moved to where the image now
        // lies.
        value = address_of(r.r_addend);
        break;
    case R_X86_64_64:
    case R_X86_64_GLOB_DAT:
    case R_X86_64_JUMP_SLOT:
        if (!symbol_value(symbol, s, thread_local_symbol)) return false;
        if (thread_local_symbol) return fail("a thread-local symbol used as an address");
        value = s + r.r_addend;
        break;
    case R_X86_64_TPOFF64:
        // Only an import can be thread-local: the host's variable, at its
        // fixed place beside every thread's pointer.
        if (!symbol_value(symbol, s, thread_local_symbol)) return false;
        if (!thread_local_symbol || s == 0)
            return fail("a thread-local relocation of a symbol that is none or missing");
        // The address found is the calling thread's copy, so taking off its thread pointer leaves
        // an offset. A variable 0x40 below the pointer gives -0x40, stored as an unsigned word
        // that wraps back when added.
        value = s - thread_pointer() + r.r_addend;
        break;
#elif defined(__powerpc__)
    case R_PPC_NONE:
        return true;
    case R_PPC_RELATIVE:
        value = address_of(r.r_addend);
        break;
    case R_PPC_JMP_SLOT:
        // Only the secure PLT's slots are words; the old one patches code.
        if (!dyn_.secure_plt) return fail("an old-style PLT, whose slots are code");
        // A slot of the secure PLT receives its symbol's address now, just as a GOT entry does, so
        // nothing is left to bind at the first call.
        [[fallthrough]];
    case R_PPC_ADDR32:
    case R_PPC_UADDR32:
    case R_PPC_GLOB_DAT:
        if (!symbol_value(symbol, s, thread_local_symbol)) return false;
        if (thread_local_symbol) return fail("a thread-local symbol used as an address");
        value = s + r.r_addend;
        break;
#endif
    default:
        return fail("a relocation of kind " + std::to_string(type) +
                    ", which the loader does not know");
    }
    // The place may be unaligned, so the word is copied in bytewise and not stored through a Word
    // pointer.
    std::memcpy(place, &value, sizeof value);
    return true;
}

bool Loader::relocate_table(uintptr_t table, uintptr_t size, uintptr_t entry_size) {
    // An absent table has size 0 and passes before its other values are judged.
    if (size == 0) return true;
    if (entry_size != sizeof(Rela))
        return fail("relocations of " + std::to_string(entry_size) + " bytes");
    if (size % sizeof(Rela) != 0) return fail("a relocation table of a broken size");
    const uint8_t* entries = at(table, size);
    if (!entries) return fail("the relocation table lies outside the image");
    for (uintptr_t offset = 0; offset < size; offset += sizeof(Rela)) {
        Rela r;
        // Each entry is copied before it is applied, so a relocation that writes into the table
        // itself cannot change the entry being worked on.
        std::memcpy(&r, entries + offset, sizeof r);
        if (!relocate(r)) return false;
    }
    return true;
}

// Collects the functions that start_image and unload_image call. Outside the sanitizer build an
// array of any size above 0 refuses the image, so both lists stay empty there.
bool Loader::read_array(uintptr_t vaddr, uintptr_t size, const char* what,
                        std::vector<uintptr_t>& out) {
    if (size == 0) return true;
#ifndef QX_LOADER_SANITIZER_IMPORTS
    (void)vaddr;
    (void)out;
    return fail(std::string("has ") + what + ": a library image has none");
#else
    const uint8_t* entries = size % sizeof(Word) == 0 ? at(vaddr, size) : nullptr;
    if (!entries) return fail(std::string("its ") + what + " lie outside the image");
    for (uintptr_t offset = 0; offset < size; offset += sizeof(Word)) {
        Word entry;
        std::memcpy(&entry, entries + offset, sizeof entry);
        if (entry == 0 || entry == ARRAY_END_MARKER) continue;
        // Already an address of this process and not of the file, because the relocations have run
        // over the array.
        out.push_back(entry);
    }
    return true;
#endif
}

// Each page gets what the segments on it allow; the part that only the
// relocations needed to write becomes read-only again.
bool Loader::protect() {
    // One set of segment flags per page. A page in a gap between segments keeps 0 and ends up with
    // no access at all.
    const std::size_t pages = (high_ - low_) / page_size();
    std::vector<uint8_t> flags(pages, 0);
    for (const Phdr& p : loads_) {
        // An empty segment covers no page, and the subtraction of 1 below would put its last page
        // before its first.
        if (p.p_memsz == 0) continue;
        std::size_t first = (page_down(p.p_vaddr) - low_) / page_size();
        // The last byte decides, not the end: a segment from 0x1000 to 0x2000 covers page 0x1000
        // only and leaves its neighbour's flags alone.
        std::size_t last = (page_down(p.p_vaddr + p.p_memsz - 1) - low_) / page_size();
        for (std::size_t i = first; i <= last; ++i)
            flags[i] |= p.p_flags & (PF_R | PF_W | PF_X);
    }
    if (has_relro_ && relro_.p_vaddr >= low_ && relro_.p_vaddr <= high_ &&
        relro_.p_memsz <= high_ - relro_.p_vaddr) {
        std::size_t first = (page_down(relro_.p_vaddr) - low_) / page_size();
        // Rounded down, so a page only partly covered stays writable for the data that shares it.
        // With 4096-byte pages, 0x1f0 bytes at 0x3e10 end at 0x4000 and lock page 0x3000; 0x1000
        // bytes there end at 0x4e10 and still lock only that page.
        std::size_t end = (page_down(relro_.p_vaddr + relro_.p_memsz) - low_) / page_size();
        for (std::size_t i = first; i < end; ++i)
            flags[i] &= ~PF_W;
    }
    // Neighbouring pages with equal flags are handled as one run: flags R, R, RX, RW take three
    // mprotect calls, not four.
    for (std::size_t i = 0; i < pages;) {
        std::size_t j = i;
        while (j < pages && flags[j] == flags[i])
            ++j;
        // Segments that share a page must not make it writable and executable together.
        if ((flags[i] & PF_W) && (flags[i] & PF_X))
            return fail("a page at " + hex(low_ + i * page_size()) +
                        " would be both writable and executable: refused");
        int prot = (flags[i] & PF_R ? PROT_READ : 0) | (flags[i] & PF_W ? PROT_WRITE : 0) |
                   (flags[i] & PF_X ? PROT_EXEC : 0);
        uint8_t* start = map_ + i * page_size();
        std::size_t length = (j - i) * page_size();
        // The code was written as data, and on processors with separate caches, such as PowerPC,
        // instruction fetch may not see it until the caches are brought in step.
        if (prot & PROT_EXEC)
            __builtin___clear_cache(reinterpret_cast<char*>(start),
                                    reinterpret_cast<char*>(start + length));
        if (mprotect(start, length, prot) != 0)
            return fail(std::string("cannot set the image's permissions: ") + std::strerror(errno));
        i = j;
    }
    return true;
}

bool Loader::load(Image& out) {
    if (!check_header() || !read_program_headers() || !map_segments() || !read_dynamic())
        return false;
    // Refused before any relocation is applied, so that the message names the library and not
    // whichever of its symbols comes first. Only the first one is named, and only when its name
    // ends inside the string table.
    if (!dyn_.needed.empty()) {
        const uint8_t* strings = dyn_.strtab ? at(dyn_.strtab, dyn_.strsz) : nullptr;
        uintptr_t name = dyn_.needed.front();
        if (strings && name < dyn_.strsz && std::memchr(strings + name, '\0', dyn_.strsz - name))
            return fail(std::string("needs the shared library ") +
                        reinterpret_cast<const char*>(strings + name) +
                        ": a library image needs none");
        return fail("needs a shared library: a library image needs none");
    }
    if (dyn_.pltrel != DT_RELA) return fail("PLT relocations without addends");
    // Both tables are applied in full before anything can run. This has to come before read_array,
    // which reads finished addresses, and before protect, which takes write access away.
    if (!relocate_table(dyn_.rela, dyn_.relasz, dyn_.relaent) ||
        !relocate_table(dyn_.jmprel, dyn_.pltrelsz, sizeof(Rela)))
        return false;
    // Built up locally, so that a failure in any step leaves the caller's Image as it was.
    Image image;
    if (!read_array(dyn_.init_array, dyn_.init_arraysz, "constructors", image.init_array) ||
        !read_array(dyn_.fini_array, dyn_.fini_arraysz, "destructors", image.fini_array) ||
        !protect())
        return false;
    image.map = map_;
    image.map_size = high_ - low_;
    // The size is p_memsz and not the page-rounded span, so image_holds refuses the padding after
    // a segment's last byte.
    for (const Phdr& p : loads_)
        image.segments.push_back({at(p.p_vaddr, p.p_memsz), p.p_memsz, (p.p_flags & PF_R) != 0,
                                  (p.p_flags & PF_W) != 0, (p.p_flags & PF_X) != 0});
    // The entries are called as functions later, so each must point into an executable segment of
    // this image.
    for (uintptr_t entry : image.init_array)
        if (!image_holds(image, reinterpret_cast<const void*>(entry), 1, true))
            return fail("a constructor at " + hex(entry) + " lies outside the image's code");
    for (uintptr_t entry : image.fini_array)
        if (!image_holds(image, reinterpret_cast<const void*>(entry), 1, true))
            return fail("a destructor at " + hex(entry) + " lies outside the image's code");
    // From here on unload_image unmaps the region, not the loader's destructor.
    map_ = nullptr; // the image's now
    out = std::move(image);
    ++live;
    return true;
}

} // namespace

// The bytes are needed only during the call, since the segments are copied into the image's own
// memory. On failure `error` holds the reason and `out` is unchanged.
bool load_image(const uint8_t* bytes, std::size_t size, Image& out, std::string& error) {
    Loader loader(bytes, size, error);
    return loader.load(out);
}

namespace {

// Reads `size` bytes at `offset`, whatever the reads return at a time.
bool read_at(int fd, void* buffer, std::size_t size, uint64_t offset) {
    auto* at = static_cast<uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // Reads at an explicit offset and leaves the descriptor's own position alone, so the
        // header and the body can be read in any order.
        ssize_t n = pread(fd, at + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 is the end of the file, which fails as an error does: a file that shrank
        // since its size was taken is not accepted in part.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// How much of the file the loader reads: the header, the program headers and
// the loadable segments, which a linker puts before what only tools read
// (the symbol tables, debugging information), often most of the file. The
// whole file where the header cannot tell; the loader then says what is
// wrong with it.
std::size_t bytes_to_read(int fd, std::size_t file_size) {
    Ehdr header;
    if (file_size < sizeof header || !read_at(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != QX_CLASS ||
        header.e_ident[EI_DATA] != QX_BYTE_ORDER || header.e_phentsize != sizeof(Phdr) ||
        header.e_phnum == 0 || header.e_phnum > MAX_PROGRAM_HEADERS)
        return file_size;
    const uint64_t table = uint64_t{header.e_phnum} * sizeof(Phdr);
    if (header.e_phoff > file_size || table > file_size - header.e_phoff) return file_size;
    Phdr headers[MAX_PROGRAM_HEADERS];
    if (!read_at(fd, headers, table, header.e_phoff)) return file_size;
    // The result is a length from the start of the file, the furthest end among the headers and
    // loadable segments. Headers ending at 288 and a last segment of 0x500 bytes at 0x1000 give
    // 0x1500, so 5376 bytes are read however long the file is.
    uint64_t end = std::max<uint64_t>(sizeof header, header.e_phoff + table);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const Phdr& p = headers[i];
        if (p.p_type != PT_LOAD) continue;
        // Falls back to the real size, against which read_program_headers finds the same segment
        // out of range and names it.
        if (p.p_offset > file_size || p.p_filesz > file_size - p.p_offset) return file_size;
        end = std::max<uint64_t>(end, p.p_offset + p.p_filesz);
    }
    return static_cast<std::size_t>(end);
}

} // namespace

bool read_image(const std::string& path, Image& out, std::string& error) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the file
    // type check then refuses; O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info;
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t size = 0;
    bool read_all = false;
    if (fstat(fd, &info) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > QX_IMAGE_LIMIT) {
        error = "larger than 64 MiB";
    } else {
        // The header is read here only to choose a length. The loader checks the copy read next,
        // so a file that changes in between is judged by the bytes that get loaded.
        size = bytes_to_read(fd, static_cast<std::size_t>(info.st_size));
        // Every byte is read before the loader looks at it.
        bytes = std::make_unique_for_overwrite<uint8_t[]>(size == 0 ? 1 : size);
        read_all = read_at(fd, bytes.get(), size, 0);
        if (!read_all) error = "cannot read it whole";
    }
    close(fd);
    // When the reading failed the loader is not called, and the reason already in `error` stands.
    // An empty file counts as read and gets its message from check_header.
    return read_all && load_image(bytes.get(), size, out, error);
}

// Runs the constructors in array order, once however often it is called. The flag also tells
// unload_image that there are destructors to run.
void start_image(Image& image) {
    if (image.started) return;
    image.started = true;
    for (uintptr_t entry : image.init_array)
        reinterpret_cast<void (*)()>(entry)();
}

void unload_image(Image& image) {
    if (!image.map) return;
    // An image that was loaded but never started skips its destructors, since its constructors
    // never ran. They go in reverse order and before the munmap, because their code lies in that
    // memory.
    if (image.started)
        for (auto it = image.fini_array.rbegin(); it != image.fini_array.rend(); ++it)
            reinterpret_cast<void (*)()> (*it)();
    munmap(image.map, image.map_size);
    image = Image{};
    --live;
}

bool image_holds(const Image& image, const void* address, std::size_t size, bool executable) {
    auto at = reinterpret_cast<uintptr_t>(address);
    for (const ImageSegment& s : image.segments) {
        auto start = reinterpret_cast<uintptr_t>(s.start);
        // The whole range must lie in one segment; a range running from one into the next is
        // refused. The subtractions cannot wrap: in a segment of 0x100 bytes, 0x10 bytes at offset
        // 0xF0 fit and 0x11 do not. The permission is the one the segment asked for, not what
        // protect left on its pages.
        if (at >= start && at - start <= s.size && size <= s.size - (at - start) &&
            (executable ? s.executable : s.readable))
            return true;
    }
    return false;
}

// True when a string starting at `address` ends within the same readable segment, so that reading
// it as a C string stays inside the image. The first readable segment holding the address decides.
bool image_holds_text(const Image& image, const char* address) {
    auto at = reinterpret_cast<uintptr_t>(address);
    for (const ImageSegment& s : image.segments) {
        auto start = reinterpret_cast<uintptr_t>(s.start);
        if (at >= start && at - start < s.size && s.readable)
            return std::memchr(address, '\0', s.size - (at - start)) != nullptr;
    }
    return false;
}

std::size_t loaded_images() {
    return live;
}

} // namespace qxhost
