// Reading and writing JSON against nlohmann::json and RapidJSON's DOM on the same bytes, in one
// run: about 1 MB of record-shaped objects read as records and as dynamic values, and a 20 MB
// array of 10 million one-digit integers read as dynamic values. Every operator new of the run
// is counted, so the read benchmarks also report the heap they reach at most while reading
// (heap_peak_MB) and what the result keeps (heap_kept_MB). The ratios at the end divide our
// figures by the peer's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.h"

// ---- Heap counting: every allocation of the process, by its usable size.

namespace {

// Builds two JSON texts once, times the libraries on them and prints a table of ratios. The
// replaced operator new and delete keep heap_live and heap_peak current; measure_read restarts the
// peak before each read and turns both into counters, which RatioReporter collects along with the
// times. main can print the table only after RunSpecifiedBenchmarks has filled the reporter's
// maps. Benchmark names tie the parts together: main joins an operation and a library with an
// underscore to find its entries. The record-shaped text comes from our own to_string, so the
// peers read what that writer produced.
std::atomic<std::size_t> heap_live{0};
std::atomic<std::size_t> heap_peak{0};

void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    // The atomic += yields the total that includes this block, so each thread compares a value
    // that really occurred.
    const std::size_t now = heap_live += malloc_usable_size(p);
    std::size_t peak = heap_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once this thread has stored its total or
    // another has stored a higher one. With now 100 and peak 80, a rival store of 120 makes the
    // exchange fail, and 100 > 120 then stops the loop.
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    // The size has to be asked for before the free, and it is the same measure that counted()
    // added, so a block's two entries cancel out.
    heap_live -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

// malloc(0) may return null, which counted() would report as out of memory, so an empty request
// asks for one byte. The standard array and nothrow forms forward to these operators and are
// counted too.
void* operator new(std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new(std::size_t n, std::align_val_t a) {
    // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 100
    // bytes at alignment 64 give (100 + 63) & ~63 = 128. The mask works because alignments are
    // powers of two.
    return counted(std::aligned_alloc(
        static_cast<std::size_t>(a),
        (n + static_cast<std::size_t>(a) - 1) & ~(static_cast<std::size_t>(a) - 1)));
}
void operator delete(void* p) noexcept { uncounted(p); }
// The size passed in is ignored: it is the requested size, while the count runs on usable sizes.
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

struct Annotation {
    std::string id;
    std::string type;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string quote;
    std::string note;
    std::optional<std::string> replacement;
    std::string created_at;
    bool resolved_by_student = false;
    std::vector<std::uint32_t> ranks;
    double score = 0;
};

}  // namespace

template <>
struct json::Record<Annotation> {
    static constexpr std::string_view name = "Annotation";
    static constexpr auto members = std::tuple{
        json::member("id", &Annotation::id),
        json::member("type", &Annotation::type),
        json::member("start", &Annotation::start),
        json::member("end", &Annotation::end),
        json::member("quote", &Annotation::quote, json::defaulted),
        json::member("note", &Annotation::note, json::defaulted),
        json::member("replacement", &Annotation::replacement, json::optional),
        json::member("created_at", &Annotation::created_at),
        json::member("resolved_by_student", &Annotation::resolved_by_student, json::defaulted),
        json::member("ranks", &Annotation::ranks, json::defaulted),
        json::member("score", &Annotation::score, json::defaulted),
    };
};

namespace {

const std::string& document() {
    static const std::string text = [] {
        std::vector<Annotation> items;
        std::uint64_t seed = 42;
        auto next = [&] {
            // A linear congruential step that wraps modulo 2^64. The low bits of such a generator
            // repeat quickly, so only the upper 31 are handed out, which also fit the 32-bit
            // ranks. The fixed seed restarts the same sequence in every run.
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return seed >> 33;
        };
        std::size_t size = 0;
        // The size is tested before a record is added, so the text passes 1 MiB by no more than
        // about one record. The 1 added for each record below stands for the comma after it.
        while (size < 1024 * 1024) {
            Annotation a;
            a.id = "ann-" + std::to_string(next()) + "-" + std::to_string(next() % 10000);
            a.type = next() % 2 ? "comment" : "suggestion";
            a.start = next() % 100000;
            a.end = a.start + next() % 500;
            a.quote = "the quick brown fox jumps over the lazy dog " + std::to_string(next());
            // Both notes make the string code work: the first has quotes to escape, the second
            // multi-byte UTF-8 and a newline. A remainder of 0 picks the second, about one record
            // in three.
            a.note = next() % 3 ? "Consider rephrasing this sentence; it is \"too long\"."
                                : "Gut gemacht \xe2\x80\x94 sehr sch\xc3\xb6n!\nWeiter so.";
            if (next() % 2) a.replacement = "a shorter sentence";
            a.created_at = "2026-05-17T09:41:0" + std::to_string(next() % 10) + ".123+02:00";
            a.resolved_by_student = next() % 2;
            for (int i = 0; i < 4; ++i) a.ranks.push_back(static_cast<std::uint32_t>(next()));
            // Eighths are exact in binary and need at most three decimals, such as 999 / 8 =
            // 124.875.
            a.score = static_cast<double>(next() % 1000) / 8.0;
            size += json::to_string(a).size() + 1;
            items.push_back(std::move(a));
        }
        return json::to_string(items);
    }();
    return text;
}

// A 20 MB array of 10 million one-digit integers.
const std::string& integers() {
    static const std::string text = [] {
        std::string out = "[";
        // Two brackets, 10,000,000 digits and 9,999,999 commas make 20,000,001 bytes, so the
        // string never regrows.
        out.reserve(20'000'001);
        for (int i = 0; i < 10'000'000; ++i) {
            if (i) out += ',';
            // Stepping by 7 runs through all ten digits before repeating: 0, 7, 4, 1, 8, 5, 2, 9,
            // 6, 3. The largest product, 69,999,993, fits an int.
            out += static_cast<char>('0' + (i * 7) % 10);
        }
        out += ']';
        return out;
    }();
    return text;
}

// Runs `read` on the text once per iteration, with the heap it reaches and keeps as counters.
template <class Read>
void measure_read(benchmark::State& state, const std::string& text, Read read) {
    std::size_t peak = 0;
    std::size_t kept = 0;
    for (auto _ : state) {
        const std::size_t before = heap_live.load();
        // Pulling the peak down to the current total forgets higher peaks from earlier work, the
        // building of the text included. If 40 MB are live before the read, 52 at its height and
        // 46 after it, the peak is 12 MB and the kept heap 6 MB.
        heap_peak = before;
        auto result = read(text);
        peak = heap_peak.load() - before;
        // Taken while `result` is still alive, since its memory is what is being measured. Each
        // iteration overwrites both figures, so the counters show the last one.
        kept = heap_live.load() - before;
        benchmark::DoNotOptimize(result);
        // Freeing the result is kept out of the time: it is moved into a block of its own that
        // ends before the clock resumes, leaving only a moved-from shell to destroy later.
        state.PauseTiming();
        { auto gone = std::move(result); }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["heap_peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["heap_kept_MB"] = static_cast<double>(kept) / 1e6;
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}

void read_inkwarden(benchmark::State& state) {
    measure_read(state, document(), [&](const std::string& text) {
        auto r = json::from_str<std::vector<Annotation>>(text);
        // An error marks the run as failed, and RatioReporter then leaves it out of the ratios.
        if (!r) state.SkipWithError(r.error().c_str());
        return r;
    });
}

void read_nlohmann(benchmark::State& state) {
    measure_read(state, document(),
                 [](const std::string& text) { return nlohmann::json::parse(text); });
}

void read_rapidjson(benchmark::State& state) {
    measure_read(state, document(), [&](const std::string& text) {
        // Held by pointer, so the move in measure_read passes on the pointer and the whole
        // document is released while the clock is paused.
        auto d = std::make_unique<rapidjson::Document>();
        d->Parse(text.data(), text.size());
        if (d->HasParseError()) state.SkipWithError("RapidJSON parse failed");
        return d;
    });
}

void read_value_inkwarden(benchmark::State& state) {
    measure_read(state, document(), [&](const std::string& text) {
        auto r = json::parse(text);
        if (!r) state.SkipWithError(r.error().c_str());
        return r;
    });
}

void read_value_nlohmann(benchmark::State& state) {
    measure_read(state, document(),
                 [](const std::string& text) { return nlohmann::json::parse(text); });
}

void read_integers_inkwarden(benchmark::State& state) {
    measure_read(state, integers(), [&](const std::string& text) {
        auto r = json::parse(text);
        if (!r) state.SkipWithError(r.error().c_str());
        return r;
    });
}

void read_integers_nlohmann(benchmark::State& state) {
    measure_read(state, integers(),
                 [](const std::string& text) { return nlohmann::json::parse(text); });
}

void write_inkwarden(benchmark::State& state) {
    // Parsed ahead of the loop, so only the writing is timed.
    const auto items = *json::from_str<std::vector<Annotation>>(document());
    for (auto _ : state) {
        auto text = json::to_string(items);
        benchmark::DoNotOptimize(text);
    }
    // All writers are credited with the size of the source text, not of their own output, so their
    // throughputs share one base.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void write_nlohmann(benchmark::State& state) {
    const auto j = nlohmann::json::parse(document());
    for (auto _ : state) {
        auto text = j.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void write_rapidjson(benchmark::State& state) {
    rapidjson::Document d;
    d.Parse(document().data(), document().size());
    for (auto _ : state) {
        // A new buffer for each iteration makes its growth part of the timed work, as it is for
        // the writers that return a new string.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void write_value_inkwarden(benchmark::State& state) {
    const auto value = *json::parse(document());
    for (auto _ : state) {
        auto text = json::to_string(value);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

// The same work as write_nlohmann under a second name, so that the write_value row finds a peer.
void write_value_nlohmann(benchmark::State& state) {
    const auto j = nlohmann::json::parse(document());
    for (auto _ : state) {
        auto text = j.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

BENCHMARK(read_inkwarden)->Unit(benchmark::kMicrosecond);
BENCHMARK(read_nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(read_rapidjson)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_inkwarden)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_rapidjson)->Unit(benchmark::kMicrosecond);
BENCHMARK(read_value_inkwarden)->Unit(benchmark::kMicrosecond);
BENCHMARK(read_value_nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_value_inkwarden)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_value_nlohmann)->Unit(benchmark::kMicrosecond);
// Three fixed iterations keep the run short, as each one parses ten million values.
BENCHMARK(read_integers_inkwarden)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(read_integers_nlohmann)->Unit(benchmark::kMillisecond)->Iterations(3);

// Console output plus the time per iteration of each run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            // The median when repetitions are asked for, else the single run.
            const std::string& name = run.run_name.function_name;
            // The first plain run of a name is stored, and a median that arrives later overwrites
            // it. function_name leaves out suffixes such as the iteration count, so the integer
            // benchmarks keep the plain names main looks up.
            const bool take = (run.run_type == Run::RT_Iteration && !times.contains(name)) ||
                              (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median");
            if (!take) continue;
            times[name] = run.GetAdjustedRealTime();
            cpu_times[name] = run.GetAdjustedCPUTime();
            // RapidJSON allocates with malloc, past the counting operator new.
            if (const auto peak = run.counters.find("heap_peak_MB");
                peak != run.counters.end() && !name.ends_with("rapidjson")) {
                peaks[name] = peak->second;
            }
        }
        // The base class still gets every run, including those skipped above, and prints the usual
        // console lines.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpu_times;
    std::map<std::string, double> peaks;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ndocument: %zu bytes; integers: %zu bytes\n", document().size(),
                integers().size());
    std::printf("%-16s %-10s %10s %10s %10s\n", "", "peer", "time", "cpu", "heap peak");
    for (const char* op : {"read", "write", "read_value", "write_value", "read_integers"}) {
        const std::string ours = std::string(op) + "_inkwarden";
        // A benchmark can be missing because a filter left it out, it failed, or the pair does not
        // exist, as with read_value and RapidJSON; its row is then dropped.
        if (!reporter.times.contains(ours)) continue;
        for (const char* peer : {"nlohmann", "rapidjson"}) {
            const std::string other = std::string(op) + "_" + peer;
            if (!reporter.times.contains(other)) continue;
            const auto ratio = [&](const std::map<std::string, double>& m) {
                const auto a = m.find(ours);
                const auto b = m.find(other);
                // 0 stands for no ratio: an entry is missing or the divisor is not positive.
                // Writers have no heap counter, so their heap column shows a dash. Ours at 3 and
                // the peer's at 6 give 0.50x.
                return a != m.end() && b != m.end() && b->second > 0 ? a->second / b->second : 0.0;
            };
            const double heap = ratio(reporter.peaks);
            std::printf("%-16s %-10s %9.2fx %9.2fx %10s\n", op, peer, ratio(reporter.times),
                        ratio(reporter.cpu_times),
                        heap > 0 ? fmt::format("{:.2f}x", heap).c_str() : "-");
        }
    }
    benchmark::Shutdown();
}
