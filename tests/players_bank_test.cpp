// Where a player's plug-in looks for the waveform bank when its settings name
// none: beside the plug-in file, then the user's data folder, then each of the
// system's, then the prefix it was built for; the first folder there is the
// bank, and when none is there the message lists every place looked at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "module_bank.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One place for each rule, below a temporary folder: `home`, two system data
// folders, the prefix's bank and a build tree's.
struct Places {
    fs::path root;
    std::string user_data() const { return (root / "user-data").string(); }
    std::string home() const { return (root / "home").string(); }
    std::string system(int n) const { return (root / ("system-" + std::to_string(n))).string(); }
    std::string prefix_bank() const { return (root / "prefix/share/kestrune/organya").string(); }
    std::string build_bank() const { return (root / "build/bank").string(); }
};

// The environment a case runs with; nullopt leaves a variable unset.
struct Env {
    std::optional<std::string> data_home, data_dirs, home;
};

void set_or_unset(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

// A file of this test program stands for the plug-in file.
int plugin_symbol;

struct Found {
    std::string bank;    // "" for none
    std::string missing; // the message when none
};

// Looks with the test program's own folder as the build tree's plug-in
// folder when `built_here`, or a folder it is not in (then "beside the
// plug-in" is a folder that does not exist).
Found look(const Places& p, const Env& env, bool built_here) {
    set_or_unset("XDG_DATA_HOME", env.data_home);
    set_or_unset("XDG_DATA_DIRS", env.data_dirs);
    set_or_unset("HOME", env.home);
    std::string self_dir = fs::canonical("/proc/self/exe").parent_path().string();
    std::string elsewhere = (p.root / "not-the-build").string();
    std::string build_bank = p.build_bank();
    std::string prefix_bank = p.prefix_bank();
    kestrune_module_bank_places places = {built_here ? self_dir.c_str() : elsewhere.c_str(),
                                          build_bank.c_str(), "no-bank-beside-the-file",
                                          prefix_bank.c_str()};
    char* missing = nullptr;
    char* bank = kestrune_module_bank(&plugin_symbol, &places, &missing);
    Found found{bank ? bank : "", missing ? missing : ""};
    free(bank);
    free(missing);
    return found;
}

void make_bank(const std::string& folder) {
    fs::create_directories(folder);
}

std::string bank_in(const std::string& data_folder) {
    return data_folder + "/kestrune/organya";
}

class PlayersBank : public ::testing::Test {
  protected:
    void SetUp() override { p.root = fs::canonical(dir.path()); }
    void TearDown() override {
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME"})
            unsetenv(name);
    }
    testdir::TempDir dir;
    Places p;
};

TEST_F(PlayersBank, TheFirstPlaceThatHoldsABankWins) {
    struct Case {
        const char* name;
        bool built_here;
        std::vector<std::string> banks; // folders made
        std::string want;
    };
    Env env{p.user_data(), p.system(1) + ":" + p.system(2), p.home()};
    const std::vector<Case> cases = {
        {"the build tree's beside its plug-in",
         true,
         {p.build_bank(), bank_in(p.user_data()), p.prefix_bank()},
         p.build_bank()},
        {"the user's before the system's and the prefix's",
         false,
         {bank_in(p.user_data()), bank_in(p.system(1)), p.prefix_bank()},
         bank_in(p.user_data())},
        {"the system's in the order given",
         false,
         {bank_in(p.system(2)), bank_in(p.system(1)), p.prefix_bank()},
         bank_in(p.system(1))},
        {"the second system folder",
         false,
         {bank_in(p.system(2)), p.prefix_bank()},
         bank_in(p.system(2))},
        {"the prefix's last", false, {p.prefix_bank()}, p.prefix_bank()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(p.root);
        fs::create_directories(p.root);
        for (const std::string& bank : c.banks)
            make_bank(bank);
        Found found = look(p, env, c.built_here);
        EXPECT_EQ(found.bank, c.want);
        EXPECT_EQ(found.missing, "");
    }
}

TEST_F(PlayersBank, TheUserDataFolderDefaultsToLocalShareInTheHome) {
    make_bank(bank_in(p.home() + "/.local/share"));
    make_bank(p.prefix_bank());
    for (const Env& env : {Env{std::nullopt, p.system(1), p.home()}, Env{"", p.system(1), p.home()},
                           Env{"relative/data", p.system(1), p.home()}}) {
        EXPECT_EQ(look(p, env, false).bank, bank_in(p.home() + "/.local/share"));
    }
}

TEST_F(PlayersBank, NoBankListsEveryPlaceLookedAtOnceInOrder) {
    // A relative and an empty entry are no data folders; a folder named twice is looked at once.
    Env env{p.user_data(), p.system(1) + "::relative:" + p.system(2) + ":" + p.system(1), p.home()};
    Found found = look(p, env, false);
    EXPECT_EQ(found.bank, "");
    std::string beside = (p.root / "not-the-build").string();
    EXPECT_EQ(found.missing,
              "no waveform bank found (the folder of the waveform files NNN.dat); looked in " +
                  fs::canonical("/proc/self/exe").parent_path().string() +
                  "/no-bank-beside-the-file, " + bank_in(p.user_data()) + ", " +
                  bank_in(p.system(1)) + ", " + bank_in(p.system(2)) + ", " + p.prefix_bank());
}

TEST_F(PlayersBank, WithoutXdgDataDirsTheSystemFoldersAreTheStandardOnes) {
    Found found = look(p, Env{p.user_data(), std::nullopt, p.home()}, false);
    if (found.bank.empty()) {
        EXPECT_NE(found.missing.find(", /usr/local/share/kestrune/organya, "
                                     "/usr/share/kestrune/organya, "),
                  std::string::npos)
            << found.missing;
    } else {
        // A bank installed on this machine: it can only be one of those.
        EXPECT_TRUE(found.bank == "/usr/local/share/kestrune/organya" ||
                    found.bank == "/usr/share/kestrune/organya")
            << found.bank;
    }
}

TEST_F(PlayersBank, AFileInABanksPlaceIsNoBank) {
    fs::create_directories(p.user_data() + "/kestrune");
    { std::ofstream(bank_in(p.user_data())) << "not a folder"; }
    make_bank(p.prefix_bank());
    EXPECT_EQ(look(p, Env{p.user_data(), p.system(1), p.home()}, false).bank, p.prefix_bank());
}

} // namespace
