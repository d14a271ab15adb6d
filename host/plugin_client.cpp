// The host's calls into a player plug-in, each through the slot of
// interface "main" that holds the operation.
#include "plugin_client.h"

#include "system.h"

namespace qxhost {
namespace {

// Every operation takes its own interface as first argument, typed as a plain Interface, hence the
// cast.
Interface* self(const Plugin& plugin) {
    return reinterpret_cast<Interface*>(plugin.main);
}

Interface* self(const LibraryManagerIFace* manager) {
    return reinterpret_cast<Interface*>(const_cast<LibraryManagerIFace*>(manager));
}

} // namespace

std::string default_plugin_path() {
    return qxplatform::progdir() + "/" + QX_PLUGIN_FILE;
}

bool open_plugin(const std::string& path, Plugin& out, std::string* error) {
    LoadedLibrary library;
    if (!load_library(path, library, error)) return false;
    ExecIFace* exec = qxplatform::exec_interface();
    Library* base = library.manager->Open(self(library.manager), QX_INTERFACE_VERSION);
    auto* main = reinterpret_cast<QXPlayerIFace*>(
        exec->GetInterface(exec, base, QX_MAIN_INTERFACE, QX_INTERFACE_VERSION, nullptr));
    // The output is filled in before main is checked, because close_plugin needs the library's
    // manager to undo the load.
    out.library = library;
    out.main = main;
    if (!main) {
        if (error) *error = "it has no interface \"" + std::string(QX_MAIN_INTERFACE) + "\"";
        close_plugin(out);
        return false;
    }
    return true;
}

void close_plugin(Plugin& plugin) {
    ExecIFace* exec = qxplatform::exec_interface();
    // The interface is given back while the library is still open; after the calls below its
    // memory may be gone.
    exec->DropInterface(exec, reinterpret_cast<Interface*>(plugin.main));
    LibraryManagerIFace* manager = plugin.library.manager;
    BPTR seg_list = manager->Close(self(manager));
    // Close may itself hand back the segment list. The library has then been expunged and the
    // manager must not be called again, so LibExpunge is asked only after a null result.
    if (!seg_list) seg_list = manager->LibExpunge(self(manager));
    // Unmapping comes last, since the calls above run code inside the image.
    unload_segment(seg_list);
    // Clears the pointers, which may now lead into unmapped memory.
    plugin = Plugin{};
}

const PlayerInfo* announce(const Plugin& plugin, uint32_t host_version) {
    return plugin.main->AnnouncePlayer(self(plugin), host_version);
}

int32_t init(const Plugin& plugin) {
    return plugin.main->InitPlayer(self(plugin));
}

void exit(const Plugin& plugin) {
    plugin.main->ExitPlayer(self(plugin));
}

int32_t notify(const Plugin& plugin) {
    return plugin.main->DoNotify(self(plugin));
}

int32_t test(const Plugin& plugin, const char* file_name, const uint8_t* buffer,
             uint32_t buffer_length, uint32_t test_kind) {
    return plugin.main->TestPlayer(self(plugin), file_name, buffer, buffer_length, test_kind);
}

// The handle goes by address so that the plug-in can set it; the same handle then serves decode,
// seek and close.
int32_t open(const Plugin& plugin, const char* file_name, PlayerHandle& handle) {
    return plugin.main->OpenPlayer(self(plugin), file_name, &handle);
}

void close(const Plugin& plugin, PlayerHandle& handle) {
    plugin.main->ClosePlayer(self(plugin), &handle);
}

uint32_t decode(const Plugin& plugin, PlayerHandle& handle) {
    return plugin.main->DecodeFramePlayer(self(plugin), &handle);
}

uint32_t seek(const Plugin& plugin, PlayerHandle& handle, uint32_t seconds) {
    return plugin.main->SeekPlayer(self(plugin), &handle, seconds);
}

} // namespace qxhost
