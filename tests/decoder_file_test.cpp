#include "org_internal.h"
#include "song_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(SongReader, MagicOnlyLoadsEmptySong) {
    auto path = std::filesystem::temp_directory_path() / "qx_magic_only.org";
    songwriter::write_bytes(path, {'O', 'r', 'g', '-', '0', '2'});
    org_file* song = _org_file_create(path.c_str());
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->tempo, 0);
    for (const auto& instrument : song->instruments)
        EXPECT_EQ(instrument.notes, nullptr);
    _org_file_destroy(song);
}
