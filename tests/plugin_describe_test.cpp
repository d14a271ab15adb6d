// What the plug-in tells a host without a stream: the song test, the
// descriptor, and the operations with fixed answers.
#include "plugin_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using plugin_fixture::PluginTest;

struct TestCase {
    const char* name;
    const char* bytes;
    uint32_t length;
    uint32_t kind;
    int32_t answer;
};

const TestCase TEST_CASES[] = {
    // Fewer than 7 bytes: never.
    {"song.org", "Org-02", 6, 6, 0},
    {"Song.ORG", "Org-02x", 6, 5, 0},
    {"song.org", "Org-02x", 0, 9, 0},
    // Content test: kinds above 5, the name is not looked at.
    {"song.org", "Org-02x", 7, 6, 1},
    {"noname", "Org-02\xff", 7, 6, 1},
    {"song.org", "Org-01x", 7, 6, 0},
    {"song.org", "org-02x", 7, 6, 0},
    {"song.txt", "Org-02xxxxxx", 12, 4294967295u, 1},
    // Name test: kinds 0-5, the contents are not looked at.
    {"Song.ORG", "garbage", 7, 5, 1},
    {"song.org", "garbage", 7, 0, 1},
    {"a.b.Org", "Org-02x", 7, 3, 1},
    {"song.org.bak", "Org-02x", 7, 5, 0},
    {"song", "Org-02x", 7, 5, 0},
    {"song.", "Org-02x", 7, 5, 0},
    {"dir.org/song", "Org-02x", 7, 5, 0},
    {"song.orgx", "Org-02x", 7, 5, 0},
    {"song.or", "Org-02x", 7, 5, 0},
};

TEST_F(PluginTest, TestPlayerAnswersByContentsOrName) {
    for (const TestCase& c : TEST_CASES) {
        std::vector<uint8_t> buffer(c.bytes, c.bytes + std::strlen(c.bytes));
        EXPECT_EQ(qxhost::test(plugin_, c.name, buffer.data(), c.length, c.kind), c.answer)
            << c.name << " \"" << c.bytes << "\" length " << c.length << " kind " << c.kind;
    }
}

TEST_F(PluginTest, AnnounceServesOnlyHostsAboveThreshold) {
    const struct {
        uint32_t version;
        bool served;
    } cases[] = {{0, false}, {7599, false}, {7600, true}, {4294967295u, true}};
    const PlayerInfo* first = qxhost::announce(plugin_, 7600);
    ASSERT_NE(first, nullptr);
    for (const auto& c : cases)
        EXPECT_EQ(qxhost::announce(plugin_, c.version), c.served ? first : nullptr) << c.version;
}

// A host copies the descriptor's fixed text fields whole: each holds a
// terminated, non-empty text with nothing behind its terminator.
void expect_clean_text(const char* field, std::size_t size, const char* what) {
    const std::size_t length = strnlen(field, size);
    EXPECT_LT(length, size) << what << " is not terminated within its field";
    EXPECT_GT(length, 0u) << what << " is empty";
    for (std::size_t i = length; i < size; ++i)
        EXPECT_EQ(field[i], 0) << what << " has a stray byte at " << i;
}

// What a host does with the descriptor: shows its texts, lists files with
// its pattern and asks the plug-in about the names it lists.
TEST_F(PluginTest, DescriptorServesTheHost) {
    const PlayerInfo* info = qxhost::announce(plugin_, 7600);
    ASSERT_NE(info, nullptr);
    expect_clean_text(info->name, sizeof info->name, "name");
    expect_clean_text(info->author, sizeof info->author, "author");
    expect_clean_text(info->description, sizeof info->description, "description");
    expect_clean_text(info->extension, sizeof info->extension, "extension");
    ASSERT_NE(info->pattern, nullptr);
    // The pattern lists exactly the names with the extension ("#?" is any
    // text), and the plug-in takes those names by name.
    const std::string extension = info->extension;
    ASSERT_EQ(extension[0], '.');
    EXPECT_EQ(std::string(info->pattern), "#?" + extension);
    const std::vector<uint8_t> no_song(16, 'x');
    for (const std::string& name : {"song" + extension, "a.b" + extension})
        EXPECT_EQ(qxhost::test(plugin_, name.c_str(), no_song.data(),
                               static_cast<uint32_t>(no_song.size()), QX_TEST_BY_NAME),
                  1)
            << name;
    // The record stays as it is, however often it is asked for.
    PlayerInfo copy;
    std::memcpy(&copy, info, sizeof copy);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(qxhost::announce(plugin_, 7600 + i), info);
    EXPECT_EQ(plugin_fixture::first_difference(*info, copy), -1);
}

TEST_F(PluginTest, FixedAnswerOperations) {
    std::size_t blocks = qxplatform::live_allocations();
    EXPECT_EQ(qxhost::init(plugin_), 1);
    EXPECT_EQ(qxhost::notify(plugin_), 0);
    qxhost::exit(plugin_);
    EXPECT_EQ(qxplatform::live_allocations(), blocks);
}

} // namespace
