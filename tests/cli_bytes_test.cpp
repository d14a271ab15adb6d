// The bytes qxhost writes for a table of option sets on the shipped songs,
// recorded as SHA-256 digests of raw little-endian PCM: any change in how
// the options are played shows here. After an intended change, the failing
// case prints the digest to record.
#include "cli_fixture.h"
#include "sha256.h"

#include <bit>

namespace {

using namespace cli_fixture;

// One run of the program: `song` is a file name within QX_SONGS_DIR, `args` go between that path
// and the output options, and `digest` is compared as text, so it must be written just as
// hex_digest writes it.
struct Case {
    const char* song;
    std::vector<std::string> args;
    const char* digest;
};

// The rows with no options record each song's default output. An option and its value are separate
// words, as the program receives them.
const Case CASES[] = {
    {"demo.org", {}, "f4dced2ccddb7510927775089dfcb43c947cc76fb5085aded35ad36aaec9398c"},
    {"demo.org",
     {"--loops", "2"},
     "68d89b1ab3bf866195dbd42e3c61e323de412739f99d74574f446b12c32da177"},
    {"demo.org",
     {"--loops", "3", "--fade", "2.5"},
     "9ca1f9c9702cf17f8db43def5f5fe22b065f8f24d1b287549e8869d84c6beb52"},
    {"demo.org",
     {"--fade", "3"},
     "d3828585ced3a33f27a3123fc9dfcb1b246b61e97111ce97d168da373f403461"},
    {"demo.org",
     {"--mute", "0,3"},
     "e6ea2e1adda9b2484f9ffb3849adca9a99cf85b540c3e79173b666b0badabbd8"},
    {"demo.org",
     {"--solo", "8-15"},
     "1c014efbc507d6fdf4020897bc3d4eb08066939b645c0c139c438dd0174b8193"},
    {"demo.org",
     {"--start", "12.345"},
     "0478bf3b1d47d0bd7015eeb7ec2be5e26b4fa781b2f3979b1f2c4bb189e08f3d"},
    {"demo.org",
     {"--start", "7"},
     "a78d23145e53ca6c2fe1b4e5152b16238893303d59d7fa83fe8523e03ef4e77a"},
    {"demo.org",
     {"--start", "70.5", "--loops", "2"},
     "721c40d408e76a70e5646970588e424097dc1dcaadadd591aef8a9871951f4b6"},
    {"demo.org",
     {"--loops", "2", "--start", "95.123", "--fade", "1"},
     "d8ff332f84ac17d0ff7ae83cdae4ddcaac8de11f2a8b631b9b9f6b25c56c9827"},
    {"demo.org",
     {"--loops", "0", "--max-seconds", "130", "--fade", "4"},
     "c666e73ddea649de452197ead9a1963f73c7ca458739b7e2a046b81f56c0b697"},
    {"demo.org",
     {"--max-seconds", "5", "--fade", "2"},
     "80bdc6d6f326539014b99254c68a7fe915e3d8bd870c7a200f215e4e6bda759d"},
    {"demo.org",
     {"--loops", "0", "--max-seconds", "3", "--start", "200.25"},
     "b97a4fddeb64bd591dcd5d84abebfd15957c21fabd911f50992ace26189b7897"},
    {"fanfare.org", {}, "8841244c94f6b83144e4e495396f1bdff0a9cc7468571cbbe55c9cd8537a261e"},
    {"fanfare.org",
     {"--loops", "4", "--fade", "0.75", "--mute", "1"},
     "49921b6eeb9cfb627b03cec40ecd375cb7fe13d7c83b4ecd78a485af8d180ef4"},
    {"fanfare.org",
     {"--start", "0.001", "--solo", "0-7"},
     "f417f862299917d8585e332d8da53755e4a81be566abba361af27588b7f6b4f0"},
};

class BytesTest : public TempDirTest {};

// Plays each row in a run of its own and compares the digest of everything it wrote to standard
// output.
TEST_F(BytesTest, EachOptionSetGivesTheRecordedPcm) {
    // On a big-endian machine the same samples would have their bytes swapped, and no digest would
    // match.
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "digests of little-endian PCM";
    for (const Case& c : CASES) {
        std::vector<std::string> args{std::string(QX_SONGS_DIR) + "/" + c.song};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // With "-o -" the PCM arrives in run.out, so any other text on standard output would
        // change the digest. The first row becomes: demo.org's path, -q, -o, -.
        args.insert(args.end(), {"-q", "-o", "-"});
        // All rows share one test, so the trace tells which command line a failure belongs to.
        SCOPED_TRACE(::testing::PrintToString(args));
        Finished run = run_qxhost(args, root_);
        // A failed run ends the whole test here, whereas a digest that differs lets the loop go
        // on, so one run shows every changed row.
        ASSERT_EQ(run.status, 0) << run.err;
        // The message counts four bytes to a sample, a 16-bit left and right pair: 176,400 bytes
        // show as 44,100 samples. A length that changed along with the digest points to timing
        // rather than sound alone.
        EXPECT_EQ(sha256::hex_digest(std::vector<uint8_t>(run.out.begin(), run.out.end())),
                  c.digest)
            << run.out.size() / 4 << " samples";
    }
}

} // namespace
