/*
 * Builds a two-track session over generated noise and changes it round by round, handing the
 * player a fresh immutable snapshot each time while the working copy stays with the caller. The
 * plugin it installs as the CLAP host's processor adds to process-wide counters when it is made,
 * destroyed or run, so a test can compare the counts before and after. The host guard has to be
 * alive while processors are being made, since its destructor takes the factory away again.
 */
#pragma once
// A session under steady editing while it plays: parameter edits, automation,
// locates, new loops, tracks added and removed and processors added, as the
// GUI thread sends them. A hosted test processor counts where it is destroyed.
#include <atomic>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dsp/plugin.h"
#include "log/log.h"
#include "mix/hosts.h"
#include "model/insert.h"
#include "model/session.h"
#include "playback/player.h"

namespace quorvane::playback::busy {

// Atomic because processors may be made, run and destroyed on different threads.
struct Lifetimes {
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> destroyed_on_audio_thread{0};
    std::atomic<int> blocks{0};
};

// One instance for the whole process that is never reset, so a test measures by differences from
// the values it read at its start.
inline Lifetimes& lifetimes() {
    static Lifetimes l;
    return l;
}

inline constexpr std::string_view kCountedId = "clap:counted";

// Halves its input; counts its lives and blocks.
class Counted final : public dsp::Plugin {
public:
    Counted() { ++lifetimes().made; }
    ~Counted() override {
        ++lifetimes().destroyed;
        // Asks about the thread running the destructor, which is the one that dropped the last
        // owner.
        if (log::is_audio_thread()) ++lifetimes().destroyed_on_audio_thread;
    }
    const dsp::PluginInfo& info() const override {
        static const dsp::PluginInfo i{kCountedId, "Counted", "Counted", {}};
        return i;
    }
    void reset() override {}
    bool set_param(std::string_view, float) override { return false; }
    std::optional<float> param(std::string_view) const override { return std::nullopt; }

protected:
    void do_prepare(float, std::size_t, std::size_t) override {}
    void do_process(dsp::Buffers buffers, std::size_t frames) override {
        // Counts once per call, however many channels or frames the block has.
        ++lifetimes().blocks;
        for (auto b : buffers) {
            for (std::size_t i = 0; i < frames; ++i) b[i] *= 0.5f;
        }
    }
};

// Yields null for an id other than the counted one.
inline std::unique_ptr<dsp::Plugin> make_counted(std::string_view id) {
    if (id != kCountedId) return nullptr;
    return std::make_unique<Counted>();
}

// Installs the counted processor as the CLAP host's only one for the scope.
class CountedHost {
public:
    CountedHost() { mix::set_hosted_factory(mix::Host::Clap, &make_counted); }
    ~CountedHost() { mix::set_hosted_factory(mix::Host::Clap, nullptr); }
};

class BusyEdits {
public:
    static constexpr model::SourceId kNoise{5150};
    static constexpr std::int64_t kLength = 96000;

    BusyEdits() : s_(model::Session::make("busy", 48000)) {
        audio_io::AudioBuffer b;
        b.sample_rate = 48000;
        b.channels.assign(2, std::vector<float>(kLength));
        // The fixed seed gives the same noise on each run. The top 24 bits of `x` scale to [0, 1),
        // then shift and halve to [-0.25, 0.25).
        std::uint32_t x = 31337;
        for (auto& ch : b.channels) {
            for (float& v : ch) {
                x = x * 1664525u + 1013904223u;
                v = (static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f) * 0.5f;
            }
        }
        s_.pool.insert(kNoise, model::SourceAudio::make_shared(std::move(b)));
        const auto a = add_noise_track({"eq_7band", "compressor", std::string(kCountedId)});
        track(a).mixer.inserts[1]->params.mut()["lookahead"] = 2.0f;
        track(a).lane_mut(model::AutoParam::Volume{}).points.mut() = {{0, -12.0f}, {40000, 0.0f}};
        track(a).lane_mut(model::AutoParam::Plugin{0, "low_mid_gain"}).points.mut() = {{0, -6.0f}, {30000, 6.0f}};
        const auto b2 = add_noise_track({"mod_delay", "room_reverb"});
        track(b2).lane_mut(model::AutoParam::Pan{0}).points.mut() = {{0, -1.0f}, {48000, 1.0f}};
        first_ = a;
        second_ = b2;
    }

    // Copies the session, so later edits to `s_` go into the next snapshot and not into one the
    // player already holds.
    SessionPtr snapshot() const { return std::make_shared<const model::Session>(s_); }
    const model::Session& session() const { return s_; }
    // The loop the transport plays at the start.
    static std::pair<std::int64_t, std::int64_t> loop() { return {0, 30000}; }

    // One round of editing: always a parameter edit; now and then a locate,
    // a new loop, a new track, a new processor or a removed track.
    void step(Player& p, int round) {
        // The remainder keeps the sign of `round`: a negative round matches none of the conditions
        // below and makes only these two edits, with -10 giving a gain of -3.
        track(first_).mixer.inserts[0]->params.mut()["low_mid_gain"] = static_cast<float>(round % 7);
        track(second_).mixer.volume_db = -static_cast<float>(round % 5);
        if (round % 10 == 3) added_.push_back(add_noise_track({"eq_7band", std::string(kCountedId)}));
        // Slot 2 is free on an added track, whose two inserts fill slots 0 and 1. Round 7 sets a
        // lookahead of 4, round 17 replaces or adds a compressor with 2.
        if (round % 10 == 7 && !added_.empty()) {
            // A processor with a lookahead: the engine's latency grows.
            auto& ins = track(added_.back()).mixer.inserts[2];
            ins = model::Insert::make("compressor");
            ins->params.mut()["lookahead"] = static_cast<float>(1 + round % 4);
        }
        // Two tracks come and one goes every twenty rounds: round 15 removes the one from round 3
        // and keeps that from round 13. Needing more than one leaves the newest in place.
        if (round % 20 == 15 && added_.size() > 1) {
            const auto gone = added_.front();
            model::erase_if(s_.tracks, [&](const auto& t) { return t->id == gone; });
            added_.erase(added_.begin());
        }
        // Sent after all of the round's model edits, so the player sees them as one change.
        p.update_session(snapshot());
        // Round 5 locates to 4985; round 61 wraps from 60817 to 817.
        if (round % 4 == 1) (void)p.commands.send(Cmd{Cmd::Locate{(round * 997) % 60000}});
        if (round % 6 == 5) {
            // Round 5 starts at 1655 and loops to 21705; the loop grows by ten frames per round.
            const std::int64_t from = (round * 331) % 20000;
            p.play(from, std::nullopt, std::pair<std::int64_t, std::int64_t>{from, from + 20000 + round * 10});
        }
    }

    // Hosted test processors the session holds now.
    int counted_in_session() const {
        int n = 0;
        for (const auto& t : s_.tracks) {
            // An insert slot may be empty, hence the null test before the id is compared.
            for (const auto& ins : t->mixer.inserts) n += ins && ins->plugin == kCountedId ? 1 : 0;
        }
        return n;
    }
    std::optional<model::TrackId> newest() const {
        if (added_.empty()) return std::nullopt;
        return added_.back();
    }

private:
    model::Track& track(model::TrackId id) {
        for (auto& t : s_.tracks.mut_range())
            if (t->id == id) return t.mut();
        throw std::logic_error("no such track");
    }

    // The order of `inserts` decides the slots, which `step` addresses by number. More names than
    // slots makes `at` throw.
    model::TrackId add_noise_track(const std::vector<std::string>& inserts) {
        const auto id = s_.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        model::Clip c;
        c.id = model::ClipId{s_.alloc_id()};
        c.length = kLength;
        c.content = model::ClipContent::Audio{kNoise, 0};
        auto& t = track(id);
        t.active_mut()->clips.push_back(c);
        for (std::size_t k = 0; k < inserts.size(); ++k) t.mixer.inserts.at(k) = model::Insert::make(inserts[k]);
        return id;
    }

    model::Session s_;
    // These two never enter `added_`, so no round removes them and `step` can always find them.
    model::TrackId first_{};
    model::TrackId second_{};
    // Oldest first: `step` removes from the front and puts processors on the back.
    std::vector<model::TrackId> added_;
};

}  // namespace quorvane::playback::busy
