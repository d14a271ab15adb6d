// The library shell: the program entry that refuses to run, the version
// string, the resident record by which the system finds the library, its
// creation tags, the interfaces "__library" and "main", and the library's
// init, open, close, expunge, obtain and release.
#include "plugin.h"

ExecIFace* IExec;
Library* NewlibBase;
NewlibIFace* INewlib;

namespace {

// The file's name, version (QX_PLUGIN_VERSION, the project's) and date, as
// the system's tools show them.
#define QX_LIBRARY_NAME "QX_Organya.qxplug"
#define QX_LIBRARY_ID QX_LIBRARY_NAME " " QX_PLUGIN_VERSION " (27.4.2011)"
constexpr const char* LIBRARY_NAME = QX_LIBRARY_NAME;
constexpr const char* ID_STRING = QX_LIBRARY_ID "\r\n";
constexpr uint8_t LIBRARY_VERSION = 1;
constexpr uint16_t LIBRARY_REVISION = 1;
constexpr uint32_t NEWLIB_MIN_VERSION = 52;
constexpr uint32_t NEWLIB_INTERFACE_VERSION = 1;

// The library base: the system's record and the loaded file's segment list.
struct plugin_library {
    Library library;
    BPTR seg_list;
};

#if QX_AMIGA_LAYOUT
static_assert(sizeof(plugin_library) == 40);
#endif

} // namespace

// Read only by the system's version tools: a zero byte, the text, its zero.
__attribute__((used)) static const char verstag[] = "\0$VER: " QX_LIBRARY_ID;
static_assert(sizeof verstag == 41);

// Started as a command, the file does nothing and reports failure. (Where
// the system is Linux, the kernel does not call this: the file's entry is
// the platform's program entry, which leaves with the same status.)
extern "C" int _start() {
    return RETURN_FAIL;
}

static uint32_t libObtain(Interface* self) {
    return ++self->Data.RefCount;
}

static uint32_t libRelease(Interface* self) {
    return --self->Data.RefCount;
}

static plugin_library* base_of(Interface* self) {
    return reinterpret_cast<plugin_library*>(self->Data.LibBase);
}

static Library* libInit(Library* base, BPTR seg_list, ExecIFace* exec) {
    auto* lib = reinterpret_cast<plugin_library*>(base);
    base->lib_Node.ln_Type = NT_LIBRARY;
    base->lib_Node.ln_Pri = 0;
    base->lib_Node.ln_Name = LIBRARY_NAME;
    base->lib_Flags = LIBF_SUMUSED | LIBF_CHANGED;
    base->lib_Version = LIBRARY_VERSION;
    base->lib_Revision = LIBRARY_REVISION;
    base->lib_IdString = ID_STRING;
    lib->seg_list = seg_list;

    IExec = exec;
    NewlibBase = IExec->OpenLibrary(IExec, NEWLIB_NAME, NEWLIB_MIN_VERSION);
    if (NewlibBase)
        INewlib = reinterpret_cast<NewlibIFace*>(IExec->GetInterface(
            IExec, NewlibBase, NEWLIB_INTERFACE, NEWLIB_INTERFACE_VERSION, nullptr));
    if (INewlib) return base;
    if (NewlibBase) IExec->CloseLibrary(IExec, NewlibBase);
    return nullptr;
}

static BPTR libExpunge(Interface* self) {
    plugin_library* lib = base_of(self);
    if (lib->library.lib_OpenCnt != 0) {
        lib->library.lib_Flags |= LIBF_DELEXP;
        return 0;
    }
    IExec->Remove(IExec, &lib->library.lib_Node);
    IExec->DropInterface(IExec, reinterpret_cast<Interface*>(INewlib));
    IExec->CloseLibrary(IExec, NewlibBase);
    BPTR seg_list = lib->seg_list;
    IExec->DeleteLibrary(IExec, &lib->library);
    return seg_list;
}

static Library* libOpen(Interface* self, uint32_t) {
    plugin_library* lib = base_of(self);
    ++lib->library.lib_OpenCnt;
    lib->library.lib_Flags &= ~LIBF_DELEXP;
    return &lib->library;
}

static BPTR libClose(Interface* self) {
    plugin_library* lib = base_of(self);
    --lib->library.lib_OpenCnt;
    if (lib->library.lib_OpenCnt == 0 && (lib->library.lib_Flags & LIBF_DELEXP))
        return libExpunge(self);
    return 0;
}

// Address casts written out in each initializer, so that the tables are
// constant data that the linker fills in rather than code that runs on load.
static const InterfaceSlot lib_manager_vectors[] = {
    reinterpret_cast<InterfaceSlot>(libObtain),
    reinterpret_cast<InterfaceSlot>(libRelease),
    nullptr,
    nullptr,
    reinterpret_cast<InterfaceSlot>(libOpen),
    reinterpret_cast<InterfaceSlot>(libClose),
    reinterpret_cast<InterfaceSlot>(libExpunge),
    nullptr,
    QX_VECTOR_END,
};

static const InterfaceSlot lib_main_vectors[] = {
    reinterpret_cast<InterfaceSlot>(libObtain),
    reinterpret_cast<InterfaceSlot>(libRelease),
    nullptr,
    nullptr,
    reinterpret_cast<InterfaceSlot>(QXPlug_AnnouncePlayer),
    reinterpret_cast<InterfaceSlot>(QXPlug_InitPlayer),
    reinterpret_cast<InterfaceSlot>(QXPlug_OpenPlayer),
    reinterpret_cast<InterfaceSlot>(QXPlug_ClosePlayer),
    reinterpret_cast<InterfaceSlot>(QXPlug_DecodeFramePlayer),
    reinterpret_cast<InterfaceSlot>(QXPlug_ExitPlayer),
    reinterpret_cast<InterfaceSlot>(QXPlug_TestPlayer),
    reinterpret_cast<InterfaceSlot>(QXPlug_SeekPlayer),
    reinterpret_cast<InterfaceSlot>(QXPlug_DoNotify),
    QX_VECTOR_END,
};

// Slots 0-7 and 0-12, each table closed by its end marker.
static_assert(sizeof lib_manager_vectors / sizeof(InterfaceSlot) == 9);
static_assert(sizeof lib_main_vectors / sizeof(InterfaceSlot) == 14);
#if QX_AMIGA_LAYOUT
static_assert(sizeof(InterfaceSlot) == 4 && ~uintptr_t{0} == 0xFFFFFFFFu,
              "vector entries are 32-bit words and the end marker is 0xFFFFFFFF");
#endif

static const TagItem lib_managerTags[] = {
    {MIT_Name, reinterpret_cast<uintptr_t>(QX_MANAGER_INTERFACE)},
    {MIT_VectorTable, reinterpret_cast<uintptr_t>(lib_manager_vectors)},
    {MIT_Version, QX_INTERFACE_VERSION},
    {TAG_DONE, 0},
};

static const TagItem lib_mainTags[] = {
    {MIT_Name, reinterpret_cast<uintptr_t>(QX_MAIN_INTERFACE)},
    {MIT_VectorTable, reinterpret_cast<uintptr_t>(lib_main_vectors)},
    {MIT_Version, QX_INTERFACE_VERSION},
    {TAG_DONE, 0},
};

static const TagItem* const libInterfaces[] = {lib_managerTags, lib_mainTags, nullptr};

static const TagItem libCreateTags[] = {
    {CLT_DataSize, sizeof(plugin_library)},
    {CLT_InitFunc, reinterpret_cast<uintptr_t>(libInit)},
    {CLT_Interfaces, reinterpret_cast<uintptr_t>(libInterfaces)},
    {TAG_DONE, 0},
};

extern const Resident lib_res;
__attribute__((used)) const Resident lib_res = {
    RTC_MATCHWORD,
    &lib_res,
    &lib_res + 1,
    RTF_AUTOINIT | RTF_NATIVE,
    LIBRARY_VERSION,
    NT_LIBRARY,
    0,
    LIBRARY_NAME,
    ID_STRING,
    libCreateTags,
};
