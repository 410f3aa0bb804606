// What following the session costs the engine per block with 500 tracks:
// the held snapshot itself (no hashing), a changed snapshot of the same
// structure (one fingerprint), and the fingerprint alone. The goal for a
// changed snapshot is below 50 microseconds.
#include <cstdio>
#include <memory>

#include "bench/support/compare.h"
#include "mix/engine.h"

namespace {

using namespace quorvane;
namespace qb = quorvane::bench;

model::Session big_session() {
    auto s = model::Session::make("Bench", 48000);
    for (int b = 0; b < 16; ++b) s.add_bus(fmt::format("Bus {}", b), model::ChannelFormat::Stereo);
    for (int i = 0; i < 500; ++i) {
        const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        for (auto& t : s.tracks.mut_range()) {
            if (t->id != id) continue;
            auto& m = t.mut().mixer;
            m.inserts[0] = model::Insert::make("eq_7band");
            m.inserts[1] = model::Insert::make("compressor");
            m.inserts[4] = model::Insert::make("clap:some.vendor.plugin");
            model::SendSlot send;
            send.target = model::Route::Bus{s.busses[static_cast<std::size_t>(i % 16)].id};
            m.sends[0] = send;
            m.output = model::Route::Hardware{"Out 3-4"};
        }
    }
    return s;
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times by this thread's CPU clock\n");
    auto held = std::make_shared<const model::Session>(big_session());
    mix::MixEngine same(512, 48000.0f);
    same.ensure_synced(held);

    auto base = big_session();
    auto a = std::make_shared<const model::Session>(base);
    base.tracks.mut(7).mut().mixer.volume_db = -3.0f;  // same structure, another snapshot
    auto b = std::make_shared<const model::Session>(base);
    mix::MixEngine changed(512, 48000.0f);
    changed.ensure_synced(a);
    bool flip = false;
    // The memory a sync retires is freed by another thread in the program, so
    // freeing it here stays outside the figure: each call is timed alone (the
    // clock's own cost, well under a microsecond, is inside).
    const qb::Run changed_run = [&] {
        constexpr int kCalls = 500;
        double total = 0;
        for (int i = 0; i < kCalls; ++i) {
            const double t0 = qb::thread_cpu_now();
            changed.ensure_synced(flip ? a : b);
            total += qb::thread_cpu_now() - t0;
            flip = !flip;
            changed.retired_memory.clear();
        }
        return total / kCalls;
    };

    const auto r = qb::interleave({
        {"held snapshot", qb::batched([&] {
             same.ensure_synced(held);
             asm volatile("" : : "r"(&same.fingerprint_value) : "memory");  // the result counts as read
         })},
        {"changed snapshot", changed_run},
        {"fingerprint", qb::batched([&] {
             const auto f = mix::fingerprint(*held);
             asm volatile("" : : "r"(&f) : "memory");
         })},
    });
    if (!r) return 1;
    std::printf("500 tracks, 16 busses\n");
    qb::print_spread({"held snapshot (no hashing)", (*r)[0]});
    qb::print_figure("a changed snapshot of the same structure", {"changed snapshot (one fingerprint)", (*r)[1]},
                     qb::Goal::at_most(50e-6));
    qb::print_spread({"fingerprint alone", (*r)[2]});
    return 0;
}
