// Reading and writing about 1 MB of record-shaped JSON objects, against nlohmann::json and
// RapidJSON's DOM on the same bytes. The ratios at the end divide our time by the peer's.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.h"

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
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return seed >> 33;
        };
        std::size_t size = 0;
        while (size < 1024 * 1024) {
            Annotation a;
            a.id = "ann-" + std::to_string(next()) + "-" + std::to_string(next() % 10000);
            a.type = next() % 2 ? "comment" : "suggestion";
            a.start = next() % 100000;
            a.end = a.start + next() % 500;
            a.quote = "the quick brown fox jumps over the lazy dog " + std::to_string(next());
            a.note = next() % 3 ? "Consider rephrasing this sentence; it is \"too long\"."
                                : "Gut gemacht \xe2\x80\x94 sehr sch\xc3\xb6n!\nWeiter so.";
            if (next() % 2) a.replacement = "a shorter sentence";
            a.created_at = "2026-05-17T09:41:0" + std::to_string(next() % 10) + ".123+02:00";
            a.resolved_by_student = next() % 2;
            for (int i = 0; i < 4; ++i) a.ranks.push_back(static_cast<std::uint32_t>(next()));
            a.score = static_cast<double>(next() % 1000) / 8.0;
            size += json::to_string(a).size() + 1;
            items.push_back(std::move(a));
        }
        return json::to_string(items);
    }();
    return text;
}

void read_inkwarden(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto r = json::from_str<std::vector<Annotation>>(text);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void read_nlohmann(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void read_rapidjson(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("RapidJSON parse failed");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void write_inkwarden(benchmark::State& state) {
    const auto items = *json::from_str<std::vector<Annotation>>(document());
    for (auto _ : state) {
        auto text = json::to_string(items);
        benchmark::DoNotOptimize(text);
    }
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
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

BENCHMARK(read_inkwarden)->Unit(benchmark::kMicrosecond);
BENCHMARK(read_nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(read_rapidjson)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_inkwarden)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_rapidjson)->Unit(benchmark::kMicrosecond);

// Console output plus the time per iteration of each run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            // The median when repetitions are asked for, else the single run.
            if (run.run_type == Run::RT_Iteration && !times.contains(run.run_name.function_name)) {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ndocument: %zu bytes\n", document().size());
    for (const char* op : {"read", "write"}) {
        const auto ours = reporter.times.find(std::string(op) + "_inkwarden");
        if (ours == reporter.times.end()) continue;
        for (const char* peer : {"nlohmann", "rapidjson"}) {
            const auto other = reporter.times.find(std::string(op) + "_" + peer);
            if (other == reporter.times.end()) continue;
            std::printf("%s: inkwarden / %s = %.2f\n", op, peer, ours->second / other->second);
        }
    }
    benchmark::Shutdown();
}
