#pragma once
// The shell on GTK 3 and WebKitGTK. Each configured window holds its main web view, which is
// given the command bridge (window.nativeBridge) and the page from the asset table, served from
// memory under inkwarden://app/ with the content security policy in every response.
//
// The bridge the page sees:
//   window.nativeBridge.invoke(command, args)  -> Promise of the answer's JSON value; rejects
//                                                 with the error text
//   window.nativeBridge.listen(event, handler) -> unlisten function; handler(payload)

#include <filesystem>
#include <memory>

#include "platform/shell/shell.h"

namespace platform {

class GtkShell final : public Shell {
  public:
    // Opens the display and prepares the web context; no window exists yet.
    static std::expected<std::unique_ptr<GtkShell>, std::string> create(AppConfig config,
                                                                        AppHooks hooks);
    ~GtkShell() override;

    // Runs the event loop on this (the main) thread: when it is ready the configured windows
    // are created, the setup hook runs and the ready run event follows. Returns when the loop
    // ends, after the exit run event.
    void run();

    bool on_main_thread() const override;
    std::expected<void, std::string> post_to_main_thread(std::function<void()> task) override;
    bool find_window(std::string_view label) const override;
    std::expected<void, std::string> show_window(std::string_view label) override;
    std::expected<void, std::string> hide_window(std::string_view label) override;
    std::expected<void, std::string> focus_window(std::string_view label) override;
    std::expected<void, std::string> set_window_fullscreen(std::string_view label,
                                                           bool on) override;
    std::expected<bool, std::string> query_window_fullscreen(std::string_view label) override;
    std::expected<void, std::string> set_window_always_on_top(std::string_view label,
                                                              bool on) override;
    std::expected<void, std::string> set_window_content_protected(std::string_view label,
                                                                  bool on) override;
    std::expected<void, std::string> set_window_title(std::string_view label,
                                                      std::string title) override;
    std::expected<void, std::string> close_window(std::string_view label) override;
    bool find_webview(std::string_view label) const override;
    std::optional<std::string> webview_window(std::string_view label) const override;
    TextAssistanceReport configure_text_assistance(std::string_view webview) override;
    std::expected<void, std::string> create_child_view(ChildViewConfig config) override;
    std::expected<void, std::string> set_view_bounds(std::string_view label, Rect bounds) override;
    std::expected<void, std::string> show_view(std::string_view label) override;
    std::expected<void, std::string> hide_view(std::string_view label) override;
    std::expected<void, std::string> navigate_view(std::string_view label,
                                                   std::string url) override;
    std::expected<void, std::string> reload_view(std::string_view label) override;
    std::expected<void, std::string> set_view_zoom(std::string_view label, double zoom) override;
    std::expected<void, std::string> run_view_script(std::string_view label,
                                                     std::string script) override;
    std::optional<ViewPlacement> view_placement(std::string_view label) const override;
    std::expected<void, std::string> emit_event(std::string_view event,
                                                std::string payload_json) override;
    std::optional<std::string> show_save_file_dialog(const SaveDialogOptions& options) override;
    void show_message_dialog(std::string title, std::string message) override;
    void enter_lockdown_mode() override;
    void exit_lockdown_mode() override;
    void activate_ignoring_other_apps() override;
    std::uint64_t presentation_options() const override;
    void request_exit(int code) override;

    struct Impl;

  private:
    explicit GtkShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The script that gives a page window.nativeBridge; exposed for inspection by tests.
std::string_view bridge_script();

// Whether `dri_dir` holds a GPU render node (renderD*). Without one, GL is the software
// rasterizer, and composing the page's layers through it takes several cores' worth of CPU
// per keystroke on a long document; the main window then draws its page without GPU
// compositing.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace platform
