// Names' on-screen forms kept between frames: each is what base::screen_line
// makes of the name's current text, whatever was asked before; a renamed
// clip, marker or track shows its new form in the next frame; memory stays
// bounded however many names pass; a name already held allocates nothing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"
#include "gui/edit_window/draw_util.h"
#include "gui/look/name_forms.h"
#include "gui/look/theme.h"
#include "gui/shell/app.h"
#include "gui/shell/frame_parts.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
#include "json/value.h"
#include "model/session.h"
#include "support/alloc_counter.h"

namespace quorvane::gui {
namespace {

using names::FormCache;

// "برداشت " and a number: joined letters, so the drawn form is never the text.
std::string persian(int n) { return "\u0628\u0631\u062f\u0627\u0634\u062a " + std::to_string(n); }

const std::vector<std::string>& kNames() {
    static const std::vector<std::string> names = {
        "Vocals take 3",
        "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645",  // Persian with a ZWNJ
        "Vox \u0645\u06cc 2",                                 // mixed: the number reads before the Persian
        "\u0644\u0627 \u05e9\u05dc\u05d5\u05dd",              // lam-alef ligature, Hebrew
        "two\nlines",
        "\u0645\u06cc\nline",                                 // an escape beside a right-to-left run
        "a\u202eb\u2066c\u2069",                              // bidi override and isolate
        "\U0001F469\u200d\U0001F3A4 Vocals",                  // emoji joined by a ZWJ
        "",
        "bad \xff\xfe bytes",
        "tag\U000E0041",
    };
    return names;
}

TEST(NameForms, FormIsTheScreenLineOfTheName) {
    // A generation of three: the table passes through several, each name
    // asked for new, from the newer generation and from the older one.
    FormCache small(3);
    FormCache whole;
    for (int round = 0; round < 3; ++round)
        for (const std::string& name : kNames()) {
            const std::string want = base::screen_line(name);
            EXPECT_EQ(small(name), want) << name;
            EXPECT_EQ(whole(name), want) << name;
            EXPECT_EQ(names::on_screen(name), want) << name;
        }
    // Two forms formatted together, as the status line does, where each new
    // name turns a generation: the first stays good through the second call.
    FormCache one(1);
    for (std::size_t i = 0; i + 1 < kNames().size(); ++i) {
        const std::string& a = kNames()[i];
        const std::string& b = kNames()[i + 1];
        EXPECT_EQ(fmt::format("{}|{}", one(a), one(b)), base::screen_line(a) + "|" + base::screen_line(b));
    }
}

// Found by the text alone: a name rewritten in place (same buffer, same
// length) is a different name, and the same text anywhere is the same name.
TEST(NameForms, FoundByTextNotByPlace) {
    FormCache cache;
    std::string name = persian(1);
    const std::string first(cache(name));
    name.back() = '2';
    EXPECT_EQ(cache(name), base::screen_line(persian(2)));
    EXPECT_NE(cache(name), first);
    const std::string copy = persian(2);
    EXPECT_EQ(cache(copy).data(), cache(name).data());
    EXPECT_EQ(cache.size(), 2u);
    // Printable ASCII is its own form: the name itself comes back, nothing held.
    const std::string latin = "Vocals take 3 (new)";
    EXPECT_EQ(cache(latin).data(), latin.data());
    EXPECT_EQ(cache(latin).size(), latin.size());
    EXPECT_EQ(cache.size(), 2u);
}

TEST(NameForms, BoundedHoweverManyNamesPass) {
    // Each name held once: a new name never grows the cache past its bound,
    // counted in names or in bytes.
    FormCache by_count(64);
    FormCache by_bytes(1000, 2048);
    for (int i = 0; i < 20000; ++i) {
        (void)by_count(persian(i));
        (void)by_bytes(persian(i));
        ASSERT_LE(by_count.size(), by_count.capacity());
        ASSERT_LE(by_bytes.bytes(), by_bytes.byte_capacity());
    }
    // A whole generation at least stays: the last names are still held.
    EXPECT_GE(by_count.size(), by_count.capacity() / 2);
    const std::string last = persian(19999);
    const char* at = by_count(last).data();
    EXPECT_EQ(by_count(last).data(), at);
    // One name larger than a generation's bytes is held alone, and goes once
    // the generation after it has filled. (A cache that has only missed
    // holds a name first asked for no more, so this one starts afresh.)
    FormCache one_big(1000, 2048);
    std::string huge;
    for (int i = 0; i < 5000; ++i) huge += "\u0645";  // 10,000 bytes
    EXPECT_EQ(one_big(huge), base::screen_line(huge));
    EXPECT_GT(one_big.bytes(), one_big.byte_capacity());
    for (int i = 0; i < 200; ++i) (void)one_big(persian(i));
    EXPECT_LE(one_big.bytes(), one_big.byte_capacity());
    // The program's own cache through 200,000 renames.
    FormCache program;
    for (int i = 0; i < 200000; ++i) (void)program(persian(i));
    EXPECT_LE(program.size(), program.capacity());
    EXPECT_EQ(program.capacity(), 2 * FormCache::kNames);
}

// A frame's names asked again find their forms without allocating, from the
// newer generation and when moved up from the older one.
TEST(NameForms, KnownNamesAllocateNothing) {
    FormCache cache(4);
    const std::string a = persian(123456789);  // longer than a short string
    const std::string b = "Latin name longer than sixteen";
    (void)cache(a);
    (void)cache(b);
    std::size_t before = test::allocations_on_this_thread();
    for (int i = 0; i < 1000; ++i) {
        (void)cache(a);
        (void)cache(b);
    }
    EXPECT_EQ(test::allocations_on_this_thread() - before, 0u);
    // Four other names fill the newer generation: a and b are then older.
    for (int i = 0; i < 4; ++i) (void)cache(persian(i));
    const std::string want = base::screen_line(a);
    before = test::allocations_on_this_thread();
    const bool same = cache(a) == want && cache(b) == b;
    EXPECT_EQ(test::allocations_on_this_thread() - before, 0u);
    EXPECT_TRUE(same);
}

// A view paging through more names than the cache holds (playback looping
// over a long session) finds none of them again: past the first round of
// lookups the cache stops holding names asked for once, and still hands out
// each name's form, good through the next call. A view that comes to rest
// has its names held in its second frame and found without allocating from
// its third; once lookups find their names again, a new name is held at once.
TEST(NameForms, PagingThroughMoreNamesThanHeldHoldsWhatComesBack) {
    FormCache cache(64);
    const auto lap = [&] {
        for (int i = 0; i < 5000; ++i) {
            const std::string name = persian(i);
            ASSERT_EQ(cache(name), base::screen_line(name)) << name;
        }
    };
    lap();
    const std::uint64_t after_first = cache.held();
    lap();
    lap();
    EXPECT_LT(cache.held() - after_first, 10000u / 10) << "names asked for once a lap are not held";
    EXPECT_LE(cache.size(), cache.capacity());

    const std::string a = persian(900001);
    const std::string b = persian(900002);
    const std::uint64_t held = cache.held();
    EXPECT_EQ(fmt::format("{}|{}", cache(a), cache(b)), base::screen_line(a) + "|" + base::screen_line(b));
    EXPECT_EQ(cache.held(), held);

    std::vector<std::string> view;
    std::vector<std::string> want;
    for (int i = 0; i < 40; ++i) {
        view.push_back(persian(700000 + i));
        want.push_back(base::screen_line(view.back()));
    }
    for (const std::string& n : view) (void)cache(n);
    const std::uint64_t first_frame = cache.held();
    for (const std::string& n : view) (void)cache(n);
    EXPECT_EQ(cache.held() - first_frame, view.size()) << "shown again: held";
    const std::size_t before = test::allocations_on_this_thread();
    bool right = true;
    for (std::size_t i = 0; i < view.size(); ++i) right = cache(view[i]) == want[i] && right;
    EXPECT_EQ(test::allocations_on_this_thread() - before, 0u);
    EXPECT_TRUE(right);

    for (int frame = 0; frame < 120; ++frame)
        for (const std::string& n : view) (void)cache(n);
    const std::uint64_t resting = cache.held();
    EXPECT_EQ(cache(persian(800000)), base::screen_line(persian(800000)));
    EXPECT_EQ(cache.held(), resting + 1) << "a view at rest: a new name is held when first asked for";
}

// Random asks of short, long and oversized names through caches of a few
// names and bytes, so that names move up from the older generation into a
// full newer one (its block emptied under the name being moved), oversized
// ones alone: every answer is the name's form and the one before it still is.
TEST(NameForms, EveryAnswerRightAndGoodThroughTheNextCall) {
    std::vector<std::string> pool;
    for (int i = 0; i < 6; ++i) pool.push_back("\u0645" + std::to_string(i));  // short
    for (int i = 0; i < 6; ++i) pool.push_back(persian(1000000 + i) + " \u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645");
    std::string huge;
    for (int i = 0; i < 200; ++i) huge += "\u0644\u0627";
    pool.push_back(huge);
    pool.push_back(huge + "\u0645");
    pool.push_back("two\nlines");
    std::vector<std::string> want;
    for (const std::string& n : pool) want.push_back(base::screen_line(n));
    std::mt19937 random(129);
    for (const auto& [names, bytes] : {std::pair<std::size_t, std::size_t>{1, 64}, {2, 64}, {3, 256}, {4, 96}, {8, 4096}}) {
        FormCache cache(names, bytes);
        std::string_view last;
        std::size_t last_i = 0;
        for (int step = 0; step < 4000; ++step) {
            const std::size_t i = random() % pool.size();
            const std::string_view got = cache(pool[i]);
            ASSERT_EQ(got, want[i]) << names << " names, " << bytes << " bytes, step " << step;
            if (step > 0) {
                ASSERT_EQ(last, want[last_i]) << names << " names, " << bytes << " bytes, step " << step;
            }
            last = got;
            last_i = i;
            ASSERT_LE(cache.size(), cache.capacity());
        }
    }
}

// Whole frames: the Edit window (lane, marker ruler, header, tracks list) and
// the Mix window draw each name's form, and a rename between two frames
// shows in the second. Clip, marker and track keep their ids, so forms kept
// by whose name it was would draw the old names.
struct RenameFrame {
    RenameFrame() {
        theme::LIGHT_THEME = false;
        f.app->draw_parts = frame_draw_parts();
        f.app->panel_bodies = docking_panel_bodies();
        f.app->fonts_ready = true;
        auto& s = f.session();
        track = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, persian(1));
        model::Clip c;
        c.id = model::ClipId{s.alloc_id()};
        c.name = persian(2);
        c.length = 48000;
        clip = c.id;
        f.track(track).active_mut()->clips.push_back(c);
        s.add_marker(persian(3), model::MarkerKind::Marker, 0, 0);
    }
    void frame() {
        h.frame([&](imx::Ui& ui) { f.app->ui(ui); });
    }
    // How many texts drawn hold `name`'s form.
    int shown(const std::string& name) const {
        const std::string form = base::screen_line(name);
        int n = 0;
        for (const auto& shape : h.shapes())
            if (shape.kind == imx::Shape::Kind::Text && shape.text.find(form) != std::string::npos) ++n;
        return n;
    }
    void run(std::string_view id, json::Value p) { ASSERT_TRUE(f.app->engine->execute(id, p).has_value()) << id; }

    testing::AppFixture f;
    imx::Harness h{{1600.0f, 1000.0f}};
    model::TrackId track;
    model::ClipId clip;
};

TEST(NameForms, RenameShowsInTheNextFrame) {
    for (const MainWindow window : {MainWindow::Edit, MainWindow::Mix}) {
        RenameFrame r;
        r.f.app->ui_state.window = window;
        r.frame();
        r.frame();
        const bool edit = window == MainWindow::Edit;
        // Track: header and tracks list, or the strip's plate; clip: lane and
        // clips list; marker: ruler.
        const int places[] = {r.shown(persian(1)), r.shown(persian(2)), r.shown(persian(3))};
        EXPECT_GE(places[0], edit ? 2 : 1);
        if (edit) {
            EXPECT_GE(places[1], 1);
            EXPECT_EQ(places[2], 1);
        }
        // Same length, one digit apart, as a rename that reuses the string's
        // storage would be.
        json::Value p = json::Value::object();
        p["track"] = r.track.value;
        p["name"] = persian(4);
        r.run("track.rename", p);
        p = json::Value::object();
        p["clip"] = r.clip.value;
        p["name"] = persian(5);
        r.run("clip.rename", p);
        p = json::Value::object();
        p["number"] = 1;
        p["rename"] = persian(6);
        r.run("markers.edit", p);
        r.frame();
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(r.shown(persian(k + 1)), 0) << static_cast<int>(window) << " " << persian(k + 1);
            EXPECT_EQ(r.shown(persian(k + 4)), places[k]) << static_cast<int>(window) << " " << persian(k + 4);
        }
        // Renamed back, the first name shows again.
        p = json::Value::object();
        p["track"] = r.track.value;
        p["name"] = persian(1);
        r.run("track.rename", p);
        r.frame();
        EXPECT_EQ(r.shown(persian(1)), places[0]);
        EXPECT_EQ(r.shown(persian(4)), 0);
    }
}

// A clip a few points wide lays out only the glyphs of its name that reach
// its strip's end: the strip shows the same, and the rest is never laid out.
TEST(NameForms, NarrowClipLaysOutWhatItsStripShows) {
    RenameFrame r;
    r.f.app->ui_state.window = MainWindow::Edit;
    const std::string name = "Vocals overdub, take twelve of the long session";
    {
        json::Value p = json::Value::object();
        p["clip"] = r.clip.value;
        p["name"] = name;
        r.run("clip.rename", p);
    }
    auto& zoom = r.f.session().edit.zoom;
    zoom.scroll = 0;
    zoom.samples_per_px = 48000.0 / 40.0;  // the clip 40 points wide
    r.frame();
    r.frame();
    const float strip_end = r.f.app->edit_window.layout.timeline.min.x + 40.0f;
    const edit_window::detail::Font font = edit_window::detail::bold(&r.h.ctx(), 10.5f);
    ASSERT_NE(font.font, nullptr);
    int cut = 0;
    for (const auto& shape : r.h.shapes()) {
        if (shape.kind != imx::Shape::Kind::Text || !shape.text.starts_with("Voc") || shape.text == name) continue;
        ++cut;
        EXPECT_TRUE(name.starts_with(shape.text)) << shape.text;
        // The glyphs laid out reach past the strip's end.
        EXPECT_GT(shape.points[0].x + imx::Painter::measure(shape.text, font.font, font.size).x, strip_end) << shape.text;
    }
    EXPECT_EQ(cut, 1);
}

}  // namespace
}  // namespace quorvane::gui
