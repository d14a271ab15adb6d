// The exec calls of the stand-in system: the library list, interfaces built
// from vector tables, and the exec interface that a library gets in its init.
#include "system.h"

#include <cstring>
#include <string>
#include <vector>

namespace qxplatform {
namespace {

// Keeps the system's libraries and their interfaces in one shared ExecState: a circular list of
// library nodes, and a table that ties each interface to its library and name. A library enters
// through add_library and is found again by name; its interfaces are built by make_interface or
// come ready-made through add_interface. Plug-ins reach these through the slots of the exec
// interface, which is filled in once, on first use.
struct MadeInterface {
    Library* library;
    std::string name;
    Interface* iface;
};

struct ExecState {
    Node libraries; // sentinel of a circular list
    std::vector<MadeInterface> interfaces;
    ExecIFace iface;
};

ExecState& exec_state();

InterfaceSlot* slots(Interface* iface) {
    return reinterpret_cast<InterfaceSlot*>(reinterpret_cast<unsigned char*>(iface) +
                                            sizeof(InterfaceData));
}

uint32_t exec_obtain(Interface* self) {
    return ++self->Data.RefCount;
}
uint32_t exec_release(Interface* self) {
    return --self->Data.RefCount;
}

// The presence of AVT_ClearWithValue alone asks for a zeroed block; its ti_Data is not read. A
// null tag list counts as empty.
void* exec_alloc_vec_tags(ExecIFace*, uint32_t size, const TagItem* tags) {
    bool clear = false;
    for (const TagItem* tag = tags; tag && tag->ti_Tag != TAG_DONE; ++tag)
        if (tag->ti_Tag == AVT_ClearWithValue) clear = true;
    return alloc_vec(size, clear);
}

void exec_free_vec(ExecIFace*, void* block) {
    free_vec(block);
}

// Libraries opened this way are the system's own, which keep only a count.
Library* exec_open_library(ExecIFace*, const char* name, uint32_t version) {
    Library* library = find_library(name);
    if (!library || library->lib_Version < version) return nullptr;
    ++library->lib_OpenCnt;
    return library;
}

void exec_close_library(ExecIFace*, Library* library) {
    if (library) --library->lib_OpenCnt;
}

// Copying the bytes avoids a cast from data pointer to function pointer; exec.h asserts that both
// have one size. An empty slot gives null, which callers test.
ObtainFn slot_function(Interface* iface, int slot) {
    ObtainFn function;
    std::memcpy(&function, &slots(iface)[slot], sizeof function);
    return function;
}

constexpr int OBTAIN_SLOT = 0;
constexpr int RELEASE_SLOT = 1;

Interface* exec_get_interface(ExecIFace*, Library* library, const char* name, uint32_t version,
                              const TagItem*) {
    Interface* iface = find_interface(library, name);
    if (!iface || iface->Data.Version < version) return nullptr;
    // The count rises only after name and version have both passed, so a null result leaves
    // nothing to drop.
    if (ObtainFn obtain = slot_function(iface, OBTAIN_SLOT)) obtain(iface);
    return iface;
}

void exec_drop_interface(ExecIFace*, Interface* iface) {
    if (!iface) return;
    if (ReleaseFn release = slot_function(iface, RELEASE_SLOT)) release(iface);
}

// The node must be in a list, since both neighbours are written through. Its links end up null,
// which newlib.cpp reads as not listed.
void exec_remove(ExecIFace*, Node* node) {
    node->ln_Pred->ln_Succ = node->ln_Succ;
    node->ln_Succ->ln_Pred = node->ln_Pred;
    node->ln_Succ = nullptr;
    node->ln_Pred = nullptr;
}

void exec_delete_library(ExecIFace*, Library* library) {
    // Interfaces go first: their records are keyed by the base's address, which a later allocation
    // could be given again.
    delete_interfaces(library);
    free_vec(library);
}

// Takes the state as an argument because it runs while exec_state() is still initialising its
// statics and must not re-enter it.
void set_up(ExecState& s) {
    s.libraries.ln_Succ = &s.libraries;
    s.libraries.ln_Pred = &s.libraries;
    ExecIFace& e = s.iface;
    e.Data.Version = 1;
    e.Obtain = exec_obtain;
    e.Release = exec_release;
    e.AllocVecTags = exec_alloc_vec_tags;
    e.FreeVec = exec_free_vec;
    e.OpenLibrary = exec_open_library;
    e.CloseLibrary = exec_close_library;
    e.GetInterface = exec_get_interface;
    e.DropInterface = exec_drop_interface;
    e.Remove = exec_remove;
    e.DeleteLibrary = exec_delete_library;
}

ExecState& exec_state() {
    static ExecState state;
    static const bool ready = (set_up(state), true);
    (void)ready;
    return state;
}

} // namespace

ExecIFace* exec_interface() {
    newlib_base(); // the system comes up with its run-time library in place
    return &exec_state().iface;
}

void add_library(Library* library) {
    Node& head = exec_state().libraries;
    Node* node = &library->lib_Node;
    // Linking in before the sentinel appends at the tail. In an empty list head.ln_Pred is the
    // sentinel itself, so the last two writes both land in head.
    node->ln_Pred = head.ln_Pred;
    node->ln_Succ = &head;
    head.ln_Pred->ln_Succ = node;
    head.ln_Pred = node;
}

Library* find_library(const char* name) {
    Node& head = exec_state().libraries;
    for (Node* node = head.ln_Succ; node != &head; node = node->ln_Succ)
        if (node->ln_Name && std::strcmp(node->ln_Name, name) == 0)
            return reinterpret_cast<Library*>(node);
    return nullptr;
}

Interface* make_interface(Library* library, const char* name, uint32_t version,
                          const InterfaceSlot* vectors) {
    std::size_t count = 0;
    // Null entries count as slots; only the all-ones marker ends the table, and it is not copied.
    while (vectors[count] != QX_VECTOR_END)
        ++count;
    auto* iface = static_cast<Interface*>(
        alloc_vec(sizeof(InterfaceData) + count * sizeof(InterfaceSlot), true));
    if (!iface) return nullptr;
    iface->Data.LibBase = library;
    iface->Data.Version = version;
    // Only the pointer is kept, so the name must outlive the interface; the record made by
    // add_interface holds its own copy.
    iface->Data.Link.ln_Name = name;
    std::memcpy(slots(iface), vectors, count * sizeof(InterfaceSlot));
    add_interface(library, name, iface);
    return iface;
}

void add_interface(Library* library, const char* name, Interface* iface) {
    exec_state().interfaces.push_back({library, name, iface});
}

Interface* find_interface(Library* library, const char* name) {
    for (const MadeInterface& made : exec_state().interfaces)
        if (made.library == library && made.name == name) return made.iface;
    return nullptr;
}

void delete_interfaces(Library* library) {
    auto& all = exec_state().interfaces;
    for (auto it = all.begin(); it != all.end();) {
        if (it->library == library) {
            free_vec(it->iface);
            // erase yields the element after the removed one, so advancing here as well would skip
            // a record.
            it = all.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace qxplatform
