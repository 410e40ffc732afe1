#include "app/local_files.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/signing.h"
#include "edu/store/debug_log.h"
#include "edu/store/paths.h"
#include "support/files.h"

namespace app {

void prepare_local_files() {
    (void)edu::ensure_app_dirs();
    support::set_file_warning_sink(
        [](std::string_view message) { edu::student_debug_log("files.warning", message); });

    const std::vector<std::filesystem::path> folders = {
        edu::student_assignments_dir(),
        edu::student_documents_dir(),
        edu::student_classrooms_dir(),
        edu::live_sessions_dir(),
        edu::app_dir() / "student" / "reference-pdfs",
        core::installation_keys().key_folder(),
    };
    for (const auto& folder : folders) {
        auto removed = support::remove_stale_temporary_files(folder);
        if (!removed) {
            edu::student_debug_log(
                "files.stale_temporary_cleanup_failed",
                fmt::format("folder={} error={}", folder.string(), removed.error()));
        } else if (*removed > 0) {
            edu::student_debug_log("files.stale_temporary_removed",
                                   fmt::format("folder={} count={}", folder.string(), *removed));
        }
    }
}

}  // namespace app
