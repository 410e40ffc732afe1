// Serves the fake backend on 127.0.0.1 until interrupted: the demonstration class, or a
// scripted scenario for end-to-end tests.
//
//   fake_backend_server [--port N] [--join-code CODE] [--scenario FILE] [--port-file FILE]
//
// --port 0 lets the system choose a free port. --scenario serves the scenario in FILE (see
// serve_scenario in tools/fake_backend.h) instead of the demonstration class. --port-file
// writes the port that is listening to FILE (written whole, then renamed into place).
// Prints "listening on http://127.0.0.1:<port> ..." once it accepts requests.
// Point the application at it by building with
// -DINKWARDEN_BACKEND_ORIGIN=http://127.0.0.1:<port>.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/fake_backend.h"

int main(int argc, char** argv) {
    int port = 8787;
    std::string join_code = "DEMO42";
    std::string scenario_file;
    std::string port_file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--join-code" && i + 1 < argc) {
            join_code = argv[++i];
        } else if (arg == "--scenario" && i + 1 < argc) {
            scenario_file = argv[++i];
        } else if (arg == "--port-file" && i + 1 < argc) {
            port_file = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--port N] [--join-code CODE] [--scenario FILE] "
                         "[--port-file FILE]\n",
                         argv[0]);
            return 2;
        }
    }

    std::string scenario;
    if (!scenario_file.empty()) {
        std::ifstream in{scenario_file, std::ios::binary};
        if (!in) {
            std::fprintf(stderr, "cannot read the scenario %s\n", scenario_file.c_str());
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        scenario = text.str();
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
        if (scenario_file.empty()) {
            fake::serve_demo(backend, join_code);
        } else if (auto served = fake::serve_scenario(backend, scenario); !served) {
            std::fprintf(stderr, "%s\n", served.error().c_str());
            return 2;
        }
        if (!port_file.empty()) {
            const std::string partial = port_file + ".partial";
            {
                std::ofstream out{partial, std::ios::trunc};
                out << backend.port() << "\n";
            }
            std::rename(partial.c_str(), port_file.c_str());
        }
        if (scenario_file.empty()) {
            std::printf("listening on %s (join code %s)\n", backend.origin().c_str(),
                        join_code.c_str());
        } else {
            std::printf("listening on %s (scenario %s)\n", backend.origin().c_str(),
                        scenario_file.c_str());
        }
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
