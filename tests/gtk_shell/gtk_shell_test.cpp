// The GTK shell on a real X server (run_under_xvfb.sh gives each run one of its own): its
// dialogs, its bridge to the page, its windows and its exit. Keys reach the dialogs the way a
// student's do, as key presses through the X server (XTEST).

#include "platform/shell/gtk_shell.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/exporting.h"
#include "app/flags.h"
#include "tests/common/temp_dir.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A client connection of the test's own to the X server: finds windows by title and types
// into them through XTEST.
class XClient {
  public:
    XClient() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("cannot open the X display");
    }
    ~XClient() { XCloseDisplay(display_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    Display* display() const { return display_; }

    // The mapped top-level window with this title, waiting up to `limit` for it.
    std::optional<::Window> wait_for_window(const std::string& title,
                                            std::chrono::milliseconds limit = 15s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if (auto found = find_window(title)) return found;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    std::optional<::Window> find_window(const std::string& title) {
        ::Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<::Window> found;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) && name) {
                if (title == name) found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }

    // Gives the window the keyboard focus (there is no window manager to do it) and presses
    // and releases the key.
    void press(::Window window, KeySym key) {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(200ms);
        KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

  private:
    Display* display_;
};

constexpr std::string_view plain_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title></head>"
    "<body><p>test page</p></body></html>";

platform::AppConfig test_config(std::vector<platform::ServedAsset> assets = {}) {
    platform::AppConfig config;
    config.product_name = "Shell Test";
    config.identifier = "org.example.shelltest";
    config.version = "1.0.0";
    config.content_security_policy = "default-src 'self'";
    if (assets.empty()) assets.push_back({"/index.html", "text/html", plain_page});
    config.assets = std::move(assets);
    platform::WindowConfig main;
    main.label = "main";
    main.title = "Shell Test";
    main.page = "/index.html";
    main.width = 640;
    main.height = 480;
    config.windows.push_back(main);
    return config;
}

// One run of the shell's event loop on this thread. `drive` runs on a thread of its own once
// the loop is ready; the loop is asked to end when it returns (unless it ended it itself).
struct ShellRun {
    platform::AppHooks hooks;
    std::vector<platform::RunEventKind> run_events;  // main thread
    // Kept after the loop ends, for work the test still waits for.
    std::unique_ptr<platform::GtkShell> shell;

    void run(platform::AppConfig config, const std::function<void(platform::GtkShell&)>& drive) {
        std::jthread driver;
        platform::AppHooks all = hooks;
        platform::GtkShell* shell_ptr = nullptr;
        all.on_run_event = [&](platform::Shell& shell, const platform::RunEvent& event) {
            run_events.push_back(event.kind);
            if (hooks.on_run_event) hooks.on_run_event(shell, event);
            if (event.kind == platform::RunEventKind::ready)
                driver = std::jthread([&, shell_ptr] {
                    drive(*shell_ptr);
                    shell_ptr->request_exit(0);
                });
        };
        auto created = platform::GtkShell::create(std::move(config), all);
        ASSERT_TRUE(created) << created.error();
        shell = std::move(*created);
        shell_ptr = shell.get();
        shell->run();
        if (driver.joinable()) driver.join();
    }
};

// --- Dialogs ---

class GtkDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        downloads = app::user_downloads_dir();
        ASSERT_TRUE(downloads);
        fs::create_directories(*downloads);
        fs::remove(*downloads / "Essay- Draft 1-2.docx");
    }

    static app::ExportDocumentRequest request() {
        return {.filename = "Essay: Draft 1/2.docx",
                .mime_type = "application/octet-stream",
                .data_base64 = "aGVs\nbG8="};
    }

    std::optional<fs::path> downloads;
    XClient x;
};

// The student takes their time: the command waits for the answer however long the dialog is
// open, the dialog flag stays set all that while, and the chosen file is written.
TEST_F(GtkDialogTest, SaveDialogWaitsForTheStudentAndWritesTheChosenFile) {
    ShellRun run;
    run.run(test_config(), [&](platform::GtkShell& shell) {
        auto exported = std::async(std::launch::async,
                                   [&] { return app::export_document_blocking(shell, request()); });
        auto dialog = x.wait_for_window("Export document");
        ASSERT_TRUE(dialog) << "no save dialog appeared";
        EXPECT_EQ(exported.wait_for(3s), std::future_status::timeout)
            << "the export answered while its dialog was still open";
        EXPECT_TRUE(app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE.load());
        x.press(*dialog, XK_Return);
        ASSERT_EQ(exported.wait_for(15s), std::future_status::ready);
        auto result = exported.get();
        ASSERT_TRUE(result) << result.error();
        const fs::path expected = *downloads / "Essay- Draft 1-2.docx";
        EXPECT_EQ(result->path, std::optional<std::string>(expected.string()));
        EXPECT_FALSE(result->cancelled);
        EXPECT_EQ(read_file(expected), "hello");
        EXPECT_FALSE(app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE.load());
    });
}

TEST_F(GtkDialogTest, EscapeCancelsTheExportAndWritesNothing) {
    ShellRun run;
    run.run(test_config(), [&](platform::GtkShell& shell) {
        auto exported = std::async(std::launch::async,
                                   [&] { return app::export_document_blocking(shell, request()); });
        auto dialog = x.wait_for_window("Export document");
        ASSERT_TRUE(dialog);
        std::this_thread::sleep_for(2500ms);
        x.press(*dialog, XK_Escape);
        ASSERT_EQ(exported.wait_for(15s), std::future_status::ready);
        auto result = exported.get();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->path, std::nullopt);
        EXPECT_TRUE(result->cancelled);
        EXPECT_FALSE(fs::exists(*downloads / "Essay- Draft 1-2.docx"));
        EXPECT_FALSE(app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE.load());
    });
}

TEST_F(GtkDialogTest, MessageDialogWaitsForTheStudent) {
    ShellRun run;
    run.run(test_config(), [&](platform::GtkShell& shell) {
        auto shown = std::async(std::launch::async,
                                [&] { shell.show_message_dialog("Notice", "Read this first."); });
        auto dialog = x.wait_for_window("Notice");
        ASSERT_TRUE(dialog) << "no message dialog appeared";
        EXPECT_EQ(shown.wait_for(3s), std::future_status::timeout);
        x.press(*dialog, XK_Return);
        EXPECT_EQ(shown.wait_for(15s), std::future_status::ready);
    });
}

// An exit while a dialog is open (a signal, the end of the session) closes it unanswered, so
// the waiting command ends and the application is not held open.
TEST_F(GtkDialogTest, ExitClosesAnOpenDialogAsCancelled) {
    ShellRun run;  // outlives the export, which uses its shell
    std::future<std::expected<app::ExportDocumentResult, std::string>> exported;
    run.run(test_config(), [&](platform::GtkShell& shell) {
        exported = std::async(std::launch::async,
                              [&] { return app::export_document_blocking(shell, request()); });
        ASSERT_TRUE(x.wait_for_window("Export document"));
    });
    ASSERT_EQ(exported.wait_for(15s), std::future_status::ready);
    auto result = exported.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->cancelled);
    EXPECT_FALSE(app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE.load());
}

}  // namespace

// --- The bridge between page and core ---

// The page's side of a round of answers and events it cannot trust: it reports what it got
// through one last command. Every wait is bounded, so a promise that never settles shows as
// "unsettled" rather than as a hung test.
constexpr std::string_view bridge_probe = R"JS(
const within = (promise) => Promise.race([
  promise.then((value) => ({value}), (error) => ({error})),
  new Promise((resolve) => setTimeout(() => resolve('unsettled'), 3000)),
]);
(async () => {
  const report = {};
  const proto = await within(window.nativeBridge.invoke('answer_proto', {}));
  report.protoKept = proto.value !== undefined &&
      Object.getPrototypeOf(proto.value) === Object.prototype &&
      Object.prototype.hasOwnProperty.call(proto.value, '__proto__') &&
      proto.value.polluted === undefined && ({}).polluted === undefined;
  report.rejected = await within(window.nativeBridge.invoke('reject_bad_utf8', {}));
  report.resolved = await within(window.nativeBridge.invoke('answer_bad_utf8', {}));
  report.script = await within(window.nativeBridge.invoke('answer_script', {}));
  const events = [];
  window.nativeBridge.listen('probe', (payload) => events.push(payload));
  await within(window.nativeBridge.invoke('emit_events', {}));
  for (let i = 0; i < 100 && events.length < 2; i++) await new Promise((r) => setTimeout(r, 30));
  report.events = events.map((payload) => ({
    ownProto: Object.prototype.hasOwnProperty.call(payload, '__proto__'),
    prototypeKept: Object.getPrototypeOf(payload) === Object.prototype,
    text: payload.text,
  }));
  await window.nativeBridge.invoke('report', {report});
})();
)JS";

constexpr std::string_view bridge_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title>"
    "<script src=\"/probe.js\"></script></head><body></body></html>";

// Only a render node counts as a GPU: a card node alone (a display without render support), an
// empty folder or none at all leave GL to the software rasterizer.
TEST(GtkRendering, AGpuIsARenderNode) {
    struct Case {
        std::vector<std::string> nodes;
        bool make_folder;
        bool gpu;
    };
    const std::vector<Case> cases = {
        {{"card0", "renderD128"}, true, true},
        {{"renderD129"}, true, true},
        {{"card0"}, true, false},
        {{}, true, false},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        test_support::TempDir home;
        const fs::path dri = home / "dri";
        if (c.make_folder) fs::create_directory(dri);
        for (const auto& node : c.nodes) test_support::write_file(dri / node, "");
        EXPECT_EQ(platform::has_gpu_render_node(dri), c.gpu) << ::testing::PrintToString(c.nodes);
    }
}

TEST(GtkBridge, AnswersAndEventsArriveAsDataThePageParses) {
    std::mutex mutex;
    std::condition_variable reported;
    std::optional<std::string> report;
    ShellRun run;
    run.hooks.on_command = [&](platform::Shell& shell, platform::CommandCall& call) {
        if (call.name == "answer_proto") {
            call.responder.resolve(R"({"__proto__":{"polluted":true},"plain":1})");
        } else if (call.name == "reject_bad_utf8") {
            call.responder.reject("bad \xff\xfe text \xe2\x80\xa8 \"quoted\" \xf0\x9f\x98\x80");
        } else if (call.name == "answer_bad_utf8") {
            call.responder.resolve("\"caf\xc3 \xed\xa0\x80\"");
        } else if (call.name == "answer_script") {
            // Text that would end a script if it were pasted into one.
            call.responder.resolve(R"("</script>\u2028'); window.__ran = true; ('")");
        } else if (call.name == "emit_events") {
            (void)shell.emit_event("probe", R"({"__proto__":{"polluted":true},"text":"a"})");
            (void)shell.emit_event("probe", "{\"text\":\"b\xff\"}");
            call.responder.resolve("null");
        } else if (call.name == "report") {
            std::lock_guard lock(mutex);
            report = call.args;
            call.responder.resolve("null");
            reported.notify_all();
        } else {
            return false;
        }
        return true;
    };
    run.run(test_config({{"/index.html", "text/html", bridge_page},
                         {"/probe.js", "text/javascript", bridge_probe}}),
            [&](platform::GtkShell&) {
                std::unique_lock lock(mutex);
                reported.wait_for(lock, 30s, [&] { return report.has_value(); });
            });
    ASSERT_TRUE(report) << "the page reported nothing";
    EXPECT_EQ(*report,
              "{\"report\":{\"protoKept\":true,"
              "\"rejected\":{\"error\":\"bad \xef\xbf\xbd\xef\xbf\xbd text \xe2\x80\xa8 "
              "\\\"quoted\\\" \xf0\x9f\x98\x80\"},"
              "\"resolved\":{\"value\":\"caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"},"
              "\"script\":{\"value\":\"</script>\xe2\x80\xa8'); window.__ran = true; ('\"},"
              "\"events\":[{\"ownProto\":true,\"prototypeKept\":true,\"text\":\"a\"},"
              "{\"ownProto\":false,\"prototypeKept\":true,\"text\":\"b\xef\xbf\xbd\"}]}}");
}

// --- Windows and the application's identity ---

std::string source_file(const char* relative) {
    return read_file(fs::path(INKWARDEN_SOURCE_DIR) / relative);
}

TEST(GtkWindow, CarriesTheIdentifierAndTheLogoAsItsIcon) {
    const std::string logo = source_file("frontend/icon.png");
    ASSERT_FALSE(logo.empty());
    platform::AppConfig config = test_config();
    config.assets.push_back({"/icon.png", "image/png", logo});
    config.icon = "/icon.png";
    XClient x;
    ShellRun run;
    run.run(std::move(config), [&](platform::GtkShell&) {
        auto window = x.wait_for_window("Shell Test");
        ASSERT_TRUE(window);
        XClassHint hint{};
        ASSERT_TRUE(XGetClassHint(x.display(), *window, &hint));
        EXPECT_STREQ(hint.res_name, "org.example.shelltest");
        EXPECT_STREQ(hint.res_class, "org.example.shelltest");
        XFree(hint.res_name);
        XFree(hint.res_class);

        Atom icon = XInternAtom(x.display(), "_NET_WM_ICON", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        ASSERT_EQ(XGetWindowProperty(x.display(), *window, icon, 0, 2, False, XA_CARDINAL, &type,
                                     &format, &items, &left, &data),
                  Success);
        ASSERT_EQ(items, 2u) << "the window has no icon";
        // The first image of the icon property: width and height, then the pixels.
        const auto* size = reinterpret_cast<const unsigned long*>(data);
        EXPECT_GT(size[0], 0u);
        EXPECT_EQ(size[0], size[1]);
        XFree(data);
    });
}

// A logo that is missing or cannot be decoded stops the start, and the error names it.
TEST(GtkWindow, AnIconThatCannotBeReadStopsTheStart) {
    struct Case {
        std::optional<std::string> body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "no icon asset /icon.png"},
        {"not an image", "the icon /icon.png cannot be read"},
    };
    for (const auto& c : cases) {
        platform::AppConfig config = test_config();
        if (c.body) config.assets.push_back({"/icon.png", "image/png", *c.body});
        config.icon = "/icon.png";
        auto shell = platform::GtkShell::create(std::move(config), {});
        ASSERT_FALSE(shell) << c.error;
        EXPECT_TRUE(shell.error().starts_with(c.error)) << shell.error();
    }
}

// --- Exit ---

// The signals a terminal, the system or the end of the desktop session send run the same way
// out as a request to exit: the exit-requested run event, then the exit run event.
TEST(GtkExit, SignalsRunTheExitSequence) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::atomic<bool> asked{false};
        ShellRun run;
        run.hooks.on_run_event = [&](platform::Shell&, const platform::RunEvent& event) {
            if (event.kind == platform::RunEventKind::exit_requested) asked = true;
        };
        run.run(test_config(), [&](platform::GtkShell&) {
            std::raise(signal);
            for (int i = 0; i < 200 && !asked; ++i) std::this_thread::sleep_for(20ms);
            EXPECT_TRUE(asked) << "the signal did not ask the application to exit";
        });
        using Kind = platform::RunEventKind;
        EXPECT_EQ(run.run_events,
                  (std::vector<Kind>{Kind::ready, Kind::exit_requested, Kind::exit}));
    }
}

// --- Child views ---

// Bounds from the page are doubles of any size; the view is placed all the same, within what
// a window can hold.
TEST(GtkChildView, OutOfRangeBoundsArePlacedClamped) {
    ShellRun run;
    run.run(test_config(), [&](platform::GtkShell& shell) {
        std::promise<std::expected<void, std::string>> created;
        ASSERT_TRUE(shell.post_to_main_thread([&] {
            created.set_value(shell.create_child_view(platform::ChildViewConfig{
                .label = "child",
                .window = "main",
                .url = "about:blank",
                .bounds = {.x = 1e20, .y = -1e20, .width = 1e300, .height = 5e9},
                .handlers = {},
                .commands = {},
            }));
        }));
        auto result = created.get_future().get();
        ASSERT_TRUE(result) << result.error();
        std::promise<void> moved;
        ASSERT_TRUE(shell.post_to_main_thread([&] {
            (void)shell.set_view_bounds("child", {.x = -3e9, .y = 12.5, .width = -7, .height = 40});
            moved.set_value();
        }));
        moved.get_future().wait();
        std::this_thread::sleep_for(500ms);  // the overlay places the view meanwhile
    });
}

// An X server of this process's own, for a test that takes it away.
struct PrivateXServer {
    pid_t pid = -1;
    std::string display;

    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The number, then a line break, perhaps in separate writes.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not report a display");
        display = ":" + number;
    }
};

// Runs the shell on a private X server and takes the server away once the loop is ready.
void run_until_the_display_is_lost() {
    PrivateXServer server;
    setenv("DISPLAY", server.display.c_str(), 1);
    ShellRun run;
    run.hooks.on_run_event = [](platform::Shell&, const platform::RunEvent& event) {
        if (event.kind == platform::RunEventKind::exit_requested)
            std::fputs("EXIT-REQUESTED\n", stderr);
        if (event.kind == platform::RunEventKind::exit) std::fputs("EXIT-DONE\n", stderr);
    };
    run.run(test_config(), [&](platform::GtkShell&) {
        kill(server.pid, SIGKILL);
        std::this_thread::sleep_for(10s);
    });
}

// The end of the desktop session takes the X server away under the application: the exit
// sequence still runs before the process ends.
TEST(GtkExitDeathTest, LosingTheDisplayRunsTheExitSequence) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_until_the_display_is_lost(), ::testing::ExitedWithCode(1),
                "EXIT-REQUESTED.*EXIT-DONE");
}
