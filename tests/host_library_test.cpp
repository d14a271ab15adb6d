// The plug-in file as the system sees it: the resident record found by
// scanning, the creation tags, the library's open/close/expunge counting,
// its interfaces' reference counts, libInit's need of "newlib.library", the
// version string, and the file run as a command.
#include "loader.h"
#include "qxplayer.h"
#include "system.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The same name must stand in the resident record, in the loaded base's ln_Name and in the system
// list that find_library searches.
constexpr const char* LIBRARY_NAME = "QX_Organya.qxplug";

Interface* as_interface(LibraryManagerIFace* manager) {
    return reinterpret_cast<Interface*>(manager);
}

// Counts every image the loader holds, so a test that reads the file by hand must unload it again
// before TearDown looks.
bool file_loaded() {
    return qxhost::loaded_images() != 0;
}

// Each test starts with no live allocations and must end that way, with newlib's open count back
// where SetUp found it. Tests may leave the library loaded, open or already gone: TearDown acts on
// whatever loaded_ still holds.
class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(qxplatform::live_allocations(), 0u);
        newlib_opens_ = qxplatform::newlib_base()->lib_OpenCnt;
    }
    void TearDown() override {
        // The offer outlives a single test, so it is put back first, in case a test stopped while
        // newlib was absent or too old.
        qxplatform::offer_newlib(qxplatform::NewlibOffer::version_53);
        if (loaded_.base) expunge_now();
        EXPECT_EQ(qxplatform::live_allocations(), 0u);
        EXPECT_EQ(qxplatform::newlib_base()->lib_OpenCnt, newlib_opens_);
        EXPECT_FALSE(file_loaded());
    }

    void load() { ASSERT_TRUE(qxhost::load_library(QX_PLUGIN_PATH, loaded_)); }

    // Returns the library base and raises lib_OpenCnt by one; load() alone leaves the count at 0.
    Library* open() { return loaded_.manager->Open(as_interface(loaded_.manager), 1); }
    // Returns 0 while the library stays. The last close after a deferred expunge returns the
    // segment list instead, which the caller must pass to unload().
    BPTR close() { return loaded_.manager->Close(as_interface(loaded_.manager)); }
    BPTR expunge() { return loaded_.manager->LibExpunge(as_interface(loaded_.manager)); }
    BPTR seg_list() const { return reinterpret_cast<BPTR>(loaded_.segment); }

    // Takes back a segment list an expunge handed over: the library is gone.
    void unload(BPTR seg) {
        // The library must have left the system's list before its segment goes, or a lookup would
        // find a base whose code is no longer there.
        EXPECT_EQ(seg, seg_list());
        EXPECT_EQ(qxplatform::find_library(LIBRARY_NAME), nullptr);
        qxhost::unload_segment(seg);
        // An empty record tells TearDown that nothing is left to expunge.
        loaded_ = qxhost::LoadedLibrary{};
    }

    // For a close or expunge that must keep the library: false if it did not,
    // with the handed-back segment unloaded so that the test can stop cleanly.
    bool kept(BPTR seg) {
        if (seg) unload(seg);
        return seg == 0;
    }

    // Expunge hands over the segment list only at open count 0, so outstanding opens are closed
    // first.
    void expunge_now() {
        while (loaded_.base->lib_OpenCnt > 0)
            close();
        unload(expunge());
    }

    qxhost::LoadedLibrary loaded_;
    uint16_t newlib_opens_ = 0;
};

// Works on the file as read, without running its init, so loaded_ stays empty and the image is
// unloaded at the end of the test.
TEST_F(LibraryTest, ResidentRecordFoundByScanning) {
    qxhost::Image image;
    std::string error;
    ASSERT_TRUE(qxhost::read_image(QX_PLUGIN_PATH, image, error)) << error;
    const Resident* res = qxhost::find_resident(image);
    ASSERT_NE(res, nullptr);
    // The record is packed: take each field by value before looking at it.
    uint16_t match_word = res->rt_MatchWord;
    const Resident* match_tag = res->rt_MatchTag;
    const void* end_skip = res->rt_EndSkip;
    uint8_t flags = res->rt_Flags, version = res->rt_Version, type = res->rt_Type;
    int8_t priority = res->rt_Pri;
    const char* name = res->rt_Name;
    const char* id_string = res->rt_IdString;
    const void* init = res->rt_Init;
    EXPECT_EQ(match_word, RTC_MATCHWORD);
    // The record points to itself, which tells a real one from a chance match word met while
    // scanning.
    EXPECT_EQ(match_tag, res);
    EXPECT_EQ(end_skip, reinterpret_cast<const char*>(res) + sizeof(Resident));
    EXPECT_EQ(flags, 0xA0);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(type, NT_LIBRARY);
    EXPECT_EQ(priority, 0);
    EXPECT_STREQ(name, LIBRARY_NAME);
    EXPECT_STREQ(id_string, "QX_Organya.qxplug 1.1 (27.4.2011)\r\n");

    // rt_Init leads to a tag list here, not to a function; the checks below also fix the order of
    // its tags.
    auto* tags = static_cast<const TagItem*>(init);
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags[0].ti_Tag, CLT_DataSize);
#if QX_AMIGA_LAYOUT
    EXPECT_EQ(tags[0].ti_Data, 40u);
#else
    // Rounds the record up to the alignment of BPTR, then adds one BPTR. With a 34-byte record and
    // a 4-byte BPTR: (34 + 3) / 4 * 4 = 36, plus 4 makes 40.
    constexpr std::size_t align = alignof(BPTR); // seg_list follows the Library record
    EXPECT_EQ(tags[0].ti_Data, (sizeof(Library) + align - 1) / align * align + sizeof(BPTR));
#endif
    EXPECT_EQ(tags[1].ti_Tag, CLT_InitFunc);
    EXPECT_NE(tags[1].ti_Data, 0u);
    EXPECT_EQ(tags[2].ti_Tag, CLT_Interfaces);
    EXPECT_EQ(tags[3].ti_Tag, TAG_DONE);
    EXPECT_EQ(tags[3].ti_Data, 0u);

    // Two interfaces, each with name, vector table and version 1.
    auto* interfaces = reinterpret_cast<const TagItem* const*>(tags[2].ti_Data);
    // Slots count from 0. "__library" has 8 entries of which 2, 3 and 7 are null, so its end
    // marker is expected at index 8.
    const struct {
        const char* name;
        std::size_t entries; // before the end marker
        std::vector<std::size_t> empty_slots;
    } expected[] = {{"__library", 8, {2, 3, 7}}, {"main", 13, {2, 3}}};
    for (std::size_t i = 0; i < 2; ++i) {
        const TagItem* it = interfaces[i];
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it[0].ti_Tag, MIT_Name);
        EXPECT_STREQ(reinterpret_cast<const char*>(it[0].ti_Data), expected[i].name);
        EXPECT_EQ(it[1].ti_Tag, MIT_VectorTable);
        EXPECT_EQ(it[2].ti_Tag, MIT_Version);
        EXPECT_EQ(it[2].ti_Data, 1u);
        EXPECT_EQ(it[3].ti_Tag, TAG_DONE);
        auto* vectors = reinterpret_cast<const InterfaceSlot*>(it[1].ti_Data);
        for (std::size_t slot = 0; slot < expected[i].entries; ++slot) {
            bool empty = std::find(expected[i].empty_slots.begin(), expected[i].empty_slots.end(),
                                   slot) != expected[i].empty_slots.end();
            EXPECT_EQ(vectors[slot] == nullptr, empty) << expected[i].name << " slot " << slot;
        }
        // Null slots occur inside the tables, so null cannot end them; a marker value of its own
        // does.
        EXPECT_EQ(vectors[expected[i].entries], QX_VECTOR_END) << expected[i].name;
    }
    EXPECT_EQ(interfaces[2], nullptr);
    EXPECT_TRUE(qxhost::check_resident(image, res, error)) << error;
    // res, the tags and the vector tables all point into the image, so it goes only after the last
    // check.
    qxhost::unload_image(image);
}

TEST_F(LibraryTest, InitFillsTheLibraryBase) {
    load();
    Library* base = loaded_.base;
    EXPECT_EQ(base->lib_Node.ln_Type, NT_LIBRARY);
    EXPECT_EQ(base->lib_Node.ln_Pri, 0);
    EXPECT_STREQ(base->lib_Node.ln_Name, LIBRARY_NAME);
    EXPECT_EQ(base->lib_Flags, LIBF_SUMUSED | LIBF_CHANGED);
    EXPECT_EQ(base->lib_Version, 1);
    EXPECT_EQ(base->lib_Revision, 1);
    EXPECT_STREQ(base->lib_IdString, "QX_Organya.qxplug 1.1 (27.4.2011)\r\n");
    EXPECT_EQ(base->lib_OpenCnt, 0);
    EXPECT_EQ(qxplatform::find_library(LIBRARY_NAME), base);
    // Init holds one open of newlib for as long as the library is loaded; the expunge has to give
    // it back.
    EXPECT_EQ(qxplatform::newlib_base()->lib_OpenCnt, newlib_opens_ + 1);
}

TEST_F(LibraryTest, CloseToZeroAfterDeferredExpungeExpunges) {
    load();
    EXPECT_EQ(open(), loaded_.base);
    EXPECT_EQ(open(), loaded_.base);
    ASSERT_TRUE(kept(close()));
    EXPECT_EQ(loaded_.base->lib_OpenCnt, 1);
    // One opener is left, so the expunge only sets LIBF_DELEXP and the library can still be found.
    ASSERT_TRUE(kept(expunge()));
    EXPECT_TRUE(loaded_.base->lib_Flags & LIBF_DELEXP);
    EXPECT_EQ(qxplatform::find_library(LIBRARY_NAME), loaded_.base);
    // The count falls from 1 to 0 with the flag set, so this close does the expunge and returns
    // the segment list.
    unload(close());
    EXPECT_EQ(qxplatform::newlib_base()->lib_OpenCnt, newlib_opens_);
}

TEST_F(LibraryTest, LaterOpenClearsDeferredExpunge) {
    load();
    EXPECT_EQ(open(), loaded_.base);
    ASSERT_TRUE(kept(expunge()));
    // The count goes from 1 to 2 and the pending expunge is cancelled, so the two closes below
    // reach 0 without removing the library.
    open();
    EXPECT_FALSE(loaded_.base->lib_Flags & LIBF_DELEXP);
    ASSERT_TRUE(kept(close()));
    ASSERT_TRUE(kept(close()));
    EXPECT_EQ(loaded_.base->lib_OpenCnt, 0);
    EXPECT_EQ(qxplatform::find_library(LIBRARY_NAME), loaded_.base);
}

TEST_F(LibraryTest, ExpungeAtCountZeroReturnsSegmentList) {
    load();
    unload(expunge());
}

TEST_F(LibraryTest, ObtainAndReleaseCountReferences) {
    load();
    ExecIFace* exec = qxplatform::exec_interface();
    auto* main = reinterpret_cast<QXPlayerIFace*>(
        exec->GetInterface(exec, loaded_.base, "main", 1, nullptr));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Data.LibBase, loaded_.base);
    auto* self = reinterpret_cast<Interface*>(main);
    // Taken after GetInterface, so it already includes that reference; this is why DropInterface
    // ends at start - 1.
    uint32_t start = main->Data.RefCount;
    EXPECT_EQ(main->Obtain(self), start + 1);
    EXPECT_EQ(main->Obtain(self), start + 2);
    EXPECT_EQ(main->Release(self), start + 1);
    EXPECT_EQ(main->Release(self), start);
    exec->DropInterface(exec, self);
    EXPECT_EQ(main->Data.RefCount, start - 1);

    auto* manager = as_interface(loaded_.manager);
    uint32_t manager_start = loaded_.manager->Data.RefCount;
    EXPECT_EQ(loaded_.manager->Obtain(manager), manager_start + 1);
    EXPECT_EQ(loaded_.manager->Release(manager), manager_start);
}

TEST_F(LibraryTest, InitFailsWithoutNewlib52) {
    for (auto offer : {qxplatform::NewlibOffer::absent, qxplatform::NewlibOffer::version_51}) {
        qxplatform::offer_newlib(offer);
        // A local record keeps loaded_ empty, so TearDown does not try to expunge a library that
        // never came up.
        qxhost::LoadedLibrary failed;
        EXPECT_FALSE(qxhost::load_library(QX_PLUGIN_PATH, failed));
        EXPECT_EQ(failed.base, nullptr);
        EXPECT_EQ(qxplatform::find_library(LIBRARY_NAME), nullptr);
        EXPECT_EQ(qxplatform::live_allocations(), 0u);
        EXPECT_FALSE(file_loaded());
    }
    qxplatform::offer_newlib(qxplatform::NewlibOffer::version_53);
    EXPECT_EQ(qxplatform::newlib_base()->lib_OpenCnt, newlib_opens_);
}

TEST(LibraryFile, CarriesTheVersionString) {
    std::ifstream file(QX_PLUGIN_PATH, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The length is passed explicitly because the text starts with a zero byte, where a plain C
    // string would end. 39 visible characters and the two zeros make 41.
    const char version[] = "\0$VER: QX_Organya.qxplug 1.1 (27.4.2011)";
    std::string stored(version, sizeof version); // both zero bytes: 41 in all
    ASSERT_EQ(stored.size(), 41u);
    EXPECT_NE(bytes.find(stored), std::string::npos);
}

TEST(LibraryFile, RunAsCommandReturns20AndSaysNothing) {
    // Standard error is joined to standard output, so the empty-output check covers both.
    std::string command = std::string(QX_RUN_PREFIX " '") + QX_PLUGIN_PATH + "' 2>&1";
    std::FILE* run = popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string output;
    char chunk[256];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, run))
        output.append(chunk, n);
    int status = pclose(run);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 20);
    EXPECT_EQ(output, "");
}

} // namespace
