// Save and load of a large assignment document (100,000 characters of text and
// 30,000 edit-history entries), each beside the floor of the crypto work it cannot
// avoid: one keystream pass over the plaintext, and one Ed25519 signature (save) or
// verification (load) of the canonical bytes.
//
// Floor and operation run in pairs, one right after the other (which goes first
// alternates), so that both see the same load on the machine; each pair gives one
// ratio. Reported, as medians over the pairs:
//   floor_ms   the floor's time
//   op_ms      the save's or load's time (also the "Time" column)
//   x_floor    op / floor, wall time
//   x_floor_cpu  the same in processor time, which leaves out the wait for the disk
//              to confirm a save's write
// and load_avg, the one-minute load average of the machine when the pairs ended.
//
// The process keeps freed memory for reuse, as the application does from its start
// (support::keep_freed_memory_for_reuse); INKWARDEN_BENCH_DEFAULT_HEAP=1 leaves the
// allocator as it comes, to see what that is worth.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edu/document/document.h"
#include "edu/document/keystream.h"
#include "support/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int pairs = 15;

// Processor time of this thread.
std::chrono::nanoseconds cpu_now() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Wall and processor seconds of one run.
struct Spent {
    double wall = 0;
    double cpu = 0;
};

template <class Work>
Spent measure(Work&& work) {
    const auto wall = Clock::now();
    const auto cpu = cpu_now();
    work();
    const auto cpu_spent = cpu_now() - cpu;
    const auto wall_spent = Clock::now() - wall;
    return {std::chrono::duration<double>(wall_spent).count(),
            std::chrono::duration<double>(cpu_spent).count()};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Setup {
    std::filesystem::path dir;
    std::unique_ptr<core::InstallationKeys> keys;
    edu::EduDocumentPayload payload;
    std::string canonical;
    core::Signature signature{};
    std::size_t plaintext_size = 0;

    Setup() {
        if (const char* plain = std::getenv("INKWARDEN_BENCH_DEFAULT_HEAP");
            plain == nullptr || std::string_view(plain) != "1") {
            support::keep_freed_memory_for_reuse();
        }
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
        const auto key = *keys->load_or_create_key();
        signature = key.sign(canonical);
        plaintext_size =
            json::to_string(edu::EduDocument::new_with_signing_key(payload, key)).size();
    }

    ~Setup() { std::filesystem::remove_all(dir); }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Runs floor and operation in pairs and reports the medians described at the top.
// `prepare` runs untimed before each operation; `operation` answers false when it
// failed.
template <class Floor, class Prepare, class Operation>
void run_pairs(benchmark::State& state, Floor&& floor, Prepare&& prepare, Operation&& operation) {
    std::vector<double> floor_ms, op_ms, ratio, ratio_cpu;
    int run = 0;
    for (auto _ : state) {
        Spent floor_spent, op_spent;
        bool done = true;
        if (run++ % 2 == 0) {
            floor_spent = measure(floor);
            prepare();
            op_spent = measure([&] { done = operation(); });
        } else {
            prepare();
            op_spent = measure([&] { done = operation(); });
            floor_spent = measure(floor);
        }
        if (!done) {
            state.SkipWithError("the operation failed");
            return;
        }
        state.SetIterationTime(op_spent.wall);
        floor_ms.push_back(floor_spent.wall * 1e3);
        op_ms.push_back(op_spent.wall * 1e3);
        ratio.push_back(op_spent.wall / floor_spent.wall);
        ratio_cpu.push_back(op_spent.cpu / floor_spent.cpu);
    }
    double load[3] = {};
    if (getloadavg(load, 3) < 1) load[0] = -1;
    const Setup& s = setup();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.plaintext_size));
    state.counters["plaintext_MB"] = static_cast<double>(s.plaintext_size) / 1e6;
    state.counters["floor_ms"] = median(floor_ms);
    state.counters["op_ms"] = median(op_ms);
    state.counters["x_floor"] = median(ratio);
    state.counters["x_floor_cpu"] = median(ratio_cpu);
    state.counters["load_avg"] = load[0];
}

void BM_Save(benchmark::State& state) {
    Setup& s = setup();
    const auto key = *s.keys->load_or_create_key();
    const auto store_key = *s.keys->derive_document_store_key();
    std::vector<std::uint8_t> plaintext(s.plaintext_size, 'x');
    const std::array<std::uint8_t, 16> nonce{};
    const auto path = s.dir / "asg-42.iwe";
    run_pairs(
        state,
        [&] {
            benchmark::DoNotOptimize(key.sign(s.canonical));
            edu::xor_stream_crypt_in_place(store_key, nonce, plaintext);
            benchmark::ClobberMemory();
        },
        [] {}, [&] { return edu::save_edu_document(path, s.payload, *s.keys).has_value(); });
}

void BM_Load(benchmark::State& state) {
    Setup& s = setup();
    const auto key = *s.keys->load_or_create_key();
    const auto store_key = *s.keys->derive_document_store_key();
    std::vector<std::uint8_t> plaintext(s.plaintext_size, 'x');
    const std::array<std::uint8_t, 16> nonce{};
    const auto path = s.dir / "asg-42-load.iwe";
    if (!edu::save_edu_document(path, s.payload, *s.keys)) {
        state.SkipWithError("save failed");
        return;
    }
    std::optional<edu::EduDocument> loaded;
    run_pairs(
        state,
        [&] {
            benchmark::DoNotOptimize(
                core::verify_ed25519(s.signature, s.canonical, key.public_key()));
            edu::xor_stream_crypt_in_place(store_key, nonce, plaintext);
            benchmark::ClobberMemory();
        },
        // The document of the previous run goes away before the clock starts.
        [&] { loaded.reset(); },
        [&] {
            auto read = edu::load_edu_document(path, *s.keys);
            if (!read || !*read) return false;
            loaded = std::move(**read);
            return true;
        });
}

BENCHMARK(BM_Save)->UseManualTime()->Iterations(pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->UseManualTime()->Iterations(pairs)->Unit(benchmark::kMillisecond);

}  // namespace
