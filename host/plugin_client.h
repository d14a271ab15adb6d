// A player plug-in as the host uses it: loaded and opened, interface "main"
// obtained, and its nine operations called through that interface's slots.
#pragma once

#include "loader.h"
#include "qxplayer.h"

#include <cstdint>
#include <string>

namespace qxhost {

// The host version this host announces itself with.
constexpr uint32_t QX_HOST_VERSION = 7600;
constexpr const char* QX_PLUGIN_FILE = "Plugins/QX_Organya.qxplug";

struct Plugin {
    LoadedLibrary library;
    QXPlayerIFace* main = nullptr;
};

// "PROGDIR:Plugins/QX_Organya.qxplug".
std::string default_plugin_path();

// Loads the file, opens the library through "__library" and obtains "main".
// On failure `error`, if given, says why.
bool open_plugin(const std::string& path, Plugin& out, std::string* error = nullptr);
// Releases "main", closes the library and, once the expunge hands back the
// segment list, unloads the file.
void close_plugin(Plugin& plugin);

const PlayerInfo* announce(const Plugin& plugin, uint32_t host_version);
int32_t init(const Plugin& plugin);
void exit(const Plugin& plugin);
int32_t notify(const Plugin& plugin);
int32_t test(const Plugin& plugin, const char* file_name, const uint8_t* buffer,
             uint32_t buffer_length, uint32_t test_kind);
int32_t open(const Plugin& plugin, const char* file_name, PlayerHandle& handle);
void close(const Plugin& plugin, PlayerHandle& handle);
uint32_t decode(const Plugin& plugin, PlayerHandle& handle);
uint32_t seek(const Plugin& plugin, PlayerHandle& handle, uint32_t seconds);

} // namespace qxhost
