// Waveform banks: the files "NNN.dat" of a directory, bytes held in memory, or
// bytes a caller's reader hands over. A waveform is raw signed 16-bit
// big-endian samples with no header (a stray last byte is ignored); it is
// loaded once, kept in the machine's byte order, and shared by every song
// that plays it. The bank is counted: each song holds it as its opener does.
#include "playback_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pb = kestrune::playback;

namespace {

struct Slot {
    int16_t* data; // null until loaded
    uint32_t count;
    bool odd; // the file has a last byte of no sample
};

} // namespace

struct kestrune_bank {
    std::atomic<uint32_t> holds{1};
    std::mutex lock;           // over the slots while a waveform loads
    char* directory = nullptr; // a directory bank's, without trailing slashes
    kestrune_wave_reader reader = nullptr;
    void* user = nullptr;
    Slot slots[KESTRUNE_WAVES] = {};
};

namespace {

constexpr std::size_t WAVE_BYTES_MAX = KESTRUNE_WAVE_MAX_BYTES;

// Room for a waveform file of `size` bytes, and at least one sample's, so
// that an empty waveform is loaded too; null when memory runs out.
int16_t* wave_room(std::size_t size) {
    auto* data = static_cast<int16_t*>(std::malloc(size < 2 ? 2 : size));
    if (data) data[0] = 0;
    return data;
}

// Makes `data`, holding a waveform file of `size` bytes, the slot's samples.
void take_samples(Slot& slot, int16_t* data, std::size_t size) {
    slot.count = static_cast<uint32_t>(size / 2);
    slot.odd = size % 2 != 0;
    _org_from_big_endian(data, slot.count);
    slot.data = data;
}

// A loaded slot from a copy of `size` big-endian bytes; false when memory
// runs out.
bool fill_slot(Slot& slot, const void* bytes, std::size_t size) {
    int16_t* data = wave_room(size);
    if (!data) return false;
    if (size != 0) std::memcpy(data, bytes, size);
    take_samples(slot, data, size);
    return true;
}

// The name "NNN.dat" in a memory or reader bank, "<directory>/NNN.dat" in a
// directory bank.
void wave_path(const kestrune_bank* bank, unsigned number, char* out, std::size_t size) {
    char name[KESTRUNE_WAVE_NAME_SIZE];
    kestrune_wave_name(number, name);
    if (bank->directory)
        std::snprintf(out, size, "%s/%s", bank->directory, name);
    else
        std::snprintf(out, size, "%s", name);
}

kestrune_error_kind wave_failure(kestrune_error* error, kestrune_error_kind kind, int track,
                                 unsigned number, int os_error, const char* path, const char* why) {
    return pb::fail(error, kind, track, static_cast<int>(number), os_error, path,
                    "waveform file %s of track %d %s", path, track, why);
}

kestrune_error_kind os_failure(kestrune_error* error, int track, unsigned number, int os_error,
                               const char* path) {
    if (os_error == ENOENT || os_error == ENOTDIR)
        return wave_failure(error, KESTRUNE_ERROR_WAVE_MISSING, track, number, os_error, path,
                            "is missing");
    char why[160];
    std::snprintf(why, sizeof why, "cannot be read: %s", std::strerror(os_error));
    return wave_failure(error, KESTRUNE_ERROR_WAVE_UNREADABLE, track, number, os_error, path, why);
}

// What makes the file `info` describes no waveform to read: not a regular
// file, or too large. Null when it is fine.
const char* refusal(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    if (static_cast<uint64_t>(info.st_size) > WAVE_BYTES_MAX) return "is larger than 16 MiB";
    return nullptr;
}

// Reads the whole waveform file into `slot`. The name is checked first, so
// that no device or FIFO is opened at all; the file is then opened without
// waiting and checked again, so that one put in its place in between is
// closed unread.
kestrune_error_kind load_file(kestrune_bank* bank, unsigned number, int track, Slot& slot,
                              kestrune_error* error) {
    char path[KESTRUNE_PATH_SIZE];
    wave_path(bank, number, path, sizeof path);
    struct stat info;
    if (::stat(path, &info) != 0) return os_failure(error, track, number, errno, path);
    if (const char* why = refusal(info))
        return wave_failure(error, KESTRUNE_ERROR_WAVE_REFUSED, track, number, 0, path, why);
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return os_failure(error, track, number, errno, path);
    kestrune_error_kind kind = KESTRUNE_OK;
    int16_t* data = nullptr;
    std::size_t size = 0, got = 0;
    if (::fstat(fd, &info) != 0) {
        kind = os_failure(error, track, number, errno, path);
    } else if (const char* why = refusal(info)) {
        kind = wave_failure(error, KESTRUNE_ERROR_WAVE_REFUSED, track, number, 0, path, why);
    } else {
        size = static_cast<std::size_t>(info.st_size);
        data = wave_room(size);
        if (!data)
            kind = pb::fail(error, KESTRUNE_ERROR_NO_MEMORY, track, static_cast<int>(number),
                            ENOMEM, path, "out of memory loading waveform file %s", path);
    }
    auto* bytes = reinterpret_cast<uint8_t*>(data);
    while (kind == KESTRUNE_OK && got < size) {
        ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            kind = os_failure(error, track, number, errno, path);
        else if (n == 0)
            kind = os_failure(error, track, number, EIO, path); // shrank meanwhile
        else
            got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (kind == KESTRUNE_OK)
        take_samples(slot, data, size);
    else
        std::free(data);
    return kind;
}

kestrune_error_kind load_from_reader(kestrune_bank* bank, unsigned number, int track, Slot& slot,
                                     kestrune_error* error) {
    char path[KESTRUNE_WAVE_NAME_SIZE];
    kestrune_wave_name(number, path);
    const void* data = nullptr;
    std::size_t size = 0;
    kestrune_error_kind kind = bank->reader(bank->user, number, &data, &size);
    if (kind == KESTRUNE_OK && size > WAVE_BYTES_MAX)
        kind = KESTRUNE_ERROR_WAVE_REFUSED;
    else if (kind == KESTRUNE_OK && !data && size != 0)
        kind = KESTRUNE_ERROR_WAVE_UNREADABLE;
    if (kind != KESTRUNE_OK) {
        const char* why = kind == KESTRUNE_ERROR_WAVE_MISSING   ? "is missing"
                          : kind == KESTRUNE_ERROR_WAVE_REFUSED ? "is larger than 16 MiB"
                                                                : "cannot be read";
        if (kind == KESTRUNE_ERROR_WAVE_MISSING || kind == KESTRUNE_ERROR_WAVE_REFUSED)
            return wave_failure(error, kind, track, number, 0, path, why);
        return pb::fail(error, kind, track, static_cast<int>(number), 0, path,
                        "waveform file %s of track %d: %s", path, track,
                        kestrune_error_kind_text(kind));
    }
    if (!fill_slot(slot, data, size))
        return pb::fail(error, KESTRUNE_ERROR_NO_MEMORY, track, static_cast<int>(number), ENOMEM,
                        path, "out of memory loading waveform file %s", path);
    return KESTRUNE_OK;
}

void destroy(kestrune_bank* bank) {
    for (Slot& slot : bank->slots)
        std::free(slot.data);
    std::free(bank->directory);
    delete bank;
}

kestrune_bank* new_bank(kestrune_error* error) {
    auto* bank = new (std::nothrow) kestrune_bank;
    if (!bank) pb::fail(error, KESTRUNE_ERROR_NO_MEMORY, -1, -1, ENOMEM, "", "out of memory");
    return bank;
}

} // namespace

kestrune_error_kind pb::bank_wave(kestrune_bank* bank, unsigned number, int track,
                                  org_sample_data* out, bool* odd, kestrune_error* error) {
    std::lock_guard<std::mutex> hold(bank->lock);
    Slot& slot = bank->slots[number];
    kestrune_error_kind kind = KESTRUNE_OK;
    if (!slot.data) {
        if (bank->directory) {
            kind = load_file(bank, number, track, slot, error);
        } else if (bank->reader) {
            kind = load_from_reader(bank, number, track, slot, error);
        } else {
            char path[KESTRUNE_WAVE_NAME_SIZE];
            kestrune_wave_name(number, path);
            kind = wave_failure(error, KESTRUNE_ERROR_WAVE_MISSING, track, number, 0, path,
                                "is missing");
        }
    }
    if (kind == KESTRUNE_OK) {
        *out = org_sample_data{slot.data, slot.count};
        *odd = slot.odd;
    }
    return kind;
}

void pb::bank_hold(kestrune_bank* bank) {
    bank->holds.fetch_add(1, std::memory_order_relaxed);
}

kestrune_bank* kestrune_bank_open_directory(const char* directory, kestrune_error* error) {
    pb::clear_error(error);
    if (!directory) {
        pb::fail(error, KESTRUNE_ERROR_INVALID_ARGUMENT, -1, -1, 0, "", "no waveform directory");
        return nullptr;
    }
    int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int os_error = errno;
        pb::fail(error, KESTRUNE_ERROR_IO, -1, -1, os_error, directory,
                 "waveform directory %s cannot be opened: %s", directory, std::strerror(os_error));
        return nullptr;
    }
    ::close(fd);
    kestrune_bank* bank = new_bank(error);
    if (!bank) return nullptr;
    std::size_t length = std::strlen(directory);
    while (length > 1 && directory[length - 1] == '/')
        --length;
    // Every "<directory>/NNN.dat" must fit the error record whole: a name cut
    // short would name another file.
    if (length + 1 + KESTRUNE_WAVE_NAME_SIZE > KESTRUNE_PATH_SIZE) {
        delete bank;
        pb::fail(error, KESTRUNE_ERROR_IO, -1, -1, ENAMETOOLONG, directory,
                 "waveform directory %s: %s", directory, std::strerror(ENAMETOOLONG));
        return nullptr;
    }
    bank->directory = static_cast<char*>(std::malloc(length + 1));
    if (!bank->directory) {
        delete bank;
        pb::fail(error, KESTRUNE_ERROR_NO_MEMORY, -1, -1, ENOMEM, "", "out of memory");
        return nullptr;
    }
    std::memcpy(bank->directory, directory, length);
    bank->directory[length] = '\0';
    return bank;
}

kestrune_bank* kestrune_bank_open_memory(const void* const data[KESTRUNE_WAVES],
                                         const size_t size[KESTRUNE_WAVES], kestrune_error* error) {
    pb::clear_error(error);
    if (!data || !size) {
        pb::fail(error, KESTRUNE_ERROR_INVALID_ARGUMENT, -1, -1, 0, "", "no waveforms given");
        return nullptr;
    }
    for (unsigned n = 0; n < KESTRUNE_WAVES; ++n) {
        if (data[n] && size[n] > WAVE_BYTES_MAX) {
            char path[KESTRUNE_WAVE_NAME_SIZE];
            kestrune_wave_name(n, path);
            pb::fail(error, KESTRUNE_ERROR_WAVE_REFUSED, -1, static_cast<int>(n), 0, path,
                     "waveform file %s is larger than 16 MiB", path);
            return nullptr;
        }
    }
    kestrune_bank* bank = new_bank(error);
    if (!bank) return nullptr;
    for (unsigned n = 0; n < KESTRUNE_WAVES; ++n) {
        if (data[n] && !fill_slot(bank->slots[n], data[n], size[n])) {
            destroy(bank);
            pb::fail(error, KESTRUNE_ERROR_NO_MEMORY, -1, -1, ENOMEM, "", "out of memory");
            return nullptr;
        }
    }
    return bank;
}

kestrune_bank* kestrune_bank_open_reader(kestrune_wave_reader reader, void* user,
                                         kestrune_error* error) {
    pb::clear_error(error);
    if (!reader) {
        pb::fail(error, KESTRUNE_ERROR_INVALID_ARGUMENT, -1, -1, 0, "", "no waveform reader");
        return nullptr;
    }
    kestrune_bank* bank = new_bank(error);
    if (!bank) return nullptr;
    bank->reader = reader;
    bank->user = user;
    return bank;
}

void kestrune_bank_close(kestrune_bank* bank) {
    if (!bank) return;
    if (bank->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(bank);
}
