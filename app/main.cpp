// The student application: the GTK shell around the application core.

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/local_files.h"
#include "app/student_app.h"
#include "edu/store/debug_log.h"
#include "platform/shell/gtk_shell.h"
#include "support/memory.h"
#include "support/time.h"

#ifdef INKWARDEN_HAVE_FRONTEND_ASSETS
#include "frontend/assets.h"
#endif

namespace {

#ifdef INKWARDEN_HAVE_FRONTEND_ASSETS
std::vector<platform::ServedAsset> page_assets() {
    std::vector<platform::ServedAsset> assets;
    for (const frontend::Asset& asset : frontend::embedded_assets())
        assets.push_back(platform::ServedAsset{asset.path, asset.mime, asset.body});
    return assets;
}
#else
// Until the page is built into the program: a page that says so.
std::vector<platform::ServedAsset> page_assets() {
    return {platform::ServedAsset{
        "/index.html", "text/html; charset=utf-8",
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Inkwarden EDU Student</title>"
        "</head><body><p>The page of this build is missing.</p></body></html>"}};
}
#endif

struct ConfigBuild {
    std::vector<platform::ServedAsset> assets;
    bool automation = false;
    std::expected<platform::AppConfig, std::string> result = std::unexpected("not built");
};

void* build_config(void* data) {
    auto* build = static_cast<ConfigBuild*>(data);
    build->result = app::build_app_config(build->assets, build->automation);
    return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack.
std::expected<platform::AppConfig, std::string> build_config_on_large_stack(bool automation) {
    ConfigBuild build{page_assets(), automation};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, build_config, &build);
    pthread_attr_destroy(&attributes);
    if (rc != 0) app::fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    return std::move(build.result);
}

// The debug log's first line reads the machine's time zone, and with it the zone database: that
// is done beside the start of the toolkit instead of after it. Nothing else logs meanwhile.
std::jthread read_time_zone() {
    try {
        return std::jthread([] { (void)support::now_local(); });
    } catch (const std::system_error&) {
        return {};  // the first line reads it
    }
}

bool automation_requested(int argc, char** argv) {
#ifdef INKWARDEN_AUTOMATION
    // WebKitWebDriver starts the program with the address of its inspector server in the
    // environment (and some drivers with this argument).
    if (const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER"); server && *server) return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) return true;
#else
    (void)argc;
    (void)argv;
#endif
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    support::keep_freed_memory_for_reuse();
    app::prepare_local_files();
    std::jthread zone = read_time_zone();
    auto student = std::make_unique<app::StudentApp>();

    auto config = build_config_on_large_stack(automation_requested(argc, argv));
    if (!config) {
        fmt::print(stderr,
                   "the generated application configuration failed during its creation: {}\n",
                   config.error());
        return 101;
    }
    auto shell = platform::GtkShell::create(std::move(*config), student->hooks());
    if (!shell)
        app::fatal(fmt::format("error while building Inkwarden EDU Student: {}", shell.error()));
    student->manage_states(**shell);

    if (zone.joinable()) zone.join();
    edu::student_debug_log("run_event.built", app::release_id());
    (*shell)->run();
    (*shell)->exit_lockdown_mode();
    student.reset();  // its threads end while the shell still exists
    return 0;
}
