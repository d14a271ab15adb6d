// A fresh temporary directory per test, removed with everything in it when
// the test ends: shared by the decoder, plug-in, host and player tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testdir {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it when the test ends.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "qx-test-XXXXXX").string();
        made_ = mkdtemp(pattern.data()) != nullptr;
        if (!made_) ADD_FAILURE() << "cannot create a temporary directory";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    bool made() const { return made_; }

  private:
    fs::path path_;
    bool made_ = false;
};

} // namespace testdir
