#pragma once

// A fresh application directory for one test: a temporary folder that
// INKWARDEN_EDU_APP_DIR points at while the test runs, removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace edu_store_test {

class TempAppDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "edu-store-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        setenv("INKWARDEN_EDU_APP_DIR", root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("INKWARDEN_EDU_APP_DIR");
        std::error_code ignored;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(root, ignored);
    }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in{path, std::ios::binary};
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write_file(const std::filesystem::path& path, std::string_view text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out{path, std::ios::binary | std::ios::trunc};
        out << text;
    }

    std::filesystem::path root;
};

}  // namespace edu_store_test
