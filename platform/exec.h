// Our stand-in for the exec records and calls that a player plug-in library
// meets on AmigaOS 4: nodes and lists, library bases, resident records, tag
// lists, interfaces and the exec interface itself. On 32-bit big-endian
// PowerPC the records have the system's byte layout; elsewhere they keep the
// same field order with the machine's own widths.
#pragma once

#include <cstddef>
#include <cstdint>

// True where pointers are 32 bits and integers big-endian, as on AmigaOS 4.
#if UINTPTR_MAX == 0xFFFFFFFFu && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define QX_AMIGA_LAYOUT 1
#else
#define QX_AMIGA_LAYOUT 0
#endif

// A segment list: the system's handle on a loaded file.
using BPTR = uintptr_t;
using Tag = uint32_t;

// Node types
constexpr uint8_t NT_LIBRARY = 9;

// Resident record
constexpr uint16_t RTC_MATCHWORD = 0x4AFC;
constexpr uint8_t RTF_AUTOINIT = 0x80;
constexpr uint8_t RTF_NATIVE = 0x20;

// Library flags
constexpr uint8_t LIBF_CHANGED = 2;
constexpr uint8_t LIBF_SUMUSED = 4;
constexpr uint8_t LIBF_DELEXP = 8;

// Tag lists
constexpr Tag TAG_DONE = 0;
constexpr Tag TAG_USER = 0x80000000u;

// Library creation tags
constexpr Tag CLT_InitFunc = TAG_USER + 3;
constexpr Tag CLT_Interfaces = TAG_USER + 9;
constexpr Tag CLT_DataSize = TAG_USER + 10;

// Interface creation tags
constexpr Tag MIT_VectorTable = TAG_USER + 1;
constexpr Tag MIT_Version = TAG_USER + 6;
constexpr Tag MIT_Name = TAG_USER + 9;

// Memory allocation tags
constexpr Tag AVT_Type = TAG_USER + 1;
constexpr Tag AVT_ClearWithValue = TAG_USER + 3;
constexpr uint32_t MEMF_SHARED = 1u << 0;

// Return code of a command that failed.
constexpr int RETURN_FAIL = 20;

// Vector tables end with this entry.
#define QX_VECTOR_END (reinterpret_cast<const void*>(~uintptr_t{0}))

struct TagItem {
    Tag ti_Tag;
    uintptr_t ti_Data;
};

// The system's 68k heritage: these records are packed on 2-byte boundaries.
#pragma pack(push, 2)

struct Node {
    Node* ln_Succ;
    Node* ln_Pred;
    uint8_t ln_Type;
    int8_t ln_Pri;
    const char* ln_Name;
};

struct Library {
    Node lib_Node;
    uint8_t lib_Flags;
    uint8_t lib_Pad;
    uint16_t lib_NegSize;
    uint16_t lib_PosSize;
    uint16_t lib_Version;
    uint16_t lib_Revision;
    const char* lib_IdString;
    uint32_t lib_Sum;
    uint16_t lib_OpenCnt;
};

struct Resident {
    uint16_t rt_MatchWord;
    const Resident* rt_MatchTag;
    const void* rt_EndSkip;
    uint8_t rt_Flags;
    uint8_t rt_Version;
    uint8_t rt_Type;
    int8_t rt_Pri;
    const char* rt_Name;
    const char* rt_IdString;
    const void* rt_Init;
};

#pragma pack(pop)

// The head of every interface; the function slots follow it in memory.
struct InterfaceData {
    Node Link;
    Library* LibBase;
    uint32_t RefCount;
    uint32_t Version;
    uint32_t Flags;
    uint32_t Reserved;
};

struct Interface {
    InterfaceData Data;
};

// A generic interface function as it sits in a vector table.
using InterfaceSlot = const void*;

// Slots 0-3 of every interface: its own management calls.
using ObtainFn = uint32_t (*)(Interface* self);
using ReleaseFn = uint32_t (*)(Interface* self);

// The library manager, interface "__library".
struct LibraryManagerIFace {
    InterfaceData Data;
    ObtainFn Obtain;
    ReleaseFn Release;
    InterfaceSlot Expunge;
    InterfaceSlot Clone;
    Library* (*Open)(Interface* self, uint32_t version);
    BPTR (*Close)(Interface* self);
    BPTR (*LibExpunge)(Interface* self);
    InterfaceSlot GetInterface;
};

// Our exec interface. AllocVecTags takes its tags as one TagItem array ended
// by TAG_DONE rather than as trailing arguments.
struct ExecIFace {
    InterfaceData Data;
    ObtainFn Obtain;
    ReleaseFn Release;
    InterfaceSlot Expunge;
    InterfaceSlot Clone;
    void* (*AllocVecTags)(ExecIFace* self, uint32_t size, const TagItem* tags);
    void (*FreeVec)(ExecIFace* self, void* block);
    Library* (*OpenLibrary)(ExecIFace* self, const char* name, uint32_t version);
    void (*CloseLibrary)(ExecIFace* self, Library* library);
    Interface* (*GetInterface)(ExecIFace* self, Library* library, const char* name,
                               uint32_t version, const TagItem* tags);
    void (*DropInterface)(ExecIFace* self, Interface* iface);
    void (*Remove)(ExecIFace* self, Node* node);
    void (*DeleteLibrary)(ExecIFace* self, Library* library);
};

// The init function named by CLT_InitFunc.
using LibInitFn = Library* (*)(Library* base, BPTR seg_list, ExecIFace* exec);

static_assert(offsetof(LibraryManagerIFace, Obtain) == sizeof(InterfaceData));
static_assert(offsetof(LibraryManagerIFace, Open) ==
              sizeof(InterfaceData) + 4 * sizeof(InterfaceSlot));
static_assert(sizeof(ObtainFn) == sizeof(InterfaceSlot));

#if QX_AMIGA_LAYOUT
static_assert(sizeof(TagItem) == 8);
static_assert(sizeof(Node) == 14);
static_assert(offsetof(Node, ln_Type) == 8 && offsetof(Node, ln_Name) == 10);
static_assert(offsetof(Library, lib_Flags) == 14);
static_assert(offsetof(Library, lib_Version) == 20);
static_assert(offsetof(Library, lib_Revision) == 22);
static_assert(offsetof(Library, lib_IdString) == 24);
static_assert(offsetof(Library, lib_OpenCnt) == 32);
static_assert(sizeof(Library) == 34);
static_assert(sizeof(Resident) == 26);
static_assert(offsetof(Resident, rt_MatchTag) == 2);
static_assert(offsetof(Resident, rt_EndSkip) == 6);
static_assert(offsetof(Resident, rt_Flags) == 10);
static_assert(offsetof(Resident, rt_Version) == 11);
static_assert(offsetof(Resident, rt_Type) == 12);
static_assert(offsetof(Resident, rt_Pri) == 13);
static_assert(offsetof(Resident, rt_Name) == 14);
static_assert(offsetof(Resident, rt_IdString) == 18);
static_assert(offsetof(Resident, rt_Init) == 22);
#endif
