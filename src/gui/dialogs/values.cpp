// The dialogs that take the values of an editing command (number, tempo
// change, fades, strip silence), rename a track or a clip, create a group, or
// confirm removing clips and audio files.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "base/utf8.h"
#include "engine/engine.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/parts.h"
#include "model/session.h"

namespace quorvane::gui {

namespace {

template <class Id>
json::Value id_list(const std::vector<Id>& ids) {
    json::Value out = json::Value::array();
    for (const auto id : ids) out.push_back(id.value);
    return out;
}

// "3 clips", "1 clip".
std::string counted(std::size_t n, std::string_view what) {
    return n == 1 ? fmt::format("1 {}", what) : fmt::format("{} {}s", n, what);
}

}  // namespace

namespace dialogs {

std::optional<std::string> clear_message(const model::Session& session, std::span<const model::ClipId> clips,
                                         std::span<const model::SourceId> sources) {
    // Clips are named only where they play: on their track's active playlist.
    // Every clip of the session asks whether it is listed: the list sorted once.
    std::vector<model::ClipId> listed(clips.begin(), clips.end());
    std::sort(listed.begin(), listed.end());
    const auto is_listed = [&](model::ClipId id) { return std::binary_search(listed.begin(), listed.end(), id); };
    std::vector<const model::Clip*> named;
    for (const auto& track : session.tracks) {
        const model::Playlist* playlist = track->active();
        if (playlist == nullptr) continue;
        for (const auto& clip : playlist->clips)
            if (is_listed(clip.id)) named.push_back(&clip);
    }
    // The first file of each id, in the order the ids are given.
    std::vector<std::pair<model::SourceId, const model::Source*>> by_id;
    for (const auto& source : *session.sources) by_id.emplace_back(source.id, &source);
    std::stable_sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const model::Source*> files;
    for (const auto id : sources) {
        const auto it = std::lower_bound(by_id.begin(), by_id.end(), id,
                                         [](const auto& e, model::SourceId v) { return e.first < v; });
        if (it != by_id.end() && it->first == id) files.push_back(it->second);
    }
    const std::size_t n = named.size(), m = files.size();
    if (n == 0 && m == 0) return std::nullopt;

    std::string what;
    if (n == 1 && m == 0) what = fmt::format("the clip \"{}\"", base::screen_line(named[0]->name));
    else if (n == 0 && m == 1) what = fmt::format("the file \"{}\"", base::screen_line(files[0]->name));
    else if (m == 0) what = counted(n, "clip");
    else if (n == 0) what = counted(m, "file");
    else what = fmt::format("{} and {}", counted(n, "clip"), counted(m, "file"));
    std::string text = fmt::format("Remove {} from the session?", what);

    // The clips that go with the files, not counting those removed anyway.
    // One walk of the clips for all the files.
    std::vector<std::pair<model::SourceId, std::size_t>> file_at;
    for (std::size_t i = 0; i < files.size(); ++i) file_at.emplace_back(files[i]->id, i);
    std::sort(file_at.begin(), file_at.end());
    std::vector<std::size_t> counts(files.size(), 0);
    if (!files.empty())
        for (const model::Clip* clip : session.all_clips()) {
            const auto* audio = clip->content.audio();
            if (audio == nullptr || is_listed(clip->id)) continue;
            auto it = std::lower_bound(file_at.begin(), file_at.end(), std::pair{audio->source, std::size_t{0}});
            for (; it != file_at.end() && it->first == audio->source; ++it) ++counts[it->second];
        }
    std::vector<const model::Source*> used;
    std::size_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (counts[i] > 0) used.push_back(files[i]);
        total += counts[i];
    }
    const std::size_t c = used.size();
    const std::string usage = total == 1 ? std::string("a clip on the timeline, which is removed too.")
                                         : fmt::format("{} clips on the timeline, which are removed too.", total);
    if (c == 1 && m == 1) text += fmt::format(" It is used by {}", usage);
    else if (c == 1) text += fmt::format(" \"{}\" is used by {}", base::screen_line(used[0]->name), usage);
    else if (c >= 2 && c == m) text += fmt::format(" They are used by {}", usage);
    else if (c >= 2) text += fmt::format(" {} of the files are used by {}", c, usage);

    // A recorded file not yet written exists nowhere but in memory.
    const bool all_on_disk = std::none_of(files.begin(), files.end(), [](const auto* f) { return f->unsaved; });
    if (m >= 1 && all_on_disk) text += m == 1 ? " The file stays on disk." : " The files stay on disk.";
    return text;
}

bool open_clear(Dialogs& dialogs, const engine::Engine& engine, std::vector<model::ClipId> clips,
                std::vector<model::SourceId> sources) {
    return dialogs.open_clear(engine, std::move(clips), std::move(sources));
}

}  // namespace dialogs

bool Dialogs::open_clear(const engine::Engine& engine, std::vector<model::ClipId> clips,
                         std::vector<model::SourceId> sources) {
    auto message = dialogs::clear_message(engine.session(), clips, sources);
    if (!message) return false;
    // Ids that were not found still go to the command, which has the last word.
    dialog = ClearClips{std::move(clips), std::move(sources), std::move(*message)};
    return true;
}

namespace dialogs::detail {

void number_prompt(Frame& f, NumberPrompt& d) {
    ImGui::SetNextItemWidth(120.0f);
    value_field(f, "##number", d.value, 0.1f, std::nullopt, "%.3f");
    note(f.ctx, imx::Role::Slider, "value");
    ImGui::SameLine();
    label(d.unit);
    if (buttons(f.ui, "OK", f.enter)) {
        json::Value p = json::Value::object();
        // The command checks the value; the dialog passes on whatever was typed.
        if (d.key == "by_seconds") {
            json::Value by = json::Value::object();
            by["seconds"] = float_param(d.value);
            p["by"] = std::move(by);
        } else {
            p[d.key] = float_param(d.value);
        }
        f.confirmed = Command{d.command, std::move(p)};
    }
}

void tempo_change(Frame& f, TempoChange& d) {
    // Opened to type a tempo: the field takes the keys at once with its text
    // selected, and stays a drag value once the user clicks elsewhere.
    ImGui::SetNextItemWidth(120.0f);
    value_field(f, "##bpm", d.bpm, 0.1f, std::pair{5.0, 1000.0}, "%.2f");
    note(f.ctx, imx::Role::Slider, "bpm");
    ImGui::SameLine();
    label("bpm");
    if (buttons(f.ui, "OK", f.enter)) {
        json::Value p = json::Value::object();
        p["bpm"] = float_param(d.bpm);
        p["at"] = d.at;
        f.confirmed = Command{"event.tempo", std::move(p)};
    }
}

void fades(Frame& f, Fades& d) {
    constexpr std::pair<const char*, std::string_view> shapes[] = {
        {"Linear", "linear"},          {"Equal Power", "equal power"}, {"S-Curve", "s-curve"},
        {"Exponential", "exponential"}, {"Logarithmic", "logarithmic"},
    };
    for (const auto& [text, shape] : shapes) {
        if (ImGui::RadioButton(text, d.shape == shape)) d.shape = std::string(shape);
        note(f.ctx, imx::Role::CheckBox, text);
    }
    if (buttons(f.ui, "OK", f.enter)) {
        json::Value p = json::Value::object();
        p["shape"] = d.shape;
        f.confirmed = Command{"edit.fades_create", std::move(p)};
    }
}

void strip_silence(Frame& f, StripSilence& d) {
    struct Slider {
        const char* text;
        double* value;
        double lo, hi;
    };
    const Slider sliders[] = {
        {"Threshold dB", &d.threshold_db, -96.0, 0.0},
        {"Min strip duration ms", &d.min_length_ms, 0.0, 2000.0},
        {"Clip start pad ms", &d.pad_before_ms, 0.0, 500.0},
        {"Clip end pad ms", &d.pad_after_ms, 0.0, 2000.0},
    };
    for (const auto& s : sliders) {
        // The number stands beside the slider, where the knob cannot cover
        // it, and the text after the number.
        ImGui::PushID(s.text);
        ImGui::SliderScalar("##slider", ImGuiDataType_Double, s.value, &s.lo, &s.hi, "", ImGuiSliderFlags_AlwaysClamp);
        // A stored value outside the range shows and goes at its nearest end.
        if (!std::isnan(*s.value)) *s.value = std::clamp(*s.value, s.lo, s.hi);
        note(f.ctx, imx::Role::Slider, s.text);
        ImGui::SameLine();
        label(fmt::format("{:.1f}", *s.value));
        note(f.ctx, imx::Role::Label, s.text);
        ImGui::SameLine();
        label(s.text);
        ImGui::PopID();
    }
    if (buttons(f.ui, "Strip", f.enter)) {
        json::Value p = json::Value::object();
        p["threshold_db"] = float_param(d.threshold_db);
        p["min_length_ms"] = float_param(d.min_length_ms);
        p["pad_before_ms"] = float_param(d.pad_before_ms);
        p["pad_after_ms"] = float_param(d.pad_after_ms);
        f.confirmed = Command{"edit.strip_silence", std::move(p)};
    }
}

void rename_track(Frame& f, RenameTrack& d) {
    name_field(f.ui, d.name);
    if (buttons(f.ui, "OK", f.enter)) {
        json::Value p = json::Value::object();
        p["track"] = d.track.value;
        p["name"] = d.name;
        f.confirmed = Command{"track.rename", std::move(p)};
    }
}

void rename_clip(Frame& f, RenameClip& d) {
    name_field(f.ui, d.name);
    if (buttons(f.ui, "OK", f.enter)) {
        json::Value p = json::Value::object();
        p["clip"] = d.clip.value;
        p["name"] = d.name;
        f.confirmed = Command{"clip.rename", std::move(p)};
    }
}

void create_group(Frame& f, CreateGroup& d) {
    ImGui::AlignTextToFramePadding();
    label("Name");
    ImGui::SameLine();
    text_field(f, "##group_name", d.name, 0.0f, "Name");
    checkbox(f.ctx, "Edit group", d.edit);
    ImGui::SameLine();
    checkbox(f.ctx, "Mix group", d.mix);
    label("Tracks");
    const ImGuiStyle& style = ImGui::GetStyle();
    // A child window cannot take the size of its contents here, so the list
    // is sized from its rows, up to 180 points.
    const float row_height = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
    const float rows = static_cast<float>(d.tracks.size());
    const float height = std::min(180.0f, rows * row_height - style.ItemSpacing.y + 2.0f * style.WindowPadding.y);
    float widest = 0.0f;
    for (const auto& entry : d.tracks)
        widest = std::max(widest, ImGui::CalcTextSize(base::screen_line(entry.name).c_str()).x);
    const float width = std::max(220.0f, widest + ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
                                             2.0f * style.WindowPadding.x + style.ScrollbarSize);
    if (!d.tracks.empty() && ImGui::BeginChild("group_tracks", {width, height}, false)) {
        for (std::size_t i = 0; i < d.tracks.size(); ++i) {
            auto& entry = d.tracks[i];
            ImGui::PushID(static_cast<int>(i));
            // The name is drawn as text so that whatever it holds shows as typed.
            ImGui::Checkbox("##track", &entry.checked);
            note(f.ctx, imx::Role::CheckBox, entry.name);
            ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
            label(base::screen_line(entry.name));
            if (ImGui::IsItemClicked()) entry.checked = !entry.checked;
            ImGui::PopID();
        }
    }
    if (!d.tracks.empty()) ImGui::EndChild();
    if (buttons(f.ui, "OK", f.enter)) {
        json::Value p = json::Value::object();
        p["name"] = d.name;
        p["edit"] = d.edit;
        p["mix"] = d.mix;
        // An explicit empty list: the command must not fall back to the selection.
        json::Value tracks = json::Value::array();
        for (const auto& entry : d.tracks)
            if (entry.checked) tracks.push_back(entry.track.value);
        p["tracks"] = std::move(tracks);
        f.confirmed = Command{"track.group", std::move(p)};
    }
}

void clear_clips(Frame& f, ClearClips& d) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 340.0f);
    label(d.message);
    ImGui::PopTextWrapPos();
    if (buttons(f.ui, "Remove", f.enter)) {
        json::Value p = json::Value::object();
        p["clips"] = id_list(d.clips);
        p["sources"] = id_list(d.sources);
        p["with_clips"] = true;
        f.confirmed = Command{"clip.clear", std::move(p)};
    }
}

}  // namespace dialogs::detail

}  // namespace quorvane::gui
