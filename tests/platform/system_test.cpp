/*
 * Checks that spawn_detached() hands arguments over untouched and reports a program that cannot be
 * found. The child runs on its own, so its effect is awaited in the file system.
 */
#include "platform/system/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

bool wait_for_file(const fs::path& path) {
    // Gives up after 200 rounds of 25 ms, about 5 seconds.
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(SpawnDetached, PassesTheArgumentVerbatimThroughNoShell) {
    const test_support::TempDir dir;
    // Would be split and run by a shell; as one argument it is only a strange file name.
    fs::path target = dir / "a;b $(touch pwned) 'c'";
    auto started = platform::spawn_detached("touch", {target.string()});
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(wait_for_file(target));
    // The target only shows that touch ran; this pause gives a stray shell command time to leave
    // its file.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(SpawnDetached, MissingProgramGivesTheSystemText) {
    auto started = platform::spawn_detached("inkwarden-no-such-program", {"x"});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

}  // namespace
