/*
 * Checks the file helpers on a real temporary folder: reading, folder creation, metadata, clean-up
 * and above all atomic writing. An atomic write passes through create, write, sync_file, rename
 * and sync_folder, and a hook can watch or fail these steps. Tests compare both the target's
 * content and the folder's whole listing, so a leftover temporary file is noticed. The umask, size
 * limit, hook and warning sink outlast a single call, so each is put back after use.
 */
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::write_file;

class Files : public testing::Test {
  protected:
    // A fixed umask makes the expected modes independent of the user's settings. The call returns
    // the previous mask, which TearDown() restores.
    void SetUp() override { old_umask_ = ::umask(022); }
    void TearDown() override { ::umask(old_umask_); }

    static std::string read(const fs::path& path) {
        auto text = support::read_text_file(path);
        // An error becomes text in angle brackets, so a failed read shows its reason in the
        // comparison instead of dereferencing an empty result.
        return text ? *text : "<" + text.error() + ">";
    }

    static mode_t mode_of(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        // st_mode also holds the file type; the mask keeps the permission and special bits,
        // turning 0100600 into 0600.
        return st.st_mode & 07777;
    }

    // Names in the folder, so that a test sees any temporary file left behind.
    std::vector<std::string> entries() const {
        auto names = support::list_dir(dir_);
        return names ? *names : std::vector<std::string>{"<" + names.error() + ">"};
    }

    test_support::TempDir temp_;
    // Initialised from temp_, so it must stay declared after it: members are built in declaration
    // order.
    const fs::path dir_ = temp_.path();
    mode_t old_umask_ = 022;
};

TEST(OsErrorText, IsTheSystemsDescriptionAndNumber) {
    EXPECT_EQ(support::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(support::os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST_F(Files, ReadsTextCheckedAndBytesUnchecked) {
    write_file(dir_ / "text", "grüße\n");
    // The literal is split because a hex escape takes every hex digit that follows: joined, \xdf
    // and e would form a single escape too large for a char.
    write_file(dir_ / "latin1",
               "gr\xfc\xdf"
               "e");
    EXPECT_EQ(support::read_text_file(dir_ / "text"), "grüße\n");
    EXPECT_EQ(support::read_text_file(dir_ / "latin1"),
              std::unexpected(std::string("stream did not contain valid UTF-8")));
    EXPECT_EQ(support::read_file_bytes(dir_ / "latin1"),
              (std::vector<std::uint8_t>{'g', 'r', 0xfc, 0xdf, 'e'}));
    EXPECT_EQ(support::read_text_file(dir_ / "missing"),
              std::unexpected(std::string("No such file or directory (os error 2)")));
    // On Linux a folder can be opened for reading and only the read itself fails, so errors after
    // a successful open must be reported too.
    EXPECT_EQ(support::read_file_bytes(dir_),
              std::unexpected(std::string("Is a directory (os error 21)")));
}

TEST_F(Files, CreatesFoldersWithParentsAndMode) {
    const fs::path deep = dir_ / "a" / "b" / "c";
    ASSERT_TRUE(support::create_dir_all(deep, 0700).has_value());
    // The mode applies to the parents created on the way as well, not just to the last folder.
    EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
    EXPECT_EQ(mode_of(deep), 0700u);
    // an existing folder is fine, also when named with a trailing separator
    EXPECT_TRUE(support::create_dir_all(deep, 0700).has_value());
    EXPECT_TRUE(support::create_dir_all(dir_ / "a" / "b/", 0700).has_value());

    write_file(dir_ / "file", "x");
    // A file in the last place gives "File exists"; a file in the middle of the path gives "Not a
    // directory".
    EXPECT_EQ(support::create_dir_all(dir_ / "file"),
              std::unexpected(std::string("File exists (os error 17)")));
    EXPECT_EQ(support::create_dir_all(dir_ / "file" / "sub"),
              std::unexpected(std::string("Not a directory (os error 20)")));
}

TEST_F(Files, WriteAtomicCreatesAndReplacesLeavingNoTemporaryFile) {
    const fs::path target = dir_ / "doc.json";
    // the mode asked for is narrowed by the umask, as for any new file
    ASSERT_TRUE(support::write_file_atomic(target, "first", 0666).has_value());
    EXPECT_EQ(read(target), "first");
    // 0666 without the 022 bits of the umask is 0644.
    EXPECT_EQ(mode_of(target), 0644u);
    ASSERT_TRUE(support::write_file_atomic(target, "second, longer").has_value());
    EXPECT_EQ(read(target), "second, longer");
    ASSERT_TRUE(support::write_file_atomic(target, "").has_value());
    EXPECT_EQ(read(target), "");
    EXPECT_EQ(entries(), std::vector<std::string>{"doc.json"});
}

TEST_F(Files, WriteAtomicMakesSecretsPrivateFromTheStartAndKeepsThemPrivate) {
    const fs::path key = dir_ / "signing-key.hex";
    ASSERT_TRUE(support::write_file_atomic(key, "secret", 0600).has_value());
    EXPECT_EQ(mode_of(key), 0600u);
    // rewriting with the default mode does not open the file up to others
    ASSERT_TRUE(support::write_file_atomic(key, "secret 2").has_value());
    // The rename puts a new file in the old one's place, so 0600 survives only because the write
    // carries the target's mode over.
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(read(key), "secret 2");
}

TEST_F(Files, WriteAtomicFailureLeavesTheTargetAndCleansUp) {
    // The target is a folder: the rename fails after the bytes were written.
    const fs::path folder = dir_ / "taken";
    ASSERT_TRUE(support::create_dir_all(folder).has_value());
    write_file(folder / "inside", "kept");
    EXPECT_EQ(support::write_file_atomic(folder, "new"),
              std::unexpected(std::string("Is a directory (os error 21)")));
    EXPECT_EQ(read(folder / "inside"), "kept");
    EXPECT_EQ(entries(), std::vector<std::string>{"taken"});

    // The folder is missing.
    EXPECT_EQ(support::write_file_atomic(dir_ / "nowhere" / "file", "x"),
              std::unexpected(std::string("No such file or directory (os error 2)")));
}

TEST_F(Files, WriteAtomicFailingMidWriteKeepsTheOldContent) {
    const fs::path target = dir_ / "doc";
    ASSERT_TRUE(support::write_file_atomic(target, "old").has_value());

    // A file size limit makes write(2) fail part-way (EFBIG), as a full disk would.
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Crossing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, write(2) returns EFBIG instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit drops; the hard limit stays, so an ordinary process may raise it again
    // below. With 16 bytes allowed, the 4096-byte content cannot fit.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = support::write_file_atomic(target, std::string(4096, 'n'));
    // Limit and handler go back before the checks, so that a failed check cannot leave them in
    // force for later tests or cut off the test's own output.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, std::unexpected(std::string("File too large (os error 27)")));
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"doc"});
}

TEST_F(Files, WriteAtomicInPiecesWritesThemInOrderOrNothing) {
    const fs::path target = dir_ / "doc";
    // Pieces large enough that the disk is asked to start on them part-way.
    const std::vector<std::string> pieces = {"head ", std::string(1 << 20, 'a'), "",
                                             std::string(1 << 20, 'b'), " tail"};
    auto written = support::write_file_atomic(target, [&](const support::WritePiece& write) {
        for (const std::string& piece : pieces) {
            // The callback returns 0 or an errno value, and so does write. Passing the first error
            // on is what stops the write; if it were ignored, a file lacking a piece could replace
            // the target.
            if (const int err = write(piece)) return err;
        }
        return 0;
    });
    ASSERT_TRUE(written.has_value()) << written.error();
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;
    EXPECT_EQ(read(target), whole);

    // A piece that cannot be made: the old content stays and nothing is left behind.
    written = support::write_file_atomic(target, [](const support::WritePiece& write) {
        // This piece is written before the callback reports ENOSPC, so there is partial data to
        // throw away. The returned number becomes the error text.
        if (const int err = write("half")) return err;
        return ENOSPC;
    });
    EXPECT_EQ(written, std::unexpected(std::string("No space left on device (os error 28)")));
    EXPECT_EQ(read(target), whole);
    EXPECT_EQ(entries(), std::vector<std::string>{"doc"});
}

// Sets the write fault hook and the warning sink for one test.
class FaultyWrites {
  public:
    explicit FaultyWrites(support::WriteFaultHook hook) {
        support::set_write_fault_hook(std::move(hook));
        // The sink holds this, so the object must stay where it was built while the sink is set.
        // Copying it would leave the sink filling the first object's list.
        support::set_file_warning_sink(
            [this](std::string_view message) { warnings.emplace_back(message); });
    }
    // Runs before warnings is destroyed, so the sink is gone by the time its list is. It also
    // keeps the hook from reaching into the next test.
    ~FaultyWrites() {
        support::set_write_fault_hook(nullptr);
        support::set_file_warning_sink(nullptr);
    }
    std::vector<std::string> warnings;
};

TEST_F(Files, WriteAtomicTakesAnyNameTheFolderTakes) {
    // The temporary name does not grow with the target's: names up to the
    // file system's limit (255 bytes) are written as a plain write would.
    for (const std::size_t length : {200u, 240u, 255u}) {
        const fs::path target = dir_ / std::string(length, 'n');
        auto written = support::write_file_atomic(target, "content");
        ASSERT_TRUE(written.has_value()) << length << ": " << written.error();
        EXPECT_EQ(read(target), "content");
        // Each target is removed again, so the listing at the end can show that neither a target
        // nor a temporary file stayed, the refused 256-byte name included.
        ASSERT_TRUE(support::remove_file(target).has_value());
    }
    EXPECT_EQ(support::write_file_atomic(dir_ / std::string(256, 'n'), "x"),
              std::unexpected(std::string("File name too long (os error 36)")));
    EXPECT_TRUE(entries().empty());
}

TEST_F(Files, WriteAtomicFailingBeforeTheRenameKeepsTheOldFile) {
    const fs::path target = dir_ / "doc";
    ASSERT_TRUE(support::write_file_atomic(target, "old").has_value());
    // sync_folder is left out because it follows the rename, when the new content is already in
    // place; a failure there counts as a warning, not as a failed write.
    for (const auto step : {support::WriteStep::create, support::WriteStep::write,
                            support::WriteStep::sync_file, support::WriteStep::rename}) {
        // The hook receives the target's path, not the temporary file's. Returning 0 lets the step
        // go on, and another value is taken as its errno. The object lives for one round, so each
        // round fails exactly one step.
        FaultyWrites faults([&](support::WriteStep at, const fs::path& path) {
            return at == step && path == target ? ENOSPC : 0;
        });
        EXPECT_EQ(support::write_file_atomic(target, "new"),
                  std::unexpected(std::string("No space left on device (os error 28)")))
            << static_cast<int>(step);
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(entries(), std::vector<std::string>{"doc"});
        // A failure that reaches the caller as an error is not reported to the sink as well.
        EXPECT_TRUE(faults.warnings.empty());
    }
}

TEST_F(Files, WriteAtomicIsDoneOnceTheNewFileIsInPlace) {
    // The folder cannot be flushed after the rename: the new content is what the
    // folder holds, so the write succeeds and the failure goes to the warning sink.
    const fs::path target = dir_ / "doc";
    ASSERT_TRUE(support::write_file_atomic(target, "old").has_value());
    FaultyWrites faults([](support::WriteStep at, const fs::path&) {
        return at == support::WriteStep::sync_folder ? EIO : 0;
    });
    ASSERT_TRUE(support::write_file_atomic(target, "new").has_value());
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(entries(), std::vector<std::string>{"doc"});
    ASSERT_EQ(faults.warnings.size(), 1u);
    // Only the path and the system's text are looked for, which leaves the rest of the message
    // free to change.
    EXPECT_NE(faults.warnings[0].find(target.string()), std::string::npos) << faults.warnings[0];
    EXPECT_NE(faults.warnings[0].find("Input/output error (os error 5)"), std::string::npos)
        << faults.warnings[0];
}

TEST_F(Files, StaleTemporaryFilesAreRemovedAndNothingElse) {
    // What crashed writes leave (this version's name and the earlier one named after
    // the target), and neighbours that only look alike.
    const std::vector<std::string> stale = {
        ".inkwarden.0123456789abcdef.tmp",
        ".a1.iwe.fedcba9876543210.tmp",
        ".signing-key.hex.00000000000000ff.tmp",
    };
    const std::vector<std::string> kept = {
        "a1.iwe",
        "notes.tmp",
        ".0123456789abcdef.tmp",        // no name between the dots
        ".a.0123456789ABCDEF.tmp",      // upper-case digits
        ".a.0123456789abcde.tmp",       // 15 digits
        ".a.0123456789abcdef.tmp.iwe",  // a document whose id looks like one
        "x.a.0123456789abcdef.tmp",     // no leading dot
    };
    for (const auto& name : stale) write_file(dir_ / name, "partial");
    for (const auto& name : kept) write_file(dir_ / name, "mine");
    // The name fits the pattern, but it belongs to a folder, and the clean-up takes only files.
    ASSERT_TRUE(support::create_dir_all(dir_ / ".folder.0123456789abcdef.tmp").has_value());

    EXPECT_EQ(support::remove_stale_temporary_files(dir_), 3u);
    std::vector<std::string> left = kept;
    left.push_back(".folder.0123456789abcdef.tmp");
    // The listing comes back sorted by name, so the expected names must be sorted too.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(entries(), left);
    // A folder that does not exist counts as nothing to remove, not as an error.
    EXPECT_EQ(support::remove_stale_temporary_files(dir_ / "missing"), 0u);
}

TEST_F(Files, TemporaryFileOfARunningWriteIsNotStale) {
    // The clean-up runs while a write sits between its flush and its rename: the
    // write's temporary file stays and the write completes.
    const fs::path target = dir_ / "doc";
    // 99 is a value the clean-up cannot return here, so the check for 0 below also proves that the
    // hook ran.
    std::expected<std::size_t, std::string> removed = 99u;
    std::vector<std::string> during;
    FaultyWrites faults([&](support::WriteStep at, const fs::path&) {
        if (at == support::WriteStep::rename) {
            during = entries();
            // This calls back into the file helpers from inside write_file_atomic(). A
            // non-recursive lock held across the hook and taken by the clean-up too would hang
            // here.
            removed = support::remove_stale_temporary_files(dir_);
        }
        return 0;
    });
    ASSERT_TRUE(support::write_file_atomic(target, "new").has_value());
    EXPECT_EQ(removed, 0u);
    ASSERT_EQ(during.size(), 1u);
    // The name alone would qualify for removal, so the clean-up must also know which temporary
    // files belong to running writes.
    EXPECT_TRUE(support::is_temporary_file_name(during[0])) << during[0];
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(entries(), std::vector<std::string>{"doc"});
}

TEST_F(Files, MetadataCopyPermissionsListAndRemove) {
    const fs::path source = dir_ / "a.txt";
    ASSERT_TRUE(support::write_file_atomic(source, "abc", 0600).has_value());

    const auto meta = support::file_metadata(source);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->kind, support::FileKind::file);
    EXPECT_EQ(meta->size, 3u);
    EXPECT_EQ(meta->mode, 0600u);
    EXPECT_EQ(support::file_metadata(dir_)->kind, support::FileKind::directory);
    EXPECT_EQ(support::file_metadata(dir_ / "none").error(),
              "No such file or directory (os error 2)");
    EXPECT_TRUE(support::path_exists(source));
    EXPECT_FALSE(support::path_exists(dir_ / "none"));

    ASSERT_TRUE(support::copy_file(source, dir_ / "b.txt").has_value());
    EXPECT_EQ(read(dir_ / "b.txt"), "abc");
    // The copy takes the source's mode; a file newly made with 0666 under this umask would have
    // 0644.
    EXPECT_EQ(mode_of(dir_ / "b.txt"), 0600u);
    EXPECT_EQ(support::copy_file(dir_ / "none", dir_ / "c.txt").error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(support::copy_file(dir_, dir_ / "c.txt").error(), "Is a directory (os error 21)");

    ASSERT_TRUE(support::set_permissions(dir_ / "b.txt", 0640).has_value());
    EXPECT_EQ(mode_of(dir_ / "b.txt"), 0640u);

    // Neither failed copy left an empty c.txt behind.
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.txt", "b.txt"}));
    ASSERT_TRUE(support::remove_file(source).has_value());
    // Removing a file that is already gone is an error, so a caller that does not mind must handle
    // it.
    EXPECT_EQ(support::remove_file(source).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(entries(), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(support::list_dir(dir_ / "none").error(), "No such file or directory (os error 2)");
}

}  // namespace
