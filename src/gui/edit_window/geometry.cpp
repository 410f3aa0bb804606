// Heights of rows and rulers and the width of the header column.
#include <algorithm>
#include <array>
#include <string>

#include "gui/edit_window/edit_window.h"

namespace quorvane::gui::edit_window {

namespace {

// The order here is the order of the columns edit_columns returns, and each name is also the tail
// of its flag, so "io" is switched by "edit_view.io". Renaming an entry changes which flag turns
// it on.
constexpr std::array<std::string_view, 6> kEditColumns = {"io", "inserts_ae", "inserts_fj", "sends_ae", "sends_fj",
                                                          "comments"};

}  // namespace

float lane_height(model::TrackHeight height) {
    switch (height) {
        case model::TrackHeight::Micro: return 16.0f;
        case model::TrackHeight::Mini: return 24.0f;
        case model::TrackHeight::Small: return 46.0f;
        case model::TrackHeight::Medium: return 88.0f;
        case model::TrackHeight::Large: return 132.0f;
        case model::TrackHeight::Jumbo: return 220.0f;
        case model::TrackHeight::Extreme: return 440.0f;
        case model::TrackHeight::Fit: return 88.0f;
    }
    return 88.0f;
}

// Playlist lanes add height only in the "playlists" view and only beyond the first playlist: a
// Medium track with three playlists is 88 points plus two times kPlaylistLaneHeight.
float row_height(const model::Track& track) {
    float h = lane_height(track.height);
    if (track.view == "playlists" && track.playlists.size() > 1)
        h += kPlaylistLaneHeight * static_cast<float>(track.playlists.size() - 1);
    return h;
}

float ruler_height(std::string_view ruler) { return ruler == "tempo_editor" ? 56.0f : 17.0f; }

std::vector<std::string> ruler_list(const model::EditState& edit) {
    std::vector<std::string> out = edit.rulers;
    if (edit.flag("view.ruler.tempo_editor")) {
        // The tempo editor goes directly below the tempo ruler. With no "tempo" in the list there
        // is no place for it, and the flag has no effect.
        auto it = std::find(out.begin(), out.end(), "tempo");
        if (it != out.end()) out.insert(it + 1, "tempo_editor");
    }
    return out;
}

float ruler_stack_height(const std::vector<std::string>& rulers) {
    // Six points are there even with no rulers. "tempo" with "tempo_editor" gives 6 + 17 + 56 =
    // 79.
    float h = 6.0f;
    for (const auto& r : rulers) h += ruler_height(r);
    return h;
}

std::vector<std::string_view> edit_columns(const model::EditState& edit) {
    std::vector<std::string_view> out;
    const bool all = edit.flag("edit_view.all");
    for (std::string_view c : kEditColumns)
        if (all || edit.flag(std::string("edit_view.") + std::string(c))) out.push_back(c);
    return out;
}

float header_width(const model::EditState& edit) {
    return kTrackHeaderWidth + kEditColumnWidth * static_cast<float>(edit_columns(edit).size());
}

imx::Rect lane_rect(model::TrackHeight height, float top, float left, float right) {
    return {{left, top}, {right, top + lane_height(height)}};
}

bool has_row(const model::Session& session, const model::Track& track) {
    if (track.hidden) return false;
    if (track.folder) {
        const model::Track* folder = session.track(*track.folder);
        // A folder id that finds no track does not hide the row; only a folder that is found and
        // closed does.
        if (folder && !folder->folder_open) return false;
    }
    return true;
}

}  // namespace quorvane::gui::edit_window
