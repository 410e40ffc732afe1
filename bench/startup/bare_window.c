/* The peer of the start-up benchmark: a bare WebKitGTK window of the application's
 * size that loads an empty page from memory. Its page posts one message when its
 * script runs; the program then prints "ready <CLOCK_MONOTONIC nanoseconds>" on
 * standard output. With --automation it can also be driven by WebKitWebDriver.
 *
 * With --page-dir DIR it serves the files of DIR instead (the application's built
 * page), and the page's first call of window.nativeBridge.invoke is its ready
 * message: the same page in a bare window, to tell the page's cost from the shell's. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><script>window.webkit.messageHandlers.ready.postMessage(\"up\");</script>"
    "</body></html>";

/* Each invoke posts a message, so on_ready prints a line for every call and the first line is the
   one that counts. The rejected promise lets the page's calls settle, and listen returns an
   unsubscribe function that does nothing. */
static const char bridge_stub[] =
    "window.nativeBridge = {"
    "  invoke(command) {"
    "    window.webkit.messageHandlers.ready.postMessage(command);"
    "    return Promise.reject('not available in the bare window');"
    "  },"
    "  listen() { return () => {}; },"
    "};";

static const char* page_dir;
static GtkWidget* window;
static WebKitWebView* view;

static const char* type_of(const char* path) {
    if (g_str_has_suffix(path, ".js")) return "text/javascript";
    if (g_str_has_suffix(path, ".css")) return "text/css";
    if (g_str_has_suffix(path, ".png")) return "image/png";
    return "text/html";
}

static void serve_file(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    char* file = g_build_filename(page_dir, path, NULL);
    gchar* contents = NULL;
    gsize size = 0;
    /* Any path containing ".." is refused, even inside a file name, and gets the same "not found"
       answer as a file that cannot be read. */
    if (strstr(path, "..") == NULL && g_file_get_contents(file, &contents, &size, NULL)) {
        /* The stream takes over `contents` and releases it with g_free, so only the file name is
           freed at the end. */
        GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)size, g_free);
        webkit_uri_scheme_request_finish(request, stream, (gint64)size, type_of(path));
        g_object_unref(stream);
    } else {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
    g_free(file);
}

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    if (page_dir) {
        serve_file(request);
        return;
    }
    /* The 1 taken off is the terminating NUL, which is not part of the page. The text is static,
       so the stream gets no free function. */
    GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
    g_object_unref(stream);
}

static void on_ready(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                     gpointer data) {
    (void)manager;
    (void)result;
    (void)data;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* Seconds are widened before the multiplication: 12 s and 345 ns print as 12000000345. */
    printf("ready %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    /* Standard output to a pipe is buffered in full, and the program keeps running, so without the
       flush a waiting reader would not see the line. */
    fflush(stdout);
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data) {
    (void)session;
    (void)data;
    /* The driver is given the window's existing view instead of a new one, which is why `view` is
       static and is created as controlled by automation. */
    return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer data) {
    (void)context;
    (void)data;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare-window");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv) {
    gboolean automation = FALSE;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
        /* The value is consumed with its option; a trailing --page-dir without one is ignored and
           the built-in page stays in use. */
        if (strcmp(argv[i], "--page-dir") == 0 && i + 1 < argc) page_dir = argv[++i];
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::ready", G_CALLBACK(on_ready), NULL);
    webkit_user_content_manager_register_script_message_handler(manager, "ready");
    if (page_dir) {
        /* Injected at document start, so window.nativeBridge exists before the page's own scripts
           run. */
        WebKitUserScript* stub =
            webkit_user_script_new(bridge_stub, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        webkit_user_content_manager_add_script(manager, stub);
        webkit_user_script_unref(stub);
    }

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", manager,
                                        "is-controlled-by-automation", automation, NULL));
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 920);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    /* Swapped, so the handler receives the window: a view that closes itself destroys the window,
       whose "destroy" signal ends gtk_main. */
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, "bench://app/index.html");
    gtk_main();
    return 0;
}
