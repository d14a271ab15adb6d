// "newlib.library" of the stand-in system: interface "main" forwards each
// call to the host's own C library, counting blocks and open files, and
// resolves the assign "PROGDIR:" in the paths it opens.
#include "system.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <unistd.h>

namespace qxplatform {
namespace {

// Offers the host's C library as a library that plug-ins open and call through an interface. One
// static NewlibState holds the base, the interface and the program directory; the first call that
// needs it fills the slots and registers base and interface with exec. Calls that take a path
// resolve it first, and opening and closing keep the live file count in step. offer_newlib later
// changes the version shown or takes the base off the library list.
constexpr uint16_t NEWLIB_VERSION = 53;
constexpr uint16_t NEWLIB_OLD_VERSION = 51;
constexpr uint32_t NEWLIB_INTERFACE_VERSION = 1;
constexpr const char* PROGDIR_ASSIGN = "PROGDIR:";

uint32_t newlib_obtain(Interface* self) {
    return ++self->Data.RefCount;
}
uint32_t newlib_release(Interface* self) {
    return --self->Data.RefCount;
}

std::FILE* newlib_fopen(NewlibIFace*, const char* path, const char* mode) {
    std::FILE* stream = std::fopen(resolve_path(path).c_str(), mode);
    if (stream) count_file(+1);
    return stream;
}

int newlib_fclose(NewlibIFace*, std::FILE* stream) {
    // The stream is gone even when fclose reports an error, so the count falls whatever the
    // result.
    count_file(-1);
    return std::fclose(stream);
}

std::size_t newlib_fread(NewlibIFace*, void* buffer, std::size_t size, std::size_t count,
                         std::FILE* stream) {
    return std::fread(buffer, size, count, stream);
}

int newlib_fseek(NewlibIFace*, std::FILE* stream, long offset, int whence) {
    return std::fseek(stream, offset, whence);
}

long newlib_ftell(NewlibIFace*, std::FILE* stream) {
    return std::ftell(stream);
}
int newlib_fgetc(NewlibIFace*, std::FILE* stream) {
    return std::fgetc(stream);
}
int newlib_ferror(NewlibIFace*, std::FILE* stream) {
    return std::ferror(stream);
}
std::FILE* newlib_get_stderr(NewlibIFace*) {
    return stderr;
}

int newlib_fprintf(NewlibIFace*, std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = std::vfprintf(stream, format, args);
    va_end(args);
    return written;
}

int newlib_snprintf(NewlibIFace*, char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is the full length the text needed, so a value of size or more means it was cut:
    // "abcdef" into 4 bytes stores "abc" and returns 6.
    int written = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return written;
}

int newlib_stat(NewlibIFace*, const char* path, struct stat* info) {
    return ::stat(resolve_path(path).c_str(), info);
}

// A descriptor counts as an open file until it is closed or handed to a
// stream, which then counts instead.
int newlib_open(NewlibIFace*, const char* path, int flags) {
    int fd = ::open(resolve_path(path).c_str(), flags);
    if (fd >= 0) count_file(+1);
    return fd;
}

int newlib_fstat(NewlibIFace*, int fd, struct stat* info) {
    return ::fstat(fd, info);
}

// The count stays as it is: open adds 1, fdopen nothing, and fclose takes the 1 away. After a
// failed fdopen the descriptor is still the caller's to close.
std::FILE* newlib_fdopen(NewlibIFace*, int fd, const char* mode) {
    return ::fdopen(fd, mode);
}

int newlib_close(NewlibIFace*, int fd) {
    count_file(-1);
    return ::close(fd);
}

// A size of 0 still yields a counted block that must be freed. Unlike alloc_vec, this leaves the
// contents unfilled.
void* newlib_malloc(NewlibIFace*, std::size_t size) {
    return counted_malloc(size);
}
void newlib_free(NewlibIFace*, void* block) {
    counted_free(block);
}

int newlib_memcmp(NewlibIFace*, const void* a, const void* b, std::size_t size) {
    return std::memcmp(a, b, size);
}

void* newlib_memset(NewlibIFace*, void* block, int value, std::size_t size) {
    return std::memset(block, value, size);
}

void* newlib_memcpy(NewlibIFace*, void* to, const void* from, std::size_t size) {
    return std::memcpy(to, from, size);
}

const char* newlib_strrchr(NewlibIFace*, const char* text, int character) {
    return std::strrchr(text, character);
}

int newlib_strcasecmp(NewlibIFace*, const char* a, const char* b) {
    return ::strcasecmp(a, b);
}

double newlib_pow(NewlibIFace*, double base, double exponent) {
    return std::pow(base, exponent);
}

// Rounds once, after the addition, so the last bit can differ from a product and sum rounded
// separately.
double newlib_fma(NewlibIFace*, double x, double y, double z) {
    return std::fma(x, y, z);
}

struct NewlibState {
    Library base;
    NewlibIFace iface;
    std::string progdir;
};

void set_up(NewlibState& s) {
    s.base.lib_Node.ln_Type = NT_LIBRARY;
    s.base.lib_Node.ln_Name = NEWLIB_NAME;
    s.base.lib_Version = NEWLIB_VERSION;
    NewlibIFace& n = s.iface;
    n.Data.LibBase = &s.base;
    n.Data.Version = NEWLIB_INTERFACE_VERSION;
    n.Obtain = newlib_obtain;
    n.Release = newlib_release;
    n.fopen = newlib_fopen;
    n.fclose = newlib_fclose;
    n.fread = newlib_fread;
    n.fseek = newlib_fseek;
    n.ftell = newlib_ftell;
    n.fgetc = newlib_fgetc;
    n.ferror = newlib_ferror;
    n.get_stderr = newlib_get_stderr;
    n.fprintf = newlib_fprintf;
    n.snprintf = newlib_snprintf;
    n.stat = newlib_stat;
    n.open = newlib_open;
    n.fstat = newlib_fstat;
    n.fdopen = newlib_fdopen;
    n.close = newlib_close;
    n.malloc = newlib_malloc;
    n.free = newlib_free;
    n.memcmp = newlib_memcmp;
    n.memset = newlib_memset;
    n.memcpy = newlib_memcpy;
    n.strrchr = newlib_strrchr;
    n.strcasecmp = newlib_strcasecmp;
    n.pow = newlib_pow;
    n.fma = newlib_fma;
    // Registration uses these direct calls because exec_interface() would call newlib_base() again
    // while its static is still being initialised.
    add_library(&s.base);
    add_interface(&s.base, NEWLIB_INTERFACE, reinterpret_cast<Interface*>(&s.iface));
    std::error_code error;
    // The link names the running executable: /opt/app/host gives /opt/app. With the error argument
    // a failed read leaves progdir empty instead of throwing.
    s.progdir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
}

NewlibState& newlib_state() {
    static NewlibState state{};
    static const bool ready = (set_up(state), true);
    (void)ready;
    return state;
}

// Works because the base starts zeroed, add_library sets both links and exec's Remove clears them.
bool listed(Library* library) {
    return library->lib_Node.ln_Succ != nullptr;
}

} // namespace

Library* newlib_base() {
    return &newlib_state().base;
}

void offer_newlib(NewlibOffer offer) {
    Library* base = newlib_base();
    if (offer == NewlibOffer::absent) {
        if (listed(base)) exec_interface()->Remove(exec_interface(), &base->lib_Node);
        return;
    }
    // Adding a base that is already in the list would corrupt its links, so repeated offers only
    // set the version.
    if (!listed(base)) add_library(base);
    base->lib_Version = offer == NewlibOffer::version_51 ? NEWLIB_OLD_VERSION : NEWLIB_VERSION;
}

std::string progdir() {
    return newlib_state().progdir;
}

void set_progdir(const std::string& directory) {
    newlib_state().progdir = directory;
}

std::string resolve_path(const char* path) {
    std::size_t length = std::strlen(PROGDIR_ASSIGN);
    // Only a leading, exactly spelled assign is replaced: with progdir /opt/app,
    // "PROGDIR:Plugins/x" becomes "/opt/app/Plugins/x". Other paths come back unchanged.
    if (std::strncmp(path, PROGDIR_ASSIGN, length) != 0) return path;
    return progdir() + "/" + (path + length);
}

} // namespace qxplatform
