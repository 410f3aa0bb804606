// Writes and reads a 50 MB session-like document with our writer and reader and
// with nlohmann's dump()/parse() on the same data, then prints the speed ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "json/text.h"
#include "json/writer.h"

namespace {

using quorvane::json::Value;

// Tracks of clips with numbers of every kind, names and nested automation.
const Value& document() {
    static const Value doc = [] {
        std::mt19937_64 rng(1);
        std::uniform_real_distribution<double> gain(-96.0, 12.0);
        Value root = Value::object();
        root["format_version"] = 1;
        root["name"] = "Benchmark session";
        Value tracks = Value::array();
        std::string probe;
        for (int t = 0; probe.size() < 50u * 1000 * 1000; ++t) {
            Value track = Value::object();
            track["id"] = static_cast<std::uint64_t>(t + 1);
            track["name"] = "Track " + std::to_string(t) + " \"lead\" \u00e9";
            track["volume_db"] = gain(rng);
            track["pan"] = std::vector<double>{-0.25, 0.25};
            Value clips = Value::array();
            for (int c = 0; c < 40; ++c) {
                Value clip = Value::object();
                clip["id"] = rng() >> 20;
                clip["name"] = "Take " + std::to_string(c);
                clip["start"] = static_cast<std::int64_t>(rng() >> 30) - (std::int64_t{1} << 32);
                clip["length"] = rng() >> 40;
                clip["gain_db"] = gain(rng);
                clip["rate"] = static_cast<double>(static_cast<float>(gain(rng) / 10));
                clip["muted"] = (rng() & 1) != 0;
                clip["colour"] = nullptr;
                Value env = Value::array();
                for (int p = 0; p < 8; ++p) env.push_back(Value::array({rng() >> 44, gain(rng)}));
                clip["envelope"] = std::move(env);
                clips.push_back(std::move(clip));
            }
            track["clips"] = std::move(clips);
            tracks.push_back(std::move(track));
            if (t % 50 == 49) probe = root.dump() + tracks.dump(2);
        }
        root["tracks"] = std::move(tracks);
        return root;
    }();
    return doc;
}

const std::string& document_text() {
    static const std::string text = quorvane::json::to_text(document());
    return text;
}

void BM_WriteOurs(benchmark::State& state) {
    const Value& doc = document();
    document_text();
    for (auto _ : state) {
        std::string text = quorvane::json::to_text(doc);
        benchmark::DoNotOptimize(text.data());
    }
    // Both writers are measured against the same document size, so the ratio of
    // rates is the ratio of times.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}

void BM_WriteNlohmann(benchmark::State& state) {
    const Value& doc = document();
    document_text();
    for (auto _ : state) {
        std::string text = doc.dump(2);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}

void BM_ReadOurs(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        auto v = quorvane::json::parse(text);
        if (!v) state.SkipWithError(v.error().message.c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadNlohmann(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        Value v = Value::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteNlohmann)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadNlohmann)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Collects bytes per second of each run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        auto ratio = [this](const char* what, const char* ours, const char* theirs) {
            auto a = rates_.find(ours), b = rates_.find(theirs);
            if (a == rates_.end() || b == rates_.end() || b->second <= 0) return;
            std::printf("%-6s ours %8.1f MB/s  nlohmann %8.1f MB/s  ratio %.2fx\n", what, a->second / 1e6,
                        b->second / 1e6, a->second / b->second);
        };
        std::printf("document: %.1f MB of pretty JSON text\n", static_cast<double>(document_text().size()) / 1e6);
        ratio("write", "BM_WriteOurs/min_time:2.000", "BM_WriteNlohmann/min_time:2.000");
        ratio("read", "BM_ReadOurs/min_time:2.000", "BM_ReadNlohmann/min_time:2.000");
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
