// Writes and reads a 50 MB session-like document with our writer and reader and
// with nlohmann's dump()/parse() on the same data, runs interleaved, and compares
// the medians. Both writers make the same pretty text from the same value; both
// readers build a value from the same text (ours also checks it strictly).
// Times are the measuring thread's CPU time, so waiting for a core on a busy
// machine is not counted.
#include <cstdio>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/compare.h"
#include "json/text.h"
#include "json/writer.h"

namespace {

using quorvane::json::Value;
namespace qb = quorvane::bench;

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

template <class F>
qb::Run timed(F f) {
    return [f] {
        const double t0 = qb::thread_cpu_now();
        const bool ok = f();
        const double dt = qb::thread_cpu_now() - t0;
        return ok ? dt : -1.0;
    };
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times: CPU time of the measuring thread (all work here runs in it)\n");
    const Value& doc = document();
    const std::string& text = document_text();
    const auto r = qb::interleave({
        {"write ours", timed([&] { return !quorvane::json::to_text(doc).empty(); })},
        {"write nlohmann", timed([&] { return !doc.dump(2).empty(); })},
        {"read ours", timed([&] { return quorvane::json::parse(text).has_value(); })},
        {"read nlohmann", timed([&] { return !Value::parse(text).is_null(); })},
    });
    if (!r) return 1;
    std::printf("document: %.1f MB of pretty JSON text\n", static_cast<double>(text.size()) / 1e6);
    // No slower than the general-purpose library on the same work.
    qb::print_comparison("write the document", {"nlohmann dump(2)", (*r)[1]}, {"ours (to_text)", (*r)[0]},
                         qb::Goal::at_least(1));
    qb::print_comparison("read the document", {"nlohmann parse", (*r)[3]}, {"ours (parse)", (*r)[2]},
                         qb::Goal::at_least(1));
    return 0;
}
