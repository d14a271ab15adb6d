// What the plug-in tells a host without a stream: the song test, the
// descriptor, and the operations with fixed answers.
#include "plugin_fixture.h"

#include <cstring>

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

// The descriptor as the host reads it, byte by byte.
TEST_F(PluginTest, DescriptorHoldsTheListedValues) {
    const PlayerInfo* info = qxhost::announce(plugin_, 7600);
    ASSERT_NE(info, nullptr);
    PlayerInfo expected;
    std::memset(&expected, 0, sizeof expected);
    std::strcpy(expected.name, "Organya");
    std::strcpy(expected.author, "Quillmark Sorben");
    std::strcpy(expected.description, "Organya Player");
    std::strcpy(expected.extension, ".org");
    expected.pattern = info->pattern;
    expected.info_value_1 = 0;
    expected.info_value_2 = 0;
    expected.info_value_3 = 260;
    expected.info_value_4 = 10200;
    expected.info_value_5 = 10100;
    EXPECT_EQ(plugin_fixture::first_difference(*info, expected), -1);
    ASSERT_NE(info->pattern, nullptr);
    EXPECT_STREQ(info->pattern, "#?.org");
#if QX_AMIGA_LAYOUT
    EXPECT_EQ(sizeof(PlayerInfo), 424u);
#endif
}

TEST_F(PluginTest, FixedAnswerOperations) {
    std::size_t blocks = qxplatform::live_allocations();
    EXPECT_EQ(qxhost::init(plugin_), 1);
    EXPECT_EQ(qxhost::notify(plugin_), 0);
    qxhost::exit(plugin_);
    EXPECT_EQ(qxplatform::live_allocations(), blocks);
}

} // namespace
