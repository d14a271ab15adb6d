// The song reader on arbitrary bytes. Besides the sanitizers' checks, a song
// loads exactly when the bytes begin with the magic, and then holds what a
// second, independent reading gives, with bytes past the end read as zero.
#include "fuzz_support.h"
#include "zero_padded_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzsupport::DescriptorGuard guard;
    fuzzsupport::MemoryFile file(data, size);
    org_file* song = _org_file_create(file.path());
    std::optional<zeropadded::Song> want = zeropadded::read(data, size);
    if ((song != nullptr) != want.has_value()) std::abort();
    if (!song) return 0;
    if (!zeropadded::same(*song, *want)) std::abort();
    _org_file_destroy(song);
    return 0;
}
