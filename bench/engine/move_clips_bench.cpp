// Moving every clip of the 100 tracks x 1,000 clips session of the heavy
// sessions (`clips_and_markers`): what the drag outline asks each frame
// (`landings`, then `locked_by` for the refusal) and the move itself
// (`move_clips`: the lock test, taking the clips out, laying them again).
//
// Cases (CPU time of the measuring thread per call, the session made outside
// the figure):
// - landings of all 100,000 clips by one second;
// - locked_by of those landings, with no clip locked and with every 100th
//   clip locked (the others then land beside the locked ones, never on them);
// - landings and locked_by together, as one frame of the drag outline;
// - move_clips of all 100,000 clips by one second, and by a quarter second
//   onto the clips' own neighbours' gaps with every 100th clip locked;
// - move_clips of all of them onto one track (every clip lands on clips
//   landing there too, later ones over earlier ones);
// - landings and move_clips of the same clips as MIDI clips on tracks in
//   ticks, moved into a slower tempo, so that every clip grows and each but
//   the last of a track stops at the next.
//
// Goals: landings and locked_by of all clips together under 16 ms (a frame of
// the drag outline); move_clips of all of them under 0.3 s.
#include <cstdio>
#include <optional>
#include <vector>

#include "bench/gui/heavy_sessions.h"
#include "bench/support/compare.h"
#include "engine/edit_ops.h"
#include "model/session.h"

namespace {

namespace qb = quorvane::bench;
namespace model = quorvane::model;
namespace edit = quorvane::engine::edit;

constexpr std::int64_t kSecond = quorvane::bench::heavy::kRate;

std::vector<model::ClipId> every_clip(const model::Session& s) {
    std::vector<model::ClipId> out;
    for (const auto& t : s.tracks)
        if (const auto* p = t->active())
            for (const auto& c : p->clips) out.push_back(c.id);
    return out;
}

// Every 100th clip of every track locked against editing.
model::Session with_locks(model::Session s) {
    for (auto& h : s.tracks.mut_range()) {
        auto& clips = h.mut().active_mut()->clips;
        for (std::size_t i = 0; i < clips.size(); i += 100) clips[i].edit_locked = true;
    }
    return s;
}

// `plain` with its tracks in ticks holding one-note MIDI clips, the tempo
// falling from 120 to 50 bpm at 2,000 s, where the last clips end: moved by
// 2,000 s, each clip would span 2.4 s and stops at the next, 2 s on.
constexpr std::int64_t kSlowFrom = 2000 * kSecond;
model::Session midi_in_ticks(const model::Session& plain) {
    model::Session s = plain;
    quorvane::midi::Sequence seq;
    seq.notes.push_back(quorvane::midi::Note{});
    const model::Clip shape = model::Clip::midi("m", kSecond, std::move(seq));
    for (auto& h : s.tracks.mut_range()) {
        model::Track& t = h.mut();
        t.kind = model::TrackKind::Midi;
        t.ticks_timebase = true;
        for (auto& c : t.active_mut()->clips) c.content = shape.content;
    }
    // 2,000 s at 120 bpm and 960 ticks a beat.
    (void)s.tempo.set_tempo(3'840'000, 50.0);
    return s;
}

void report(const char* what, const qb::Run& run, double goal_seconds = 0.0) {
    std::vector<double> figures;
    for (std::size_t i = 0; i < qb::runs(); ++i) {
        const double t = run();
        if (t < 0) {
            std::printf("%-66s failed\n", what);
            return;
        }
        figures.push_back(t);
    }
    const auto s = qb::spread_of(figures);
    std::printf("%-66s median %9.2f ms  (min %.2f, max %.2f, %zu runs)", what, s.median * 1e3, s.min * 1e3,
                s.max * 1e3, s.runs);
    if (goal_seconds > 0.0)
        std::printf("  goal < %.0f ms: %s", goal_seconds * 1e3, s.median < goal_seconds ? "met" : "NOT met");
    std::printf("\n");
}

// One move of `ids` on a copy of `base` made outside the figure; fails when
// the move is refused or moves fewer than `expected` clips.
qb::Run move_run(const model::Session& base, const std::vector<model::ClipId>& ids, std::int64_t by,
                 std::optional<model::TrackId> onto, std::size_t expected) {
    return [&base, &ids, by, onto, expected] {
        model::Session s = base;
        const double t0 = qb::thread_cpu_now();
        const auto moved = edit::move_clips(s, ids, by, onto);
        const double t = qb::thread_cpu_now() - t0;
        if (!moved || *moved != expected) {
            std::fprintf(stderr, "move_clips: %s\n",
                         moved ? std::to_string(*moved).c_str() : edit::refused(moved.error()).message().c_str());
            return -1.0;
        }
        return t;
    };
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times: CPU time of the measuring thread per call; 100 tracks x 1,000 clips\n");
    const model::Session plain = quorvane::bench::heavy::clips_and_markers();
    const model::Session locked = with_locks(plain);
    const std::vector<model::ClipId> ids = every_clip(plain);
    const std::size_t unlocked = ids.size() - ids.size() / 100;

    const auto landed = edit::landings(plain, ids, kSecond, std::nullopt);
    const auto beside = edit::landings(locked, ids, kSecond / 4, std::nullopt);
    if (landed.size() != ids.size() || beside.size() != unlocked || edit::locked_by(plain, landed) ||
        edit::locked_by(locked, beside)) {
        std::fprintf(stderr, "unexpected landings\n");
        return 1;
    }

    const model::Session grow = midi_in_ticks(plain);
    const auto grown = edit::landings(grow, ids, kSlowFrom, std::nullopt);
    if (grown.size() != ids.size() || grown[0].clip.start != kSlowFrom || grown[0].clip.length != 2 * kSecond) {
        std::fprintf(stderr, "unexpected landings in ticks\n");
        return 1;
    }

    report("landings, 100,000 clips", qb::batched([&] { (void)edit::landings(plain, ids, kSecond, std::nullopt); }));
    report("locked_by, 100,000 landings, none locked",
           qb::batched([&] { (void)edit::locked_by(plain, landed); }));
    report("locked_by, 99,000 landings, every 100th clip locked",
           qb::batched([&] { (void)edit::locked_by(locked, beside); }));
    report("drag outline: landings + locked_by, 100,000 clips", qb::batched([&] {
               const auto l = edit::landings(plain, ids, kSecond, std::nullopt);
               (void)edit::locked_by(plain, l);
           }),
           0.016);
    report("drag outline: landings + locked_by, every 100th locked", qb::batched([&] {
               const auto l = edit::landings(locked, ids, kSecond / 4, std::nullopt);
               (void)edit::locked_by(locked, l);
           }),
           0.016);
    report("move_clips, 100,000 clips by 1 s", move_run(plain, ids, kSecond, std::nullopt, ids.size()), 0.3);
    report("move_clips, 99,000 clips by 0.25 s, every 100th locked",
           move_run(locked, ids, kSecond / 4, std::nullopt, unlocked), 0.3);
    report("move_clips, 100,000 clips onto one track",
           move_run(plain, ids, kSecond, plain.tracks[0]->id, ids.size()));
    report("landings, 100,000 MIDI clips in ticks growing into a slower tempo",
           qb::batched([&] { (void)edit::landings(grow, ids, kSlowFrom, std::nullopt); }));
    report("move_clips, 100,000 MIDI clips in ticks growing into a slower tempo",
           move_run(grow, ids, kSlowFrom, std::nullopt, ids.size()));
    return 0;
}
