// The strip's meter, surround panner, insert and instrument sections, drawn
// headless with a real engine: which meter a track gets and how its held
// levels fall, where the panner's speakers sit and what its drags run, the
// insert and instrument slots with their menus, and the hosted plug-in menus'
// vendor order.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "dsp/catalog.h"
#include "dsp/hosted_info.h"
#include "engine/plugin_failures.h"
#include "engine/services.h"
#include "gui/shell/app.h"
#include "gui/mix_window/mix_window.h"
#include "gui/mix_window/sections.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"
#include "support/patience.h"

namespace quorvane::gui {
namespace {

namespace mw = mix_window;
using imx::AccessAction;
using imx::Role;
using imx::Shape;
using imx::Vec2;
using model::ChannelFormat;
using model::TrackKind;
using testing::AppFixture;

// A plug-in host's registry answering a fixed listing.
class FakeRegistry : public engine::PluginRegistry {
public:
    // instrument comes last and defaults to false, so a listing row with three texts describes an
    // effect and a fourth value of true makes it an instrument.
    struct Entry {
        std::string id, name, vendor;
        bool instrument = false;
    };
    FakeRegistry(std::vector<Entry> entries, bool audio_unit = false)
        : entries_(std::move(entries)), audio_unit_(audio_unit) {}

    // Builds the listing anew on each call and counts the calls. The result is an array of
    // objects, the shape that menu_plugins reads.
    json::Value scan() override {
        ++scans;
        json::Value out = json::Value::array();
        for (const auto& e : entries_) {
            json::Value d = json::Value::object();
            d["id"] = e.id;
            d["name"] = e.name;
            // An Audio Unit listing gives the maker under another key than the CLAP and VST3 ones,
            // so the reader must choose the key by host.
            d[audio_unit_ ? "manufacturer" : "vendor"] = e.vendor;
            d["is_instrument"] = e.instrument;
            out.push_back(std::move(d));
        }
        return out;
    }
    json::Value rescan() override { return scan(); }
    // Counts a lookup before searching, so unknown ids count too; a test can then prove that
    // drawing asks once per frame however many slots show the plug-in.
    std::optional<dsp::PluginInfo> plugin_info(std::string_view id) override {
        ++lookups;
        for (const auto& e : entries_)
            if (e.id == id)
                return *dsp::make_hosted_info(e.id, e.name, e.instrument ? dsp::Category::Instrument : dsp::Category::Eq,
                                              e.instrument, {});
        return std::nullopt;
    }
    int scans = 0;
    int lookups = 0;

private:
    std::vector<Entry> entries_;
    bool audio_unit_ = false;
};

// A player with one editor per (track, slot) it is told about.
class EditorPlayer : public testing::FakePlayer {
public:
    using FakePlayer::FakePlayer;
    // editors says which slots have an editor and is filled by the test; open says which are
    // showing and changes through open_editor and close_editor.
    bool has_editor(model::TrackId track, std::uint64_t slot) override { return editors.contains({track.value, slot}); }
    bool editor_open(model::TrackId track, std::uint64_t slot) override { return open.contains({track.value, slot}); }
    // Does not consult editors: a set error refuses the call and leaves open as it was, otherwise
    // the slot is marked open. Opening twice changes nothing, as open is a set.
    std::expected<void, std::string> open_editor(model::TrackId track, std::uint64_t slot) override {
        if (error) return std::unexpected(*error);
        open.insert({track.value, slot});
        return {};
    }
    void close_editor(model::TrackId track, std::uint64_t slot) override { open.erase({track.value, slot}); }

    std::set<std::pair<std::uint64_t, std::uint64_t>> editors, open;
    std::optional<std::string> error;
};

// Joins the app fixture, with its real engine, to an imx harness. Tests edit the session directly,
// draw one section per frame, and then look at recorded shapes, accessible nodes, or the commands
// the port received.
struct Sections : AppFixture {
    explicit Sections(Vec2 size = {1200.0f, 900.0f}) : h(size) {}
    imx::Harness h;

    model::TrackId add(TrackKind kind, ChannelFormat format = ChannelFormat::Stereo) {
        return session().add_track(kind, format);
    }
    // Returns a snapshot, so a command run while drawing does not change the track being drawn. It
    // also means that a test has to call this again to see what a command did. The track must
    // exist, as the pointer is dereferenced unchecked.
    model::Track copy(model::TrackId id) { return *app->engine->session().track(id); }
    void frame(const std::function<void(imx::Ui&)>& draw) { h.frame(draw); }
    // Takes three frames: one with the pointer hovering, one with the button down and one with it
    // up. The pointer stays where it is afterwards, so later frames show the hovered colours until
    // a test moves it away.
    void click(Vec2 at, const std::function<void(imx::Ui&)>& draw, imx::PointerButton b = imx::PointerButton::Primary) {
        h.move_to(at);
        frame(draw);
        h.press(at, b);
        frame(draw);
        h.release(at, b);
        frame(draw);
    }
    // Activates a menu entry or submenu the way assistive tools do.
    bool activate(Role role, std::string_view name) {
        // Looks the node up in the last frame drawn and only queues the click; the caller must
        // draw another frame before the entry acts on it. A missing entry gives false, which lets
        // tests report it with ASSERT_TRUE.
        const imx::AccessNode* n = h.node(role, name);
        if (!n) return false;
        h.ctx().actions().push({n->id, AccessAction::Click, {}});
        return true;
    }
    // The pointers lead into the harness's recording, so read them before the next frame is drawn.
    std::vector<const Shape*> shapes(Shape::Kind kind) {
        std::vector<const Shape*> out;
        for (const Shape& s : h.shapes())
            if (s.kind == kind) out.push_back(&s);
        return out;
    }
    const Shape* text(std::string_view t) {
        for (const Shape& s : h.shapes())
            if (s.kind == Shape::Kind::Text && s.text == t) return &s;
        return nullptr;
    }
    // Wants both corners to match exactly and keeps the last match, since a later fill over the
    // same rectangle is the one that is seen.
    const Shape* fill_at(imx::Rect r) {
        const Shape* found = nullptr;
        for (const Shape& s : h.shapes())
            if (s.kind == Shape::Kind::RectFilled && s.points[0] == r.min && s.points[1] == r.max) found = &s;
        return found;
    }
};

imx::Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return imx::Color32::from_rgb(r, g, b); }

// ---- meters -------------------------------------------------------------------

TEST(MixMeters, AsksThePlayerOnlyWhileSomethingCanProduceLevels) {
    AppFixture f;
    const model::TrackId t = f.add_track();
    // A null answer must also cost nothing, which the copy count on the next line confirms: the
    // player is not asked at all.
    EXPECT_EQ(mw::frame_meters(*f.app), nullptr);  // stopped, nothing armed
    EXPECT_EQ(f.player_state->meter_copies, 0);

    f.app->engine->transport.playing = true;
    f.player_state->meters.tracks[t].peaks = {0.5f, 0.25f};
    // Every call takes a new copy, so three calls raise the count to three.
    for (int i = 0; i < 3; ++i) {
        const MeterSnapshot* s = mw::frame_meters(*f.app);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->tracks.at(t).peaks, (std::vector<float>{0.5f, 0.25f}));
    }
    EXPECT_EQ(f.player_state->meter_copies, 3);

    // Stopped: an armed track only counts while the input is open.
    f.app->engine->transport.playing = false;
    f.track(t).mixer.record_arm = true;
    // Arming is not enough while the input is closed. After ensure_input() has made a recorder,
    // the same armed track gets its levels.
    EXPECT_EQ(mw::frame_meters(*f.app), nullptr);
    f.app->ensure_input();
    ASSERT_TRUE(f.app->recorder);
    EXPECT_NE(mw::frame_meters(*f.app), nullptr);
    f.track(t).mixer.record_arm = false;
    f.track(t).mixer.input_monitor = true;
    EXPECT_NE(mw::frame_meters(*f.app), nullptr);
    f.track(t).mixer.input_monitor = false;
    EXPECT_EQ(mw::frame_meters(*f.app), nullptr);
    // Three copies while playing, one for the armed track and one for the monitored one. The two
    // null answers in this stretch added none.
    EXPECT_EQ(f.player_state->meter_copies, 5);

    AppFixture silent(false);
    silent.app->engine->transport.playing = true;
    EXPECT_EQ(mw::frame_meters(*silent.app), nullptr);
}

TEST(MixMeters, ChoiceFollowsFormatAndMasterOutput) {
    Sections x;
    struct Case {
        TrackKind kind;
        ChannelFormat format;
        mw::MeterKind want;
        std::size_t channels;
    };
    // The bars are capped at 16: third-order ambisonics has (3 + 1) squared = 16 channels, fourth
    // order has 25 and still gets 16. Order 0 is expected to give 4, which is the count of first
    // order.
    const Case cases[] = {
        {TrackKind::Audio, ChannelFormat::Mono, mw::MeterKind::One, 1},
        {TrackKind::Midi, ChannelFormat::Mono, mw::MeterKind::One, 1},
        {TrackKind::Audio, ChannelFormat::Stereo, mw::MeterKind::Two, 2},
        {TrackKind::Aux, ChannelFormat::Surround51, mw::MeterKind::Multi, 6},
        {TrackKind::Audio, ChannelFormat::Atmos916, mw::MeterKind::Multi, 16},
        {TrackKind::Audio, ChannelFormat::ambisonics(3), mw::MeterKind::Multi, 16},
        {TrackKind::Audio, ChannelFormat::ambisonics(4), mw::MeterKind::Multi, 16},
        {TrackKind::Audio, ChannelFormat::ambisonics(0), mw::MeterKind::Multi, 4},
    };
    for (const Case& c : cases) {
        const model::TrackId id = x.add(c.kind, c.format);
        // Written again after adding, so that the case's format holds whatever add_track made of
        // it for this kind of track.
        x.track(id).format = c.format;
        const auto choice = mw::meter_choice(x.session(), x.copy(id));
        EXPECT_EQ(choice.kind, c.want) << c.format.label();
        EXPECT_EQ(choice.channels, c.channels) << c.format.label();
    }

    const model::TrackId master = x.add(TrackKind::Master);
    EXPECT_EQ(mw::meter_choice(x.session(), x.copy(master)).kind, mw::MeterKind::Two);  // stereo path
    // The master's meter follows the first output path and not the track's own format: a 7.1 path
    // turns its two bars into eight.
    x.session().outputs.front().format = ChannelFormat::Surround71;
    auto m = mw::meter_choice(x.session(), x.copy(master));
    EXPECT_EQ(m.kind, mw::MeterKind::Multi);
    EXPECT_EQ(m.channels, 8u);
    // Mono, too wide an ambisonic format or no path at all: stereo.
    for (const ChannelFormat f : {ChannelFormat(ChannelFormat::Mono), ChannelFormat::ambisonics(4)}) {
        // The master differs from other tracks here. A mono track gets one bar and a fourth-order
        // one 16, but on the master both formats fall back to the stereo pair.
        x.session().outputs.front().format = f;
        m = mw::meter_choice(x.session(), x.copy(master));
        EXPECT_EQ(m.kind, mw::MeterKind::Two) << f.label();
        EXPECT_EQ(m.channels, 2u);
    }
    x.session().outputs.clear();
    EXPECT_EQ(mw::meter_choice(x.session(), x.copy(master)).kind, mw::MeterKind::Two);
}

TEST(MixMeters, HeldLevelsRiseAtOnceAndFall26DbPerSecond) {
    imx::Harness h;
    const model::TrackId t{7};
    std::vector<float> held;
    const std::vector<float> loud{0.8f, 0.4f, 0.2f};
    // Levels are held in the context under the track id, so the frames that follow continue from
    // this one. A null pointer stands for a frame without new levels.
    h.frame([&](imx::Ui& ui) { held = mw::channel_levels(ui.ctx(), t, &loud, 3); });
    EXPECT_EQ(held, loud);

    // Silence for 30 frames: each channel follows 10^(-26 t / 20).
    for (int i = 1; i <= 30; ++i) {
        h.frame([&](imx::Ui& ui) { held = mw::channel_levels(ui.ctx(), t, nullptr, 3); });
        // A harness frame lasts 1/60 s. After 30 frames the fall is 13 dB, which takes the first
        // channel from 0.8 to about 0.18.
        const double t_s = i / 60.0;
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(held[c], loud[c] * std::pow(10.0, -26.0 * t_s / 20.0), 1e-4) << i;
    }
    // A louder value replaces the held one at once; a quieter one only stops the fall.
    const std::vector<float> next{0.9f, 0.0f, 0.15f};
    // The third channel has fallen from 0.2 to about 0.045 by now, so the incoming 0.15 is louder
    // than what is held and wins the max below, although it is quieter than the first peak.
    const float before2 = held[2];
    h.frame([&](imx::Ui& ui) { held = mw::channel_levels(ui.ctx(), t, &next, 3); });
    EXPECT_FLOAT_EQ(held[0], 0.9f);
    EXPECT_NEAR(held[2], std::max(before2 * std::pow(10.0f, -26.0f / 60.0f / 20.0f), 0.15f), 1e-6);

    // A stalled frame of one second lowers by 6.5 dB only.
    const float start = held[0];
    // A full second at 26 dB per second would take off 26 dB. The expected 6.5 dB is a quarter of
    // that, so the time counted for one frame is limited to 0.25 s and a stall does not empty the
    // meters.
    h.advance(1.0);
    h.frame([&](imx::Ui& ui) { held = mw::channel_levels(ui.ctx(), t, nullptr, 3); });
    EXPECT_NEAR(20.0 * std::log10(held[0] / start), -6.5, 1e-3);
}

TEST(MixMeters, MissingAndNonFiniteChannelsReadZeroAndTinyLevelsDrop) {
    imx::Harness h;
    std::vector<float> held;
    // Channel 0 is not a number and channels 2 and 3 are missing from the four asked for; all
    // three must read zero without disturbing the 0.5 between them.
    const std::vector<float> partial{std::nanf(""), 0.5f};
    h.frame([&](imx::Ui& ui) { held = mw::channel_levels(ui.ctx(), model::TrackId{1}, &partial, 4); });
    EXPECT_EQ(held, (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f}));
    const std::vector<float> inf{INFINITY};
    h.frame([&](imx::Ui& ui) { held = mw::channel_levels(ui.ctx(), model::TrackId{2}, &inf, 1); });
    EXPECT_EQ(held, (std::vector<float>{0.0f}));
    // Surplus channels go when the format narrows; levels follow the track id.
    h.frame([&](imx::Ui& ui) { held = mw::channel_levels(ui.ctx(), model::TrackId{1}, nullptr, 2); });
    ASSERT_EQ(held.size(), 2u);
    // Track 1 was last fed two frames ago, and 0.5 can have lost at most 0.87 dB since, which
    // leaves about 0.45. Anything above 0.4 shows that the frame for track 2 in between did not
    // replace its levels.
    EXPECT_GT(held[1], 0.4f);
    // One frame's fall of 0.43 dB brings this to about 0.00000999. A level just under 0.00001 must
    // become exactly zero, so that a silent meter does not go on fading for ever.
    const std::vector<float> tiny{0.0000105f};
    h.frame([&](imx::Ui& ui) { held = mw::channel_levels(ui.ctx(), model::TrackId{3}, &tiny, 1); });
    h.frame([&](imx::Ui& ui) { held = mw::channel_levels(ui.ctx(), model::TrackId{3}, nullptr, 1); });
    EXPECT_EQ(held[0], 0.0f);
}

TEST(MixMeters, DrawsBarsLabelsAndGainReduction) {
    Sections x;
    const model::TrackId surround = x.add(TrackKind::Audio, ChannelFormat::Surround51);
    x.track(surround).format = ChannelFormat::Surround51;
    const model::TrackId stereo = x.add(TrackKind::Audio);
    MeterSnapshot snap;
    snap.tracks[surround].peaks = {1.0f, 0.5f, 0.5f, 0.1f, 0.3f, 0.3f};
    // The reduction comes from the app's own meter state and is set for the stereo track alone,
    // which is why the surround drawing must not show "-1".
    x.app->meters.tracks[stereo].reduction = 0.6f;
    const imx::Rect rect{{100.0f, 100.0f}, {140.0f, 400.0f}};
    const auto draw = [&](model::TrackId id, const MeterSnapshot* s) {
        x.frame([&](imx::Ui& ui) {
            // A named copy, so that the track lives through the whole strip_meter call.
            const model::Track t = x.copy(id);
            mw::strip_meter(*x.app, ui, {t, {}, 0.0f, 98.0f}, s, rect);
        });
    };
    draw(surround, &snap);
    for (const char* label : {"L", "R", "C", "LFE", "Ls", "Rs"}) EXPECT_NE(x.text(label), nullptr) << label;
    EXPECT_EQ(x.text("-1"), nullptr);

    draw(stereo, nullptr);
    const Shape* gr = x.text("-1");
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(gr->color, rgb(230, 210, 60));
    // Above the meter, centred on it.
    EXPECT_LT(gr->points[0].y, 97.0f);
    // Together with the line above, this puts the label in the strip between y 80 and 97, over the
    // meter's top edge at 100.
    EXPECT_GT(gr->points[0].y, 80.0f);
    // The meter's middle is x 120 and the point is the text's left edge, so centred text has to
    // start a little to the left of 120.
    EXPECT_GT(gr->points[0].x, 110.0f);
    EXPECT_LT(gr->points[0].x, 120.0f);
    x.app->meters.tracks[stereo].reduction = 0.1f;
    draw(stereo, nullptr);
    EXPECT_EQ(x.text("-1"), nullptr);
    // The reduction is rounded to whole decibels: 0.6 becomes 1 and is shown as "-1", 0.1 becomes
    // 0 and has no label. NaN has none either.
    EXPECT_EQ(mw::reduction_label(0.6f), "-1");
    EXPECT_EQ(mw::reduction_label(0.1f), std::nullopt);
    EXPECT_EQ(mw::reduction_label(NAN), std::nullopt);
}

// ---- surround panner ------------------------------------------------------------

TEST(MixPanner, SpeakersSitWhereTheLawPansThem) {
    // Counts the formats that get past the filter; without the check after the loop, a filter that
    // skipped all of them would pass unnoticed.
    int layouts = 0;
    for (const ChannelFormat f : ChannelFormat::ALL) {
        if (f.is_ambisonic() || f.channels() < 3) continue;
        ++layouts;
        const mw::PannerLayout layout = mw::panner_speakers(f);
        // positions has an entry for each channel, the LFE included, while speakers leaves the LFE
        // out. That is why drawn advances separately from the loop over the format's speakers.
        ASSERT_EQ(layout.positions.size(), f.channels());
        std::size_t drawn = 0;
        bool height = false;
        for (const model::Speaker s : f.speakers()) {
            height = height || model::is_height(s);
            if (s == model::Speaker::Lfe) continue;
            // at() throws if the layout draws fewer speakers than expected; a surplus is caught by
            // the count after the loop.
            const widgets::PannerSpeaker& p = layout.speakers.at(drawn++);
            EXPECT_EQ(p.name, model::speaker_label(s));
            EXPECT_EQ(p.height, model::is_height(s));
            // A round trip: a puck placed on the speaker's drawn spot must be panned to that
            // speaker's own angle, otherwise the picture and the pan law would disagree.
            const float az = dsp::pan::puck_azimuth(layout.positions, p.x, p.y);
            // The law answers a signed azimuth; left speakers sit left of centre.
            EXPECT_NEAR(std::abs(az), std::abs(model::azimuth(s)), 1e-3) << f.label() << " " << p.name;
            // The angles above are compared without their sign, so the side is checked here on its
            // own. A speaker at angle 0 belongs to neither side.
            if (model::azimuth(s) < 0.0f) {
                EXPECT_LT(p.x, 0.0f) << f.label() << " " << p.name;
            } else if (model::azimuth(s) > 0.0f) {
                EXPECT_GT(p.x, 0.0f) << f.label() << " " << p.name;
            }
            // Front centre fixes the axes: x 0 is the middle and y 1 is the front.
            if (s == model::Speaker::C) {
                EXPECT_NEAR(p.x, 0.0f, 1e-6);
                EXPECT_NEAR(p.y, 1.0f, 1e-6);
            }
        }
        EXPECT_EQ(drawn, layout.speakers.size()) << f.label();
        EXPECT_EQ(layout.height, height) << f.label();
    }
    EXPECT_GT(layouts, 20);
    const auto five_one = mw::panner_speakers(ChannelFormat::Surround51);
    std::vector<std::string> labels;
    for (const auto& s : five_one.speakers) labels.push_back(s.name);
    EXPECT_EQ(labels, (std::vector<std::string>{"L", "R", "C", "Ls", "Rs"}));
    // Index 3 is the LFE in the channel order L, R, C, LFE, Ls, Rs. It keeps its place in
    // positions although the labels above go straight from C to Ls.
    EXPECT_TRUE(five_one.positions[3].lfe);
}

TEST(MixPanner, ReplacesTheKnobsOnlyForMonoOrStereoIntoASpeakerLayout) {
    Sections x;
    // A reference into the session's output list. It is used again further down and must not be
    // touched after outputs.clear().
    auto& out = x.session().outputs.front();
    out.format = ChannelFormat::Surround51;
    const model::TrackId mono = x.add(TrackKind::Audio, ChannelFormat::Mono);
    const model::TrackId stereo = x.add(TrackKind::Audio, ChannelFormat::Stereo);
    const model::TrackId wide = x.add(TrackKind::Audio, ChannelFormat::Surround51);
    const model::TrackId master = x.add(TrackKind::Master);
    const model::TrackId vca = x.add(TrackKind::Vca);
    x.track(wide).format = ChannelFormat::Surround51;
    EXPECT_TRUE(mw::uses_surround_panner(x.session(), x.copy(mono)));
    EXPECT_TRUE(mw::uses_surround_panner(x.session(), x.copy(stereo)));
    // The source matters as well as the destination: a track that is already 5.1 keeps its
    // channels and gets no panner, and master and VCA tracks do not get one either.
    EXPECT_FALSE(mw::uses_surround_panner(x.session(), x.copy(wide)));
    EXPECT_FALSE(mw::uses_surround_panner(x.session(), x.copy(master)));
    EXPECT_FALSE(mw::uses_surround_panner(x.session(), x.copy(vca)));

    const model::BusId stereo_bus = x.session().add_bus("St", ChannelFormat::Stereo);
    const model::BusId bus71 = x.session().add_bus("71", ChannelFormat::Surround71);
    // Once a track is sent to a bus, the bus's format decides and no longer the main output's:
    // stereo turns the panner off, 7.1 turns it on.
    x.track(mono).mixer.output = model::Route::Bus{stereo_bus};
    EXPECT_FALSE(mw::uses_surround_panner(x.session(), x.copy(mono)));
    x.track(mono).mixer.output = model::Route::Bus{bus71};
    EXPECT_TRUE(mw::uses_surround_panner(x.session(), x.copy(mono)));
    x.track(wide).mixer.output = model::Route::Bus{bus71};
    EXPECT_FALSE(mw::uses_surround_panner(x.session(), x.copy(wide)));
    // A bus id that is not in the session has no format to look at, so the answer must be no.
    x.track(mono).mixer.output = model::Route::Bus{model::BusId{999}};
    EXPECT_FALSE(mw::uses_surround_panner(x.session(), x.copy(mono)));
    x.track(mono).mixer.output = model::Route::Hardware{"Out 1-2"};
    EXPECT_FALSE(mw::uses_surround_panner(x.session(), x.copy(mono)));
    x.track(mono).mixer.output = model::Route::None{};
    EXPECT_FALSE(mw::uses_surround_panner(x.session(), x.copy(mono)));
    // Ambisonics is not a speaker layout; no output path means no panner.
    out.format = ChannelFormat::ambisonics(1);
    // The stereo track still goes to the main output, so this result comes from the output's
    // format alone.
    EXPECT_FALSE(mw::uses_surround_panner(x.session(), x.copy(stereo)));
    x.session().outputs.clear();
    EXPECT_FALSE(mw::uses_surround_panner(x.session(), x.copy(stereo)));
}

TEST(MixPanner, StartsFromTheSurroundPositionOrTheMonoPan) {
    Sections x;
    const model::TrackId mono = x.add(TrackKind::Audio, ChannelFormat::Mono);
    struct Case {
        float pan;
        float want_x;
    };
    // A track without a surround position starts from its mono pan, held to -1..1, with NaN read
    // as the middle. So 3 starts at the right edge and -2 at the left.
    for (const Case c : {Case{0.4f, 0.4f}, Case{NAN, 0.0f}, Case{3.0f, 1.0f}, Case{-2.0f, -1.0f}}) {
        x.track(mono).mixer.pan = {c.pan};
        const auto s = mw::panner_start(x.copy(mono));
        EXPECT_FLOAT_EQ(s.x, c.want_x);
        EXPECT_FLOAT_EQ(s.y, 1.0f);
        EXPECT_FLOAT_EQ(s.z, 0.0f);
        EXPECT_FLOAT_EQ(s.divergence, 0.0f);
    }
    const model::TrackId stereo = x.add(TrackKind::Audio);
    // A stereo track has no single pan to start from and begins in the middle. As soon as a
    // surround position is stored, all four of its values are used unchanged.
    EXPECT_FLOAT_EQ(mw::panner_start(x.copy(stereo)).x, 0.0f);
    x.track(stereo).mixer.surround = model::SurroundPan{-0.5f, 0.25f, 0.7f, 0.3f};
    const auto s = mw::panner_start(x.copy(stereo));
    EXPECT_EQ(std::tuple(s.x, s.y, s.z, s.divergence), std::tuple(-0.5f, 0.25f, 0.7f, 0.3f));
}

TEST(MixPanner, DragRunsOneMergedSurroundPanStep) {
    Sections x;
    x.session().outputs.front().format = ChannelFormat::Surround51;
    const model::TrackId mono = x.add(TrackKind::Audio, ChannelFormat::Mono);
    const model::TrackId stereo_out = x.add(TrackKind::Audio);
    const model::BusId bus = x.session().add_bus("St", ChannelFormat::Stereo);
    x.track(stereo_out).mixer.output = model::Route::Bus{bus};
    // Holds the y at which the strip goes on below the panner, or nothing when the track has no
    // surround panner.
    std::optional<float> below;
    const auto draw = [&](imx::Ui& ui) {
        const model::Track t = x.copy(mono);
        below = mw::surround_pan_area(*x.app, ui, {t, {{0, 0}, {98, 600}}, 4.0f, 90.0f}, 50.0f);
    };
    x.frame(draw);
    ASSERT_TRUE(below);
    // The top at 50, a field of 86, one row of 11 and 6 more below make 153.
    EXPECT_FLOAT_EQ(*below, 50.0f + 86.0f + 11.0f + 6.0f);
    x.frame([&](imx::Ui& ui) {
        // This track plays into a stereo bus, so the area must answer with nothing.
        const model::Track t = x.copy(stereo_out);
        EXPECT_FALSE(mw::surround_pan_area(*x.app, ui, {t, {{0, 0}, {98, 600}}, 4.0f, 90.0f}, 50.0f));
    });

    // The field is 86 wide at x 6; its puck radius is 37. Drag the puck from
    // the front centre to the middle.
    const Vec2 centre{6.0f + 43.0f, 50.0f + 43.0f};
    // With the radius of 37 the puck starts at y 93 - 37 = 56, the front centre, because a track
    // without a surround position starts at x 0 and y 1.
    const Vec2 front{centre.x, centre.y - 37.0f};
    x.h.move_to(front);
    x.frame(draw);
    x.h.press(front);
    x.frame(draw);
    // Six moves of about 6 points each, one per frame, make the drag run its command several
    // times, which the check on merging needs.
    for (int i = 1; i <= 6; ++i) {
        x.h.move_to({centre.x, front.y + 37.0f * static_cast<float>(i) / 6.0f});
        x.frame(draw);
    }
    x.h.release(centre);
    x.frame(draw);
    const auto calls = x.port->calls_of("mix.surround_pan");
    ASSERT_FALSE(calls.empty());
    for (const auto& c : calls) {
        // The key is the same for the whole drag and contains the track id. Merging goes by it,
        // and the single undo entry counted below is the result.
        EXPECT_EQ(c.key, "span:" + std::to_string(mono.value));
        EXPECT_EQ(c.params["track"], mono.value);
        EXPECT_TRUE(c.params.contains("x") && c.params.contains("y"));
    }
    // Kept in a variable because pan refers into it; a reference into an unnamed copy would
    // dangle.
    const model::Track after = x.copy(mono);
    const auto& pan = after.mixer.surround;
    ASSERT_TRUE(pan);
    // 0.03 is roughly one point on a radius of 37, which leaves room for rounding in the drag.
    EXPECT_NEAR(pan->x, 0.0f, 0.03f);
    EXPECT_NEAR(pan->y, 0.0f, 0.03f);
    const std::size_t steps = x.app->engine->undo_entries().size();
    EXPECT_EQ(steps, 1u);

    // A height layout adds the elevation row.
    x.session().outputs.front().format = ChannelFormat::Atmos714;
    x.frame(draw);
    // Two rows of 11 in place of one move the end from 153 to 164, so whatever the strip draws
    // below has to use the returned value.
    EXPECT_FLOAT_EQ(*below, 50.0f + 86.0f + 22.0f + 6.0f);
}

// ---- insert slots ---------------------------------------------------------------

struct InsertSlots : Sections {
    model::TrackId kick = add(TrackKind::Audio);
    imx::Rect rect{{10.0f, 10.0f}, {96.0f, 25.0f}};
    // Counted from 0, so this is the third slot, and the same number is sent in the commands.
    std::size_t slot = 2;
    // Reads kick, slot and rect again on each frame, so a test may change them. It captures this,
    // so a copied or moved fixture would still draw the old one.
    std::function<void(imx::Ui&)> draw = [this](imx::Ui& ui) { mw::insert_slot(*app, ui, copy(kick), slot, rect); };

    // Fills a slot directly in the session without running a command, so the port's list of calls
    // holds only what the menus did. An index past the last slot throws.
    void put(std::size_t s, std::string plugin) {
        auto& inserts = track(kick).mixer.inserts;
        model::Insert ins;
        ins.plugin = std::move(plugin);
        inserts.at(s) = std::move(ins);
    }
};

TEST(MixInserts, EmptySlotShowsTheDotAndOpensTheMenuAtEq) {
    InsertSlots x;
    x.frame(x.draw);
    const Shape* fill = x.fill_at(x.rect);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->color, rgb(28, 28, 29));
    const auto dots = x.shapes(Shape::Kind::CircleFilled);
    ASSERT_EQ(dots.size(), 1u);
    // The dot lies 6 points in from the left edge at 10 and at half the height, (10 + 25) / 2 =
    // 17.5.
    EXPECT_EQ(dots[0]->points[0], (Vec2{16.0f, 17.5f}));
    EXPECT_EQ(dots[0]->color, rgb(150, 150, 152));
    EXPECT_EQ(x.shapes(Shape::Kind::Text).size(), 0u);

    // An empty slot has no plug-in window to open, so the same click that would open one on a
    // filled slot brings up the menu.
    x.click(x.rect.center(), x.draw);
    EXPECT_TRUE(x.app->ui_state.plugin_windows.empty());
    // Hovered: brighter fill.
    EXPECT_EQ(x.fill_at(x.rect)->color, rgb(36, 36, 38));
    const auto menus = x.h.names(Role::Menu);
    ASSERT_FALSE(menus.empty());
    EXPECT_EQ(menus.front(), "Eq");
    // Bypass and "no insert" need something in the slot, so an empty one starts directly with the
    // effect categories.
    EXPECT_EQ(x.h.node(Role::MenuItem, "Bypass"), nullptr);
    EXPECT_EQ(x.h.node(Role::MenuItem, "no insert"), nullptr);
    EXPECT_EQ(menus, (std::vector<std::string>{"Eq", "Dynamics", "Reverb", "Delay", "Modulation", "Harmonic",
                                               "PitchShift", "Other", "Dither", "CLAP", "VST3", "Audio Units"}));

    // Picking a built-in effect inserts it into this slot.
    ASSERT_TRUE(x.activate(Role::Menu, "Dynamics"));
    x.frame(x.draw);
    ASSERT_TRUE(x.activate(Role::MenuItem, "Compressor/Limiter"));
    x.frame(x.draw);
    const model::Track after = x.copy(x.kick);
    const auto& ins = after.mixer.inserts[2];
    ASSERT_TRUE(ins) << x.app->ui_state.status;
    EXPECT_EQ(ins->plugin, "compressor");
    const auto call = x.port->calls_of("mix.insert");
    // One pick runs one command. The slot goes out as 2, the same zero-based index that is used to
    // read the insert back.
    ASSERT_EQ(call.size(), 1u);
    EXPECT_EQ(call[0].params, (json::Value{{"plugin", "compressor"}, {"slot", 2}, {"track", x.kick.value}}));
}

TEST(MixInserts, BuiltInMenuHoldsEveryEffectAndNoInstrument) {
    std::vector<std::string> ids;
    std::vector<std::string> categories;
    // The order is part of what is checked, both of the categories and of the effects in them.
    // Adding a built-in effect or moving one means changing these lists too.
    for (const auto& g : mw::effect_categories()) {
        categories.emplace_back(dsp::to_string(g.category));
        for (const auto* p : g.effects) ids.emplace_back(p->id);
    }
    EXPECT_EQ(categories, (std::vector<std::string>{"Eq", "Dynamics", "Reverb", "Delay", "Modulation", "Harmonic",
                                                    "PitchShift", "Other", "Dither"}));
    EXPECT_EQ(ids, (std::vector<std::string>{"eq_1band", "eq_7band", "compressor", "expander_gate", "de_esser",
                                             "maximizer", "channel_strip", "room_reverb", "plate_reverb", "mod_delay",
                                             "chorus", "flanger", "phaser", "saturator", "lofi", "rectifier",
                                             "pitch_shifter", "time_shift", "gain", "trim", "invert",
                                             "dc_offset_removal", "signal_generator", "dither"}));
}

TEST(MixInserts, FilledSlotLabelsBypassesAndOpensItsWindowOnce) {
    InsertSlots x;
    x.put(2, "compressor");
    x.frame(x.draw);
    EXPECT_EQ(x.fill_at(x.rect)->color, rgb(52, 62, 80));
    const Shape* label = x.text("Comp");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->color, rgb(214, 214, 214));
    EXPECT_TRUE(x.shapes(Shape::Kind::CircleFilled).empty());

    x.click(x.rect.center(), x.draw);
    x.click(x.rect.center(), x.draw);
    // Windows are listed by track and slot, so a second click on the same slot must not add
    // another entry.
    EXPECT_EQ(x.app->ui_state.plugin_windows, (std::vector<PluginWindow>{{x.kick.value, 2}}));
    EXPECT_TRUE(x.h.names(Role::Menu).empty());  // a primary click opens no menu

    // Right-click: Bypass toggles, twice back to active.
    for (const bool want : {true, false}) {
        x.click(x.rect.center(), x.draw, imx::PointerButton::Secondary);
        EXPECT_EQ(x.h.names(Role::MenuItem).at(0), "Bypass");
        ASSERT_TRUE(x.activate(Role::MenuItem, "Bypass"));
        // The first of these two frames lets the menu entry take the queued click, and the second
        // draws the slot with the new state.
        x.frame(x.draw);
        x.frame(x.draw);
        EXPECT_EQ(x.copy(x.kick).mixer.inserts[2]->bypass, want);
        // Moves the pointer off the slot, because the hovered fill is brighter and the exact
        // colours below are those of a slot at rest.
        x.h.move_to({600.0f, 600.0f});
        x.frame(x.draw);
        EXPECT_EQ(x.fill_at(x.rect)->color, want ? rgb(70, 56, 30) : rgb(52, 62, 80));
    }
    // The command carries no target state, so it flips whatever the slot has. This is why running
    // it twice brings the insert back to active.
    EXPECT_FALSE(x.port->calls_of("mix.insert_bypass").at(0).params.contains("value"));

    // "no insert" empties only this slot.
    x.put(3, "gain");
    x.click(x.rect.center(), x.draw, imx::PointerButton::Secondary);
    ASSERT_TRUE(x.activate(Role::MenuItem, "no insert"));
    x.frame(x.draw);
    EXPECT_FALSE(x.copy(x.kick).mixer.inserts[2]);
    ASSERT_TRUE(x.copy(x.kick).mixer.inserts[3]);
    EXPECT_EQ(x.copy(x.kick).mixer.inserts[3]->plugin, "gain");
}

TEST(MixInserts, UnknownProcessorIsAnUnlabelledFilledSlotAndLightThemeColours) {
    InsertSlots x;
    testing::ThemeGuard guard;
    // No plug-in host here knows this id. The slot must still look filled, but it shows the dot
    // since there is no name for a label, and its window can still be opened.
    x.put(2, "vst3:gone");
    x.frame(x.draw);
    EXPECT_EQ(x.fill_at(x.rect)->color, rgb(52, 62, 80));
    EXPECT_EQ(x.shapes(Shape::Kind::CircleFilled).size(), 1u);
    x.click(x.rect.center(), x.draw);
    EXPECT_EQ(x.app->ui_state.plugin_windows.size(), 1u);

    theme::LIGHT_THEME = true;
    x.put(2, "eq_7band");
    // Moves the pointer away from the slot just clicked, so that the light theme's plain fill is
    // measured and not the hovered one.
    x.h.move_to({600.0f, 600.0f});
    x.frame(x.draw);
    EXPECT_EQ(x.fill_at(x.rect)->color, rgb(206, 218, 236));
    ASSERT_NE(x.text("EQ7"), nullptr);
    EXPECT_EQ(x.text("EQ7")->color, rgb(35, 36, 40));
}

TEST(MixInserts, HoverBrighteningCapsAt255) {
    EXPECT_EQ(mw::brighter(rgb(200, 100, 0)), rgb(255, 130, 0));
    EXPECT_EQ(mw::brighter(rgb(28, 28, 29)), rgb(36, 36, 38));
    EXPECT_EQ(mw::brighter(rgb(240, 222, 186)), rgb(255, 255, 242));
}

// ---- hosted menus -----------------------------------------------------------------

TEST(MixPluginMenus, VendorsSortWithoutCaseAndTiesGoByName) {
    // The empty vendor sorts first. "Alpha" and "alpha" are equal without case, so the names
    // decide between them: "A" and "a" tie again and keep their input order, a:2 before a:5, and
    // "B" follows.
    std::vector<mw::MenuPlugin> e = {{"a:1", "X", "beta"}, {"a:2", "A", "Alpha"}, {"a:3", "B", "alpha"},
                                     {"a:4", "Z", ""},     {"a:5", "a", "Alpha"}};
    mw::sort_menu_plugins(e);
    std::vector<std::string> ids;
    for (const auto& p : e) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a:4", "a:2", "a:5", "a:3", "a:1"}));
    // Vendors that differ in case sort together but stay separate entries, since each exact
    // spelling gets a submenu of its own.
    EXPECT_EQ(mw::vendor_list(e), (std::vector<std::string>{"", "Alpha", "alpha", "beta"}));
    // The limit is the window height less 80, but at least 160: 1000 gives 920, and 100 would give
    // 20 and is raised. NaN must end at the minimum as well.
    EXPECT_FLOAT_EQ(mw::menu_list_height(1000.0f), 920.0f);
    EXPECT_FLOAT_EQ(mw::menu_list_height(100.0f), 160.0f);
    EXPECT_FLOAT_EQ(mw::menu_list_height(NAN), 160.0f);
}

TEST(MixPluginMenus, UnicodeVendorOrderMatchesPythonBytes) {
    const std::vector<std::string> vendors = {"Σίσυφος", "σίσυφος", "İstanbul", "istanbul", "ẞtraße", "Strasse",
                                              "ßtudio",   "Zeta",     "zeta",      "Éclair",  "eclair",  "ΟΔΟΣ",
                                              "όδος",     "",         "ǅemal",     "Ǆemal",   "a"};
    // The names count down from P17, so ties between vendors are settled visibly. The two sigma
    // spellings get P17 and P16 and change places, while "Zeta" with P10 stays before "zeta" with
    // P9, because the bytes are compared and "1" comes before "9".
    std::vector<mw::MenuPlugin> entries;
    for (std::size_t i = 0; i < vendors.size(); ++i)
        entries.push_back({"clap:" + std::to_string(i), "P" + std::to_string(vendors.size() - i), vendors[i]});
    // Python's own order: by the lower-cased UTF-8 bytes of (vendor, name), stable.
    std::string script = "import json,sys\nv=json.load(sys.stdin)\n"
                         "o=sorted(range(len(v)),key=lambda i:(v[i][0].lower().encode(),v[i][1].lower().encode()))\n"
                         "print(' '.join(str(i) for i in o))\n";
    // Goes out in the original order; the script answers with positions in this list, which are
    // also the numbers in the ids.
    json::Value input = json::Value::array();
    for (const auto& e : entries) input.push_back(json::Value::array({e.vendor, e.name}));
    const std::string dir = ::testing::TempDir();
    // The input goes through a file because popen opens a pipe in one direction, and here that is
    // the script's output.
    const std::string in_path = dir + "/mix_vendors.json";
    const std::string py_path = dir + "/mix_vendors.py";
    {
        std::FILE* f = std::fopen(in_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string text = input.dump();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        f = std::fopen(py_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(script.data(), 1, script.size(), f);
        std::fclose(f);
    }
    std::FILE* p = popen(("/usr/bin/python3 " + py_path + " < " + in_path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // The output is read to its end before this call. A status other than 0 means that the script
    // failed and its order cannot be used.
    ASSERT_EQ(pclose(p), 0);
    std::vector<std::string> want;
    std::size_t i = 0;
    // Cuts the output at blanks and line ends. Empty pieces, such as the one after the last line
    // end, are skipped by j > i, and when no separator is left, i jumps to the end to finish the
    // loop.
    while (i < out.size()) {
        const std::size_t j = out.find_first_of(" \n", i);
        if (j > i) want.push_back("clap:" + out.substr(i, j - i));
        i = j == std::string::npos ? out.size() : j + 1;
    }
    mw::sort_menu_plugins(entries);
    std::vector<std::string> got;
    for (const auto& e : entries) got.push_back(e.id);
    EXPECT_EQ(got, want);
}

TEST(MixPluginMenus, ListingsKeepOneKindAndReadTheAudioUnitManufacturer) {
    FakeRegistry clap({{"clap:fx", "Fx", "Acme"}, {"clap:syn", "Syn", "Acme", true}});
    FakeRegistry au({{"au:x", "X", "Maker"}}, true);
    // The last argument picks the kind: false keeps the effects and true the instruments of the
    // same listing.
    EXPECT_EQ(mw::menu_plugins(clap.scan(), mw::PluginHost::Clap, false),
              (std::vector<mw::MenuPlugin>{{"clap:fx", "Fx", "Acme"}}));
    EXPECT_EQ(mw::menu_plugins(clap.scan(), mw::PluginHost::Clap, true),
              (std::vector<mw::MenuPlugin>{{"clap:syn", "Syn", "Acme"}}));
    EXPECT_EQ(mw::menu_plugins(au.scan(), mw::PluginHost::AudioUnit, false),
              (std::vector<mw::MenuPlugin>{{"au:x", "X", "Maker"}}));
    // An answer that is an object and not an array counts as an empty listing.
    EXPECT_TRUE(mw::menu_plugins(json::Value::object(), mw::PluginHost::Vst3, false).empty());
}

TEST(MixPluginMenus, HostSubmenusShowNotFoundLinesWithoutPlugins) {
    InsertSlots x;
    // Opens the menu once; the loop then opens one submenu after another in it.
    x.click(x.rect.center(), x.draw);
    for (const auto& [menu, line] : {std::pair{"CLAP", "No CLAP plugins found"}, std::pair{"VST3", "No VST3 plugins found"},
                                     std::pair{"Audio Units", "No Audio Units found"}}) {
        ASSERT_TRUE(x.activate(Role::Menu, menu)) << menu;
        x.frame(x.draw);
        EXPECT_NE(x.h.node(Role::Label, line), nullptr) << menu;
    }
}

// A registry whose first scan has not made its list yet: asking for the list
// would wait for that scan, which beside the window lasts until the test
// lets it end (a scan that ended at once would be answered on the window's
// thread, as a finished one is).
class UnlistedRegistry final : public FakeRegistry, public engine::ScanProgress {
public:
    using FakeRegistry::FakeRegistry;
    // Tells the callers apart by thread. On the test's own thread it answers at once and is
    // counted; on another it waits until the test fulfils let_go. The wait has a time limit, so a
    // test that fails early does not leave the thread hanging.
    json::Value scan() override {
        if (std::this_thread::get_id() == gui_thread) {
            ++scans_here;
        } else {
            ++scans_elsewhere;
            (void)go_on.wait_for(test::kPatience);
        }
        return FakeRegistry::scan();
    }
    // The last field tells the menu whether the list can be asked for without waiting, and the
    // test switches it through listed.
    engine::ScanState scan_state() override { return {scans_elsewhere > 0, 0, 3, listed}; }
    // Taken when the registry is built, so it has to be built on the thread that draws.
    std::thread::id gui_thread = std::this_thread::get_id();
    // Atomic, because the scanning thread writes while the test reads.
    std::atomic<int> scans_here{0}, scans_elsewhere{0};
    std::atomic<bool> listed{false};
    std::promise<void> let_go;
    // Made from let_go, so it must be declared after it: members are initialised in the order of
    // their declaration.
    std::shared_future<void> go_on = let_go.get_future().share();
};

TEST(MixPluginMenus, BeforeTheFirstListTheSubmenuStartsOneScanBesideTheWindow) {
    InsertSlots x;
    x.app->background_scans = true;
    auto clap = std::make_shared<UnlistedRegistry>(std::vector<FakeRegistry::Entry>{{"clap:fx", "Fx", "Acme"}});
    x.app->engine->services.clap = clap;
    x.click(x.rect.center(), x.draw);
    ASSERT_TRUE(x.activate(Role::Menu, "CLAP"));
    // Several frames in a row, since each one draws the submenu and so asks for the list again;
    // the count of running scans must stay at one.
    for (int frame = 0; frame < 4; ++frame) x.frame(x.draw);
    EXPECT_NE(x.h.node(Role::Label, "Scanning CLAP plug-ins\u2026"), nullptr);
    EXPECT_EQ(x.h.node(Role::Menu, "Acme"), nullptr);
    EXPECT_EQ(clap->scans_here, 0) << "the window never waits for the first scan";
    ASSERT_EQ(x.app->plugin_scans.running.size(), 1u) << "one scan, however many frames ask";
    EXPECT_EQ(x.app->plugin_scans.running[0].id, "engine.clap_plugins");
    // The scan's thread may not have reached the registry yet, so the test polls for it with a
    // deadline before it counts.
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    while (clap->scans_elsewhere == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(clap->scans_elsewhere, 1);

    // Once the list is there the submenu lists it.
    clap->listed = true;
    // Done after listed is set, so the state already reports a finished list when the waiting scan
    // returns.
    clap->let_go.set_value();
    x.frame(x.draw);
    x.frame(x.draw);
    EXPECT_NE(x.h.node(Role::Menu, "Acme"), nullptr);
    EXPECT_EQ(x.h.node(Role::Label, "Scanning CLAP plug-ins\u2026"), nullptr);
}

TEST(MixPluginMenus, HostedEffectGoesIntoTheSlotAndInstrumentsStayOut) {
    InsertSlots x;
    auto vst3 = std::make_shared<FakeRegistry>(std::vector<FakeRegistry::Entry>{
        {"vst3:beta-x", "X", "beta"},
        {"vst3:alpha-a", "A", "Alpha"},
        {"vst3:alpha-b", "B", "alpha"},
        {"vst3:keys", "Keys", "Alpha", true},
        {"vst3:anon", "Anon", ""}});
    x.app->engine->services.vst3 = vst3;
    x.click(x.rect.center(), x.draw);
    ASSERT_TRUE(x.activate(Role::Menu, "VST3"));
    x.frame(x.draw);
    // The vendor submenus are drawn inside VST3's, before the "Audio Units" entry.
    auto menus = x.h.names(Role::Menu);
    const auto from = std::ranges::find(menus, "VST3");
    const auto to = std::ranges::find(menus, "Audio Units");
    ASSERT_TRUE(from != menus.end() && to != menus.end());
    // Names come in drawing order, so the slice between the two hosts holds VST3's vendors. The
    // empty vendor is shown as "Unknown vendor" and stands first because it is sorted by its empty
    // text.
    EXPECT_EQ(std::vector<std::string>(from + 1, to),
              (std::vector<std::string>{"Unknown vendor", "Alpha", "alpha", "beta"}));
    // The exact spelling matters: "B" belongs to "alpha", which has a submenu of its own.
    ASSERT_TRUE(x.activate(Role::Menu, "Alpha"));
    x.frame(x.draw);
    EXPECT_NE(x.h.node(Role::MenuItem, "A"), nullptr);
    EXPECT_EQ(x.h.node(Role::MenuItem, "B"), nullptr);     // another vendor text
    EXPECT_EQ(x.h.node(Role::MenuItem, "Keys"), nullptr);  // an instrument
    ASSERT_TRUE(x.activate(Role::MenuItem, "A"));
    x.frame(x.draw);
    ASSERT_TRUE(x.copy(x.kick).mixer.inserts[2]);
    EXPECT_EQ(x.copy(x.kick).mixer.inserts[2]->plugin, "vst3:alpha-a");
    // The slot is labelled from the host's description, looked up once per frame.
    x.frame(x.draw);
    EXPECT_NE(x.text("A"), nullptr);
    const int before = vst3->lookups;
    // Five slot drawings and five direct questions about the same plug-in fall into one frame, and
    // the registry may be asked once for all ten. The answer is kept for the frame and not for
    // good, hence the count of before + 1.
    x.frame([&](imx::Ui& ui) {
        for (int i = 0; i < 5; ++i) {
            mw::insert_slot(*x.app, ui, x.copy(x.kick), 2, x.rect);
            EXPECT_FALSE(mw::is_instrument(*x.app, "vst3:alpha-a"));
        }
    });
    EXPECT_EQ(vst3->lookups, before + 1);
}

// The hosted plug-in menus drawn in a scroll area with CLAP's submenu open:
// the child window listing its vendors, or null when none was drawn.
ImGuiWindow* open_clap_vendors(Sections& x) {
    const auto draw = [&](imx::Ui& ui) {
        ui.scroll_area(imx::Id::of("menu"), 180.0f, [&](imx::Ui& in) { (void)mw::hosted_menus(*x.app, in, false); });
    };
    x.frame(draw);
    if (!x.activate(Role::Menu, "CLAP")) return nullptr;
    // ImGui knows a window's content size from the frame before, so the second frame is needed for
    // the list's height and scroll range to be right.
    x.frame(draw);
    x.frame(draw);
    ImGuiWindow* vendors = nullptr;
    // ImGui builds a child window's name from the parent's name, a slash, the child's own name and
    // its id, so the list is found by the middle part.
    for (ImGuiWindow* w : x.h.ctx().imgui()->Windows)
        if (std::string_view(w->Name).find("/vendors_") != std::string_view::npos) vendors = w;
    return vendors;
}

TEST(MixPluginMenus, LongVendorListsScrollWithinTheLimitAndShortOnesShrink) {
    // A window 200 points high: the limit is 160 points, not 120.
    for (const std::size_t count : {std::size_t{3}, std::size_t{40}}) {
        // Built anew for each count, so that no window size or open submenu is carried over from
        // the other list.
        Sections x({800.0f, 200.0f});
        std::vector<FakeRegistry::Entry> list;
        for (std::size_t i = 0; i < count; ++i)
            list.push_back({"clap:" + std::to_string(i), "P", "Vendor " + std::to_string(100 + i)});
        x.app->engine->services.clap = std::make_shared<FakeRegistry>(list);
        ImGuiWindow* vendors = open_clap_vendors(x);
        ASSERT_NE(vendors, nullptr) << count;
        if (count == 3) {
            // Three vendors must take just the height they need, with nothing to scroll; 40 must
            // stop at the limit and scroll.
            EXPECT_LT(vendors->Size.y, 100.0f);
            EXPECT_EQ(vendors->ScrollMax.y, 0.0f);
        } else {
            EXPECT_FLOAT_EQ(vendors->Size.y, 160.0f);
            EXPECT_GT(vendors->ScrollMax.y, 0.0f);
        }
    }
}

// Each vendor's entry ends in its submenu arrow, which the list must be wide
// enough to show whole beside the widest name and its gap.
TEST(MixPluginMenus, VendorArrowsShowWhole) {
    Sections x;
    // One long vendor name sets the width and a one-letter name comes with it, so the arrow is
    // checked next to the widest entry and next to a very short one.
    x.app->engine->services.clap = std::make_shared<FakeRegistry>(std::vector<FakeRegistry::Entry>{
        {"clap:gain", "Gain", "Quorvane Tests"}, {"clap:w", "W", "W"}});
    ImGuiWindow* vendors = open_clap_vendors(x);
    ASSERT_NE(vendors, nullptr);
    const ImRect clip = vendors->InnerClipRect;
    const float arrow_w = imx::Painter::measure(imx::kSubmenuArrow).x;
    for (const std::string_view vendor : {"Quorvane Tests", "W"}) {
        const imx::AccessNode* row = x.h.node(Role::Menu, vendor);
        ASSERT_NE(row, nullptr) << vendor;
        int arrows = 0;
        for (const Shape* s : x.shapes(Shape::Kind::Text)) {
            const imx::Vec2 at = s->points[0];
            // An arrow belongs to this vendor if it sits on the same line, within half a point of
            // the row's top.
            if (s->text != imx::kSubmenuArrow || std::abs(at.y - row->bounds.min.y) > 0.5f) continue;
            // Leaves out arrows that start before the row's right edge or past the list's visible
            // part, such as those of the menu around the list.
            if (at.x < row->bounds.max.x || at.x >= clip.Max.x) continue;
            ++arrows;
            EXPECT_LE(at.x + arrow_w, clip.Max.x) << vendor << ": the arrow is cut by the list's edge";
        }
        // One arrow per vendor. Zero would mean that it starts outside the visible part, a case
        // which the check in the loop does not see.
        EXPECT_EQ(arrows, 1) << vendor;
    }
}

// ---- instrument slot and menu ---------------------------------------------------------

struct InstrumentSlots : Sections {
    model::TrackId keys = add(TrackKind::Instrument, ChannelFormat::Stereo);
    imx::Rect rect{{10.0f, 10.0f}, {96.0f, 25.0f}};
    // Captures this just as the insert fixture does, so the struct must stay where it was built.
    std::function<void(imx::Ui&)> draw = [this](imx::Ui& ui) {
        mw::instrument_section(*app, ui, copy(keys), rect);
    };
    // One instrument and one effect from the same vendor, so a menu that fails to filter by kind
    // would show both in one submenu.
    std::shared_ptr<FakeRegistry> clap = std::make_shared<FakeRegistry>(std::vector<FakeRegistry::Entry>{
        {"clap:pad", "Pad Machine", "Synthco", true}, {"clap:verb", "Verb", "Synthco"}});
    // Members are initialised before this body runs, so clap exists when the engine is given its
    // share of it.
    InstrumentSlots() { app->engine->services.clap = clap; }
};

TEST(MixInstrument, NewInstrumentTrackPicksABuiltInSynth) {
    InstrumentSlots x;
    // Clears the slot, so that the test starts without an instrument whatever the new track came
    // with.
    x.track(x.keys).instrument.reset();
    x.frame(x.draw);
    EXPECT_EQ(x.fill_at(x.rect)->color, rgb(28, 28, 29));
    ASSERT_NE(x.text("no instrument"), nullptr);

    x.click(x.rect.center(), x.draw);
    EXPECT_EQ(x.h.names(Role::Menu).front(), "Built-in");
    ASSERT_TRUE(x.activate(Role::Menu, "Built-in"));
    x.frame(x.draw);
    EXPECT_EQ(x.h.node(Role::MenuItem, "Compressor/Limiter"), nullptr);
    ASSERT_TRUE(x.activate(Role::MenuItem, "Drum Synth"));
    x.frame(x.draw);
    // Takes the pointer off the slot, since the fill checked below is the one without hovering.
    x.h.move_to({600.0f, 600.0f});
    x.frame(x.draw);
    ASSERT_TRUE(x.copy(x.keys).instrument);
    EXPECT_EQ(x.copy(x.keys).instrument->plugin, dsp::DRUM_INFO.id);
    EXPECT_NE(x.text(dsp::DRUM_INFO.short_name), nullptr);
    EXPECT_EQ(x.fill_at(x.rect)->color, rgb(52, 62, 80));
    // A built-in instrument has no plug-in window from here: a click opens the menu again.
    x.click(x.rect.center(), x.draw);
    EXPECT_TRUE(x.app->ui_state.plugin_windows.empty());
    // The menu names the current instrument in a label, which proves that the click opened it.
    EXPECT_NE(x.h.node(Role::Label, "Drum Synth"), nullptr);
}

TEST(MixInstrument, HostedInstrumentOpensItsWindowOnceAndOffersTheEditor) {
    InstrumentSlots x;
    auto state = std::make_shared<testing::FakePlayer::State>();
    auto player = std::make_unique<EditorPlayer>(state);
    // Taken before the pointer is moved into the app, which owns the player from then on. It stays
    // usable as long as the app keeps this player.
    EditorPlayer* editors = player.get();
    x.app->player = std::move(player);
    model::Insert pad;
    pad.plugin = "clap:pad";
    x.track(x.keys).instrument = pad;
    x.click(x.rect.center(), x.draw);
    x.click(x.rect.center(), x.draw);
    // The instrument has its own slot constant, so its window cannot be confused with that of an
    // insert on the same track.
    EXPECT_EQ(x.app->ui_state.plugin_windows, (std::vector<PluginWindow>{{x.keys.value, PluginWindow::kInstrumentSlot}}));
    EXPECT_NE(x.text("Pad Mach"), nullptr);  // the host's short name

    // Without an editor: name, no button.
    x.click(x.rect.center(), x.draw, imx::PointerButton::Secondary);
    EXPECT_NE(x.h.node(Role::Label, "Pad Machine"), nullptr);
    EXPECT_EQ(x.h.node(Role::Button, "Open Plugin Editor"), nullptr);

    // The editor turns up while the menu is open. The next frame must already show the button, so
    // the menu asks the player on each draw.
    editors->editors.insert({x.keys.value, kInstrumentSlot});
    x.frame(x.draw);
    ASSERT_TRUE(x.activate(Role::Button, "Open Plugin Editor"));
    x.frame(x.draw);
    EXPECT_TRUE(editors->open.contains({x.keys.value, kInstrumentSlot}));
    x.frame(x.draw);
    // The button changes with the editor's state: after opening it offers to close, and the empty
    // set below shows that the player was told.
    ASSERT_TRUE(x.activate(Role::Button, "Close Plugin Editor"));
    x.frame(x.draw);
    EXPECT_TRUE(editors->open.empty());

    // Makes the next open fail. The player's text must reach the status line with the plug-in's
    // name in front, and the menu stays in use afterwards.
    editors->error = "this plugin has no editor (or it is not loaded)";
    x.frame(x.draw);
    ASSERT_TRUE(x.activate(Role::Button, "Open Plugin Editor"));
    x.frame(x.draw);
    EXPECT_EQ(x.app->ui_state.status, "Pad Machine: this plugin has no editor (or it is not loaded)");

    // The hosted submenus list instruments only; a pick runs "mix.instrument".
    x.frame(x.draw);
    ASSERT_TRUE(x.activate(Role::Menu, "CLAP"));
    x.frame(x.draw);
    ASSERT_TRUE(x.activate(Role::Menu, "Synthco"));
    x.frame(x.draw);
    // From the same vendor, but an effect, so it must be missing from an instrument's menu.
    EXPECT_EQ(x.h.node(Role::MenuItem, "Verb"), nullptr);
    ASSERT_TRUE(x.activate(Role::MenuItem, "Pad Machine"));
    x.frame(x.draw);
    const auto calls = x.port->calls_of("mix.instrument");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, (json::Value{{"plugin", "clap:pad"}, {"track", x.keys.value}}));
}

// Drawn from the strips, which pack their rows with no margin or spacing, the
// hosted instrument's right-click menu keeps the toolkit's own.
TEST(MixInstrument, ChangeMenuKeepsTheToolkitsSpacing) {
    InstrumentSlots x;
    model::Insert pad;
    pad.plugin = "clap:pad";
    x.track(x.keys).instrument = pad;
    // Draws the section under zero padding and spacing, as the strips do; a popup opened inside
    // would take these values over unless the menu restores its own. The pop count must match the
    // two pushes.
    const auto tight = [&](imx::Ui& ui) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
        x.draw(ui);
        ImGui::PopStyleVar(2);
    };
    x.click(x.rect.center(), tight, imx::PointerButton::Secondary);
    x.frame(tight);
    const auto menus = x.h.nodes(Role::Menu);
    ASSERT_GE(menus.size(), 2u);
    const float spacing = x.h.ctx().style().spacing.item_spacing.y;
    // With a spacing of zero the comparison below would hold for a tight menu too and prove
    // nothing.
    ASSERT_GT(spacing, 1.0f);
    // Measures the gap between two neighbouring entries; the half point allows for rounding to
    // pixels.
    EXPECT_GE(menus[1]->bounds.min.y - menus[0]->bounds.max.y, spacing - 0.5f) << menus[0]->name;
    const ImGuiContext& g = *x.h.ctx().imgui();
    ASSERT_FALSE(g.OpenPopupStack.empty());
    const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    // The same check for the margin: the first entry has to be set in from the popup's left edge
    // by the toolkit's window margin.
    EXPECT_GE(menus[0]->bounds.min.x, popup->Pos.x + x.h.ctx().style().spacing.window_margin.x - 0.5f);
}

TEST(MixInstrument, OtherKindsShowTheirInstrumentInsertOrMidiIn) {
    Sections x;
    auto clap = std::make_shared<FakeRegistry>(
        std::vector<FakeRegistry::Entry>{{"clap:pad", "Pad Machine", "Synthco", true}});
    x.app->engine->services.clap = clap;
    const model::TrackId midi = x.add(TrackKind::Midi, ChannelFormat::Mono);
    const model::TrackId audio = x.add(TrackKind::Audio);
    const imx::Rect rect{{10.0f, 10.0f}, {96.0f, 25.0f}};
    const auto draw = [&](model::TrackId id) {
        x.frame([&](imx::Ui& ui) { mw::instrument_section(*x.app, ui, x.copy(id), rect); });
    };
    // A MIDI track without an instrument among its inserts shows where its notes come from; an
    // audio track draws nothing in this place, as the empty list of fills shows.
    draw(midi);
    const Shape* midi_in = x.text("MIDI in: all");
    ASSERT_NE(midi_in, nullptr);
    EXPECT_EQ(midi_in->color, rgb(150, 150, 152));
    draw(audio);
    EXPECT_EQ(x.text("MIDI in: all"), nullptr);
    EXPECT_TRUE(x.shapes(Shape::Kind::RectFilled).empty());

    model::Insert pad;
    pad.plugin = "clap:pad";
    x.track(midi).mixer.inserts[2] = pad;
    x.track(midi).mixer.inserts[1] = model::Insert{};
    x.track(midi).mixer.inserts[1]->plugin = "gain";
    // Slot 1 holds "gain", an effect, and must be passed over, so the answer is the first slot
    // with an instrument and not the first filled one.
    EXPECT_EQ(mw::instrument_insert(*x.app, x.h.ctx(), x.copy(midi)), 2u);
    draw(midi);
    EXPECT_EQ(x.text("MIDI in: all"), nullptr);
    EXPECT_NE(x.text("Pad Mach"), nullptr);
    // Slots are lettered from A, so index 2 is read out as "Insert C".
    EXPECT_NE(x.h.node(Role::Button, "Insert C: Pad Mach"), nullptr);
    EXPECT_TRUE(mw::is_instrument(*x.app, "clap:pad"));
    EXPECT_TRUE(mw::is_instrument(*x.app, "sampler"));
    EXPECT_FALSE(mw::is_instrument(*x.app, "gain"));
    // An id no host can describe counts as no instrument, so such an insert does not take over
    // this section.
    EXPECT_FALSE(mw::is_instrument(*x.app, "vst3:unknown"));
}

TEST(MixInstrument, MenuWithoutPlayerOrTrackOffersOnlyTheChoices) {
    InstrumentSlots x;
    // There is no player to ask about editors any more, so the menu has to leave the button out
    // and must not reach for the missing object.
    x.app->player.reset();
    model::Insert synth;
    synth.plugin = std::string(dsp::SYNTH_INFO.id);
    x.track(x.keys).instrument = synth;
    x.frame([&](imx::Ui& ui) { ui.scroll_area(imx::Id::of("m"), 400.0f, [&](imx::Ui& in) { mw::instrument_menu(*x.app, in, x.keys); }); });
    EXPECT_NE(x.h.node(Role::Label, std::string(dsp::SYNTH_INFO.name)), nullptr);
    EXPECT_EQ(x.h.node(Role::Button, "Open Plugin Editor"), nullptr);
    // An unknown track has no current instrument either: the label goes too, and just the four
    // ways to choose one remain.
    x.frame([&](imx::Ui& ui) { mw::instrument_menu(*x.app, ui, model::TrackId{4242}); });
    EXPECT_EQ(x.h.names(Role::Menu), (std::vector<std::string>{"Built-in", "CLAP", "VST3", "Audio Units"}));
}

}  // namespace
}  // namespace quorvane::gui
