// Serves the demonstration backend on 127.0.0.1 until interrupted.
//
//   fake_backend_server [--port N] [--join-code CODE]
//
// Prints "listening on http://127.0.0.1:<port> ..." once it accepts requests.
// Point the application at it by building with
// -DINKWARDEN_BACKEND_ORIGIN=http://127.0.0.1:<port>.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "tools/fake_backend.h"

int main(int argc, char** argv) {
    int port = 8787;
    std::string join_code = "DEMO42";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--join-code" && i + 1 < argc) {
            join_code = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--join-code CODE]\n", argv[0]);
            return 2;
        }
    }

    // Wait for the stop signal on this thread only; the server's threads
    // inherit the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        fake::Backend backend{port};
        fake::serve_demo(backend, join_code);
        std::printf("listening on %s (join code %s)\n", backend.origin().c_str(),
                    join_code.c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop_signals, &received);
        backend.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
