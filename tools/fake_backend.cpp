#include "tools/fake_backend.h"

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/json/json.h"

namespace fake {

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) != key) continue;
        std::string value;
        const std::string_view raw =
            eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '+') {
                value.push_back(' ');
            } else if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 &&
                       hex(raw[i + 2]) >= 0) {
                value.push_back(static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2])));
                i += 2;
            } else {
                value.push_back(raw[i]);
            }
        }
        return value;
    }
    return std::nullopt;
}

Reply live_session_reply(LiveHistories& histories, const Request& request) {
    const auto session = json::parse(request.body);
    if (!session || !session->is_object()) return Reply::json(400, "");
    const auto* id = session->find("id");
    LiveHistory& history = histories[id && id->is_string() ? *id->as_string() : std::string{}];
    for (const char* key : {"document_history", "document_history_tail"}) {
        const auto* entries = session->find(key);
        if (entries == nullptr || !entries->is_array()) continue;
        for (const auto& entry : *entries->as_array()) {
            const auto* t = entry.find("t");
            const auto value = t ? t->as_u64() : std::nullopt;
            if (!value || *value <= history.latest_t) continue;
            history.latest_t = *value;
            ++history.count;
        }
    }
    const auto ack = json::Value::object(
        {{"accepted_history_count", history.count},
         {"latest_history_t", history.latest_t},
         {"needs_checkpoint", false},
         {"used_checkpoint", session->find("current_text_checkpoint") != nullptr}});
    return Reply::json(200, json::to_string(ack));
}

struct Backend::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable released;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    Handler fallback = [](const Request&) { return Reply::json(404, ""); };
    std::vector<Request> received;

    void serve(const httplib::Request& in, httplib::Response& out) {
        Request request;
        request.method = in.method;
        const auto question = in.target.find('?');
        request.path = in.target.substr(0, question);
        if (question != std::string::npos) request.query = in.target.substr(question + 1);
        request.body = in.body;
        request.content_type = in.get_header_value("Content-Type");

        Handler handler;
        {
            std::lock_guard lock{mutex};
            received.push_back(request);
            const auto found = routes.find({request.method, request.path});
            handler = found != routes.end() ? found->second : fallback;
        }
        Reply reply = handler(request);

        if (reply.never_answer || reply.delay.count() > 0) {
            std::unique_lock lock{mutex};
            if (reply.never_answer) {
                released.wait(lock, [&] { return stopping; });
            } else {
                released.wait_for(lock, reply.delay, [&] { return stopping; });
            }
            if (stopping) {
                out.status = 503;
                return;
            }
        }

        out.status = reply.status;
        for (const auto& [name, value] : reply.headers) out.set_header(name, value);
        if (reply.cut_after && *reply.cut_after < reply.body.size()) {
            auto body = std::make_shared<std::string>(std::move(reply.body));
            const std::size_t cut = *reply.cut_after;
            out.set_content_provider(
                body->size(), reply.content_type,
                [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < cut) sink.write(body->data() + offset, cut - offset);
                    return false;  // drops the connection with the body unfinished
                });
            return;
        }
        out.set_content(reply.body, reply.content_type);
    }
};

Backend::Backend(int port) : state_{std::make_unique<State>()} {
    auto& server = state_->server;
    const auto serve = [state = state_.get()](const httplib::Request& in, httplib::Response& out) {
        state->serve(in, out);
    };
    // Every path, line breaks included (decoded paths may hold them).
    server.Get("[\\s\\S]*", serve);
    server.Post("[\\s\\S]*", serve);
    server.Put("[\\s\\S]*", serve);
    server.Delete("[\\s\\S]*", serve);
    server.Patch("[\\s\\S]*", serve);
    server.Options("[\\s\\S]*", serve);

    if (port == 0) {
        state_->port = server.bind_to_any_port("127.0.0.1");
    } else if (server.bind_to_port("127.0.0.1", port)) {
        state_->port = port;
    } else {
        state_->port = -1;
    }
    if (state_->port <= 0) throw std::runtime_error("fake backend: cannot bind 127.0.0.1");
    state_->thread = std::thread{[&server] { server.listen_after_bind(); }};
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds{1});
}

Backend::~Backend() { stop(); }

int Backend::port() const { return state_->port; }

std::string Backend::origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void Backend::reply(std::string method, std::string path, Reply reply) {
    handle(std::move(method), std::move(path),
           [reply = std::move(reply)](const Request&) { return reply; });
}

void Backend::handle(std::string method, std::string path, Handler handler) {
    std::lock_guard lock{state_->mutex};
    state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void Backend::reply_default(Reply reply) {
    handle_default([reply = std::move(reply)](const Request&) { return reply; });
}

void Backend::handle_default(Handler handler) {
    std::lock_guard lock{state_->mutex};
    state_->fallback = std::move(handler);
}

std::vector<Request> Backend::requests() const {
    std::lock_guard lock{state_->mutex};
    return state_->received;
}

void Backend::clear_requests() {
    std::lock_guard lock{state_->mutex};
    state_->received.clear();
}

void Backend::stop() {
    {
        std::lock_guard lock{state_->mutex};
        if (state_->stopping) return;
        state_->stopping = true;
    }
    state_->released.notify_all();
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace fake
