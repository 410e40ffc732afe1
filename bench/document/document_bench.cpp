// Save and load of a large assignment document (100,000 characters of text and
// 30,000 edit-history entries), beside the floor of the work they must do: one
// keystream pass over the plaintext and one Ed25519 signature of the canonical
// bytes. "x_floor" is the time of one save or load over the floor's time;
// "x_floor_cpu" the same in processor time, which leaves out the wait for the
// disk to confirm the write.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "edu/document/document.h"
#include "edu/document/keystream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of this thread.
std::chrono::nanoseconds cpu_now() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Wall and processor time of the measured part of a benchmark.
struct Spent {
    Clock::duration wall{};
    std::chrono::nanoseconds cpu{};
};

template <class Work>
void measure(Spent& spent, Work&& work) {
    const auto wall = Clock::now();
    const auto cpu = cpu_now();
    work();
    spent.cpu += cpu_now() - cpu;
    spent.wall += Clock::now() - wall;
}

struct Setup {
    std::filesystem::path dir;
    std::unique_ptr<core::InstallationKeys> keys;
    edu::EduDocumentPayload payload;
    std::string canonical;
    std::size_t plaintext_size = 0;
    double floor_seconds = 0;

    Setup() {
        std::string pattern = std::filesystem::temp_directory_path() / "inkwarden-bench-XXXXXX";
        dir = mkdtemp(pattern.data());
        keys = std::make_unique<core::InstallationKeys>(
            std::make_shared<platform::MemoryKeyStore>(), dir / "keys");

        std::string text;
        const std::string_view words[] = {"The ",  "naïve ",   "café ", "essay ", "argues ",
                                          "that ", "writing ", "😀 ",    "is ",    "thinking.\n"};
        while (text.size() < 100'000) {
            text += words[text.size() % std::size(words)];
        }
        text.resize(100'000);
        payload = edu::new_edu_document_payload(edu::Assignment{}, "Ada Lovelace", "");
        payload.assignment_id = "asg-42";
        payload.document.markdown = text;
        for (std::uint64_t i = 0; i < 30'000; ++i) {
            json::Value::Object entry;
            entry.emplace("absolute_wall_ms", 1767225600000u + i * 150);
            entry.emplace("del", i % 7 == 0 ? "e" : "");
            entry.emplace("ins", i % 7 == 0 ? "" : "w");
            entry.emplace("pos", i);
            entry.emplace("t", i * 150);
            payload.document.doc_history.emplace_back(std::move(entry));
        }
        canonical = edu::EduDocument::canonical_payload(payload);
        plaintext_size = json::to_string(edu::EduDocument::new_with_signing_key(
                                             payload, *keys->load_or_create_key()))
                             .size();
        floor_seconds = measure_floor();
    }

    ~Setup() { std::filesystem::remove_all(dir); }

    // The least a save must do: sign the canonical bytes once and run the
    // keystream over a plaintext of the document's size. Best of several runs.
    double measure_floor() {
        const auto key = *keys->load_or_create_key();
        const auto store_key = *keys->derive_document_store_key();
        std::vector<std::uint8_t> plaintext(plaintext_size, 'x');
        const std::array<std::uint8_t, 16> nonce{};
        double best = 1e9;
        for (int run = 0; run < 15; ++run) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(key.sign(canonical));
            edu::xor_stream_crypt_in_place(store_key, nonce, plaintext);
            benchmark::ClobberMemory();
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        return best;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void report(benchmark::State& state, const Spent& spent) {
    Setup& s = setup();
    const double iterations = static_cast<double>(state.iterations());
    const double wall = std::chrono::duration<double>(spent.wall).count() / iterations;
    const double cpu = std::chrono::duration<double>(spent.cpu).count() / iterations;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.plaintext_size));
    state.counters["plaintext_MB"] = static_cast<double>(s.plaintext_size) / 1e6;
    state.counters["floor_ms"] = s.floor_seconds * 1e3;
    state.counters["x_floor"] = wall / s.floor_seconds;
    state.counters["x_floor_cpu"] = cpu / s.floor_seconds;
}

void BM_Floor(benchmark::State& state) {
    Setup& s = setup();
    const auto key = *s.keys->load_or_create_key();
    const auto store_key = *s.keys->derive_document_store_key();
    std::vector<std::uint8_t> plaintext(s.plaintext_size, 'x');
    const std::array<std::uint8_t, 16> nonce{};
    Spent spent;
    for (auto _ : state) {
        measure(spent, [&] {
            benchmark::DoNotOptimize(key.sign(s.canonical));
            edu::xor_stream_crypt_in_place(store_key, nonce, plaintext);
            benchmark::ClobberMemory();
        });
    }
    report(state, spent);
}

void BM_Save(benchmark::State& state) {
    Setup& s = setup();
    const auto path = s.dir / "asg-42.iwe";
    Spent spent;
    for (auto _ : state) {
        std::expected<void, std::string> saved;
        measure(spent, [&] { saved = edu::save_edu_document(path, s.payload, *s.keys); });
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            return;
        }
    }
    report(state, spent);
}

void BM_Load(benchmark::State& state) {
    Setup& s = setup();
    const auto path = s.dir / "asg-42-load.iwe";
    if (!edu::save_edu_document(path, s.payload, *s.keys)) {
        state.SkipWithError("save failed");
        return;
    }
    Spent spent;
    for (auto _ : state) {
        std::expected<std::optional<edu::EduDocument>, std::string> loaded;
        measure(spent, [&] { loaded = edu::load_edu_document(path, *s.keys); });
        if (!loaded || !*loaded) {
            state.SkipWithError("load failed");
            return;
        }
    }
    report(state, spent);
}

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

}  // namespace
