#pragma once
// A session with huge data made directly in the engine behind the
// application fakes, drawn headless: the fixture of the heavy-session tests
// of the Edit window and of the side panels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gui/edit_window/edit_window.h"
#include "gui/look/theme.h"
#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui::testing {

struct Heavy {
    static constexpr imx::Rect kArea{{0.0f, 0.0f}, {1200.0f, 700.0f}};

    Heavy() {
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
    }
    model::Session& session() { return f.session(); }
    // `n` audio tracks made directly, each shaped before it joins the list:
    // adding them one by one by name would search every name for each, and
    // changing a track in the list rebuilds the list's index.
    std::vector<model::TrackId> add_tracks(std::size_t n, const std::function<void(model::Track&)>& shape = {}) {
        std::vector<model::TrackId> ids;
        auto& s = session();
        for (std::size_t i = 0; i < n; ++i) {
            const model::TrackId id{s.alloc_id()};
            model::Track t = model::Track::make(id, "Track " + std::to_string(i + 1), model::TrackKind::Audio,
                                                model::ChannelFormat::Mono, {90, 90, 90});
            if (shape) shape(t);
            s.tracks.push_back(model::Cow<model::Track>(std::move(t)));
            ids.push_back(id);
        }
        return ids;
    }
    model::Track& track(model::TrackId id) { return session().tracks.find_mut(id)->mut(); }
    void main() {
        h.frame([&](imx::Ui& ui) { edit_window::main_area_content(*f.app, ui, kArea); });
    }
    imx::Rect timeline() { return f.app->edit_window.layout.timeline; }
    imx::Rect lane(model::TrackId t) {
        const auto& rows = f.app->edit_window.layout.rows;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.track == t.value; });
        return edit_window::lane_rect(track(t).height, row->rect.min.y, timeline().min.x, timeline().max.x);
    }
    // Shows samples [from, to) across the timeline laid out by the last frame.
    void view(double from, double to) {
        auto& zoom = session().edit.zoom;
        zoom.samples_per_px = (to - from) / timeline().width();
        zoom.scroll = static_cast<std::int64_t>(from);
    }
    float x_of(std::int64_t s) {
        const auto& zoom = session().edit.zoom;
        return edit_window::sample_x(timeline().min.x, zoom.scroll, zoom.samples_per_px, s);
    }

    AppFixture f;
    imx::Harness h{{1400.0f, 900.0f}};
};

}  // namespace quorvane::gui::testing
