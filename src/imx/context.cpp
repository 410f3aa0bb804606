#include "imx/context.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

namespace quorvane::imx {

namespace {

constexpr float kPointsPerLine = kWheelPointsPerLine;
// Glyphs are baked at most this many pixels high and scaled up beyond: a
// 4096-point font would otherwise need gigabytes of atlas.
constexpr float kMaxBakedPixels = 128.0f;
// Distinct (family, size) pairs kept in the atlas; later requests get the
// default font rather than growing the atlas without end.
constexpr std::size_t kMaxBakedFonts = 64;

struct Bind {
    explicit Bind(ImGuiContext* c) : prev(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(c); }
    ~Bind() {
        if (prev) ImGui::SetCurrentContext(prev);
    }
    ImGuiContext* prev;
};

ImRect im(Rect r) { return ImRect(r.min.x, r.min.y, r.max.x, r.max.y); }

}  // namespace

Context::Context() : fonts_(FontDefinitions::defaults()) {
    ImGuiContext* prev = ImGui::GetCurrentContext();
    imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // memory only, until a file is given
    io.LogFilename = nullptr;
    io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    // A click on a number field that does not move makes it a text field, so a
    // user who clicks and types gets the number typed; dragging still drags.
    io.ConfigDragClickToInputText = true;
    io.KeyRepeatDelay = 1e9f;  // repeats come from the platform as events
    static constexpr std::pair<int, Key> kMap[] = {
        {ImGuiKey_Tab, Key::Tab},           {ImGuiKey_LeftArrow, Key::ArrowLeft}, {ImGuiKey_RightArrow, Key::ArrowRight},
        {ImGuiKey_UpArrow, Key::ArrowUp},   {ImGuiKey_DownArrow, Key::ArrowDown}, {ImGuiKey_PageUp, Key::PageUp},
        {ImGuiKey_PageDown, Key::PageDown}, {ImGuiKey_Home, Key::Home},           {ImGuiKey_End, Key::End},
        {ImGuiKey_Insert, Key::Insert},     {ImGuiKey_Delete, Key::Delete},       {ImGuiKey_Backspace, Key::Backspace},
        {ImGuiKey_Space, Key::Space},       {ImGuiKey_Enter, Key::Enter},         {ImGuiKey_Escape, Key::Escape},
        {ImGuiKey_KeyPadEnter, Key::KeypadEnter}, {ImGuiKey_A, Key::A}, {ImGuiKey_C, Key::C}, {ImGuiKey_V, Key::V},
        {ImGuiKey_X, Key::X}, {ImGuiKey_Y, Key::Y}, {ImGuiKey_Z, Key::Z},
    };
    for (auto [k, v] : kMap) io.KeyMap[k] = static_cast<int>(v);
    dark_style_ = Style::dark_default();
    light_style_ = Style::light_default();
    if (prev) ImGui::SetCurrentContext(prev);
}

Context::~Context() {
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::DestroyContext(imgui_);
    if (prev && prev != imgui_) ImGui::SetCurrentContext(prev);
}

void Context::set_memory_file(const std::optional<std::filesystem::path>& file) {
    Bind b(imgui_);
    memory_file_ = file ? file->string() : std::string();
    ImGui::GetIO().IniFilename = memory_file_.empty() ? nullptr : memory_file_.c_str();
}

void Context::set_zoom(float zoom) {
    if (!std::isfinite(zoom)) return;
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (zoom != zoom_) {
        zoom_ = zoom;
        fonts_dirty_ = true;
    }
}

void Context::set_fonts(FontDefinitions defs) {
    fonts_ = std::move(defs);
    fonts_dirty_ = true;
}

ImFont* Context::font(const FontId& id) {
    for (auto& [fid, f] : baked_)
        if (fid == id) return f;
    if (std::isfinite(id.size) && id.size > 0.0f && id.size <= 4096.0f && fonts_.families.contains(id.family) &&
        wanted_fonts_.size() < kMaxBakedFonts && std::ranges::find(wanted_fonts_, id) == wanted_fonts_.end()) {
        wanted_fonts_.push_back(id);
        fonts_dirty_ = true;
        request_repaint();
    }
    Bind b(imgui_);
    return ImGui::GetIO().FontDefault ? ImGui::GetIO().FontDefault : nullptr;
}

void Context::rebuild_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    baked_.clear();
    const FontId body{style().body_text_size, FontFamily::proportional()};
    std::vector<FontId> sizes{body};
    for (const FontId& f : wanted_fonts_)
        if (f != body) sizes.push_back(f);
    auto baked_px = [this](const FontId& fid) { return std::min(fid.size * zoom_, kMaxBakedPixels); };
    for (const FontId& fid : sizes) {
        auto fam = fonts_.families.find(fid.family);
        ImFont* font = nullptr;
        if (fam != fonts_.families.end()) {
            for (const std::string& face : fam->second) {
                auto data = fonts_.font_data.find(face);
                if (data == fonts_.font_data.end()) continue;
                const FontData& fd = data->second;
                ImFontConfig cfg;
                cfg.MergeMode = font != nullptr;
                cfg.SizePixels = baked_px(fid) * fd.tweak.scale;
                cfg.GlyphOffset = {fd.tweak.offset.x * zoom_, fd.tweak.offset.y * zoom_};
                cfg.OversampleH = 2;
                ImFont* f = nullptr;
                if (!fd.bytes) {
                    f = atlas->AddFontDefault(&cfg);
                } else if (font_face_usable(*fd.bytes, fd.index)) {
                    cfg.FontDataOwnedByAtlas = false;  // the definitions own the bytes
                    cfg.FontNo = fd.index;
                    f = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(fd.bytes->data()),
                                                    static_cast<int>(fd.bytes->size()), cfg.SizePixels, &cfg,
                                                    glyph_ranges());
                }
                if (!font) font = f;
            }
        }
        if (!font) {
            ImFontConfig cfg;
            cfg.SizePixels = baked_px(fid);
            font = atlas->AddFontDefault(&cfg);
        }
        baked_.emplace_back(fid, font);
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    if (!atlas->Build()) {
        // A face the rasteriser refuses (a broken file): fall back to the
        // built-in face alone rather than draw nothing.
        atlas->Clear();
        baked_.clear();
        for (const FontId& fid : sizes) {
            ImFontConfig cfg;
            cfg.SizePixels = baked_px(fid);
            baked_.emplace_back(fid, atlas->AddFontDefault(&cfg));
        }
        atlas->Build();
    }
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    // Points on screen: the baked pixels scaled back to the asked size.
    for (auto& [fid, f] : baked_) f->Scale = fid.size / f->FontSize;
    io.FontDefault = baked_.front().second;
    baked_zoom_ = zoom_;
    fonts_dirty_ = false;
    if (upload_fonts_) upload_fonts_();
}

void Context::set_style(bool dark, Style style) {
    (dark ? dark_style_ : light_style_) = std::move(style);
    style_dirty_ = true;
}

void Context::set_theme_preference(ThemePreference p) {
    preference_ = p;
    style_dirty_ = true;
}

const Style& Context::style() const {
    bool dark = preference_ == ThemePreference::Dark ||
                (preference_ == ThemePreference::System && system_is_dark());
    return style_of(dark);
}

void Context::feed_imgui(const RawInput& raw) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {input_.screen_size().x, input_.screen_size().y};
    io.DisplayFramebufferScale = {zoom_, zoom_};
    io.DeltaTime = input_.dt() > 0.0f ? input_.dt() : 1.0f / 60.0f;
    auto pos = input_.hover_pos();
    io.MousePos = pos ? ImVec2(pos->x, pos->y) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (std::size_t i = 0; i < kPointerButtons; ++i) {
        bool pressed = input_.button_pressed(static_cast<PointerButton>(i));
        bool down = input_.button_down(static_cast<PointerButton>(i));
        io.MouseDown[i] = down || pressed;
        release_next_[i] = pressed && !down;
    }
    for (std::size_t k : keys_release_next_) io.KeysDown[k] = false;
    keys_release_next_.clear();
    for (const Event& e : raw.events) {
        if (auto* k = std::get_if<event::Key>(&e)) {
            auto i = static_cast<std::size_t>(k->key);
            if (i == 0 || i > static_cast<std::size_t>(Key::Last)) continue;
            if (k->pressed) {
                io.KeysDown[i] = true;
                // Every press counts as a new one, also right after a press
                // ImGui still sees down and for the platform's repeats (ImGui
                // makes no repeats of its own here).
                io.KeysDownDuration[i] = -1.0f;
            }
        } else if (auto* t = std::get_if<event::Text>(&e)) {
            io.AddInputCharactersUTF8(t->text.c_str());
        } else if (auto* f = std::get_if<event::Focus>(&e)) {
            io.AddFocusEvent(f->focused);
        }
    }
    // Released keys go up now, unless pressed in this very frame: then they
    // stay down for this frame and go up in the next.
    for (std::size_t i = 1; i <= static_cast<std::size_t>(Key::Last); ++i)
        if (io.KeysDown[i] && !input_.key_down(static_cast<Key>(i))) {
            if (input_.key_pressed(static_cast<Key>(i))) keys_release_next_.push_back(i);
            else io.KeysDown[i] = false;
        }
    Modifiers m = input_.modifiers();
    io.KeyCtrl = m.ctrl;
    io.KeyShift = m.shift;
    io.KeyAlt = m.alt;
    io.KeySuper = m.mac_cmd;
    io.MouseWheel = input_.wheel_delta().y / kPointsPerLine;
    io.MouseWheelH = input_.wheel_delta().x / kPointsPerLine;
    // ImGui turns the vertical wheel sideways itself while Shift is held and
    // then ignores the horizontal one: hand it the sideways turn as vertical.
    if (m.shift) {
        io.MouseWheel += io.MouseWheelH;
        io.MouseWheelH = 0.0f;
    }

    // ImGui counts a press as a double click by its own frame clock, so slow
    // frames would lose double clicks and quick ones make them of two slow
    // clicks. It is told the count made from the presses' own times instead:
    // its test then passes exactly when that count says the press repeats.
    const double imgui_now = ImGui::GetTime() + static_cast<double>(io.DeltaTime);
    for (std::size_t i = 0; i < kPointerButtons; ++i) {
        const std::uint16_t n = input_.click_count(static_cast<PointerButton>(i));
        if (n == 0) continue;
        if (n == 1) {
            io.MouseClickedTime[i] = -DBL_MAX;
        } else {
            io.MouseClickedTime[i] = imgui_now;
            io.MouseClickedPos[i] = io.MousePos;
            io.MouseClickedLastCount[i] = static_cast<ImU16>(n - 1);
        }
    }
}

void Context::begin_frame(const RawInput& raw) {
    // The context stays current for the frame: drawing calls ImGui directly.
    ImGui::SetCurrentContext(imgui_);
    if (in_frame_) end_frame();
    // Mouse buttons pressed and released within the last frame go up now.
    ImGuiIO& io = ImGui::GetIO();
    for (std::size_t i = 0; i < kPointerButtons; ++i)
        if (release_next_[i]) io.MouseDown[i] = false;
    input_.begin_frame(raw, zoom_, kPointsPerLine);
    feed_imgui(raw);
    focus_.begin_frame(input_);
    access_.clear();
    shapes_.clear();
    cursor_ = CursorIcon::Default;
    repaint_after_.reset();
    screenshots_.clear();
    discard_.reset();
    if (fonts_dirty_ || baked_zoom_ != zoom_) rebuild_fonts();
    if (style_dirty_) {
        apply_to_imgui(style(), ImGui::GetStyle());
        ImGui::GetIO().ConfigInputTextCursorBlink = style().animation_time > 0.0f;
        style_dirty_ = false;
    }
    ImGui::NewFrame();
    in_frame_ = true;
    // A new run of clicks: no widget has its first click yet.
    if (input_.click_count(PointerButton::Primary) == 1) last_click_id_.reset();
}

FrameOutput Context::end_frame() {
    Bind b(imgui_);
    FrameOutput out;
    if (!in_frame_) return out;
    in_frame_ = false;
    if (active_ && (active_release_ || !input_.primary_down())) {
        // Only the widget's own hold ends: a field that took the keys during
        // the press (a dialog the click opened) keeps them.
        if (ImGui::GetActiveID() == active_->imgui()) ImGui::ClearActiveID();
        active_.reset();
        active_dragging_ = false;
    }
    active_release_ = false;
    focus_.end_frame();
    // Requests no widget took this frame are dropped rather than kept for a
    // widget that may never come.
    actions_.clear();
    if (cursor_ == CursorIcon::Default) {
        switch (ImGui::GetMouseCursor()) {
        case ImGuiMouseCursor_TextInput: cursor_ = CursorIcon::Text; break;
        case ImGuiMouseCursor_ResizeEW: cursor_ = CursorIcon::ResizeHorizontal; break;
        case ImGuiMouseCursor_ResizeNS: cursor_ = CursorIcon::ResizeVertical; break;
        case ImGuiMouseCursor_ResizeNWSE: cursor_ = CursorIcon::ResizeNwSe; break;
        case ImGuiMouseCursor_ResizeNESW: cursor_ = CursorIcon::ResizeNeSw; break;
        case ImGuiMouseCursor_Hand: cursor_ = CursorIcon::PointingHand; break;
        default: break;
        }
    }
    ImGui::Render();
    out.cursor = cursor_;
    out.repaint_after = repaint_after_;
    if (!screenshots_.empty() && (!out.repaint_after || *out.repaint_after > 0)) out.repaint_after = 0.0;
    out.screenshot_requests = screenshots_;
    out.draw_data = ImGui::GetDrawData();
    ++frame_nr_;
    return out;
}

FrameOutput Context::run_frame(const RawInput& raw, const std::function<void()>& draw) {
    std::vector<std::string> discarded;
    std::vector<std::uint64_t> shots;
    std::optional<double> repaint;
    RawInput again;
    for (int pass = 0;; ++pass) {
        if (pass == 1) {
            again.framebuffer_pixels = raw.framebuffer_pixels;
            again.time = raw.time;
            again.modifiers = input_.modifiers();
        }
        pass_ = pass;
        begin_frame(pass == 0 ? raw : again);
        if (draw) draw();
        FrameOutput out = end_frame();
        shots.insert(shots.end(), out.screenshot_requests.begin(), out.screenshot_requests.end());
        if (out.repaint_after && (!repaint || *out.repaint_after < *repaint)) repaint = out.repaint_after;
        if (discard_ && pass + 1 < kMaxPasses) {
            discarded.push_back(std::move(*discard_));
            discard_.reset();
            continue;
        }
        pass_ = 0;
        out.screenshot_requests = std::move(shots);
        out.repaint_after = repaint;
        out.discarded = std::move(discarded);
        return out;
    }
}

void Context::request_discard(std::string_view reason) {
    if (pass_ + 1 < kMaxPasses) {
        if (!discard_) discard_ = std::string(reason);
    } else {
        request_repaint();
    }
}

void Context::request_repaint_after(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    if (!repaint_after_ || seconds < *repaint_after_) repaint_after_ = seconds;
}

bool Context::tooltip_due(Id id, bool hovered) {
    if (!hovered) {
        if (tooltip_id_ == id) tooltip_id_.reset();
        return false;
    }
    if (tooltip_id_ != id) {
        tooltip_id_ = id;
        tooltip_since_ = input_.time();
    }
    double waited = input_.time() - tooltip_since_;
    if (waited >= style().tooltip_delay) return true;
    request_repaint_after(style().tooltip_delay - waited);
    return false;
}

Response Context::interact(Rect rect, Id id, Sense sense, bool enabled) {
    Bind b(imgui_);
    Response r;
    r.id = id;
    r.rect = rect;
    r.sense = sense;
    r.enabled = enabled;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImRect& clip = window->ClipRect;
    Rect cut = rect.intersect(Rect{{clip.Min.x, clip.Min.y}, {clip.Max.x, clip.Max.y}});
    const bool usable = rect.finite() && cut.width() > 0 && cut.height() > 0;
    const ImGuiID iid = id.imgui();
    if (!usable) {
        if (active_ == id) stop_dragging();
        return r;
    }
    ImGui::ItemAdd(im(cut), iid);
    if (sense.focusable && enabled) focus_.register_focusable(id);
    r.has_focus = focus_.has_focus(id);
    if (!enabled) {
        if (active_ == id) stop_dragging();
        return r;
    }
    const bool hovered = ImGui::ItemHoverable(im(cut), iid);
    r.hovered = hovered;
    const bool senses = sense.click || sense.drag;

    if (senses && !active_ && hovered && input_.primary_pressed()) {
        active_ = id;
        active_clicks_ = input_.click_count(PointerButton::Primary);
        active_origin_ = input_.press_origin().value_or(input_.interact_pos().value_or(cut.center()));
        active_dragging_ = sense.drag && !sense.click;  // drag-only widgets drag at once
        r.drag_started = active_dragging_;
        ImGui::SetActiveID(iid, window);
        ImGui::FocusWindow(window);
    }
    if (active_ == id) {
        ImGui::KeepAliveID(iid);
        r.pointer_down_on = true;
        auto pos = input_.interact_pos();
        if (sense.drag && !active_dragging_ && pos && (*pos - active_origin_).length() >= kDragThreshold) {
            active_dragging_ = true;
            r.drag_started = true;
        }
        r.dragged = active_dragging_;
        if (r.dragged) r.drag_delta = input_.pointer_delta();
        if (input_.primary_released()) {
            active_release_ = true;
            if (active_dragging_) {
                r.drag_stopped = true;
            } else if (sense.click && (hovered || (pos && cut.contains(*pos)))) {
                r.clicked = true;
                // The second click of a pair on this widget: the fourth of a
                // run doubles again, the third starts a new pair.
                r.double_clicked = active_clicks_ >= 2 && active_clicks_ % 2 == 0 && last_click_id_ == id;
                last_click_id_ = id;
            }
        }
    }
    if (sense.click && hovered && input_.button_released(PointerButton::Secondary)) r.secondary_clicked = true;
    if (sense.click && !actions_.take(id, AccessAction::Click).empty()) r.clicked = true;
    if (sense.focusable && !actions_.take(id, AccessAction::Focus).empty()) {
        focus_.request_focus(id);
        r.has_focus = true;
    }
    if (hovered || active_ == id) r.interact_pointer_pos = input_.interact_pos();
    return r;
}

std::optional<Id> Context::dragged_id() const {
    if (active_ && active_dragging_) return active_;
    return std::nullopt;
}

void Context::stop_dragging() {
    Bind b(imgui_);
    if (!active_) return;
    if (ImGui::GetActiveID() == active_->imgui()) ImGui::ClearActiveID();
    active_.reset();
    active_dragging_ = false;
}

Painter Context::layer_painter(LayerId layer, Rect clip) {
    Bind b(imgui_);
    ImDrawList* list = nullptr;
    switch (layer.order) {
    case Order::Background: list = ImGui::GetBackgroundDrawList(); break;
    case Order::Foreground:
    case Order::Tooltip: list = ImGui::GetForegroundDrawList(); break;
    case Order::Middle:
        for (auto& [wid, l] : areas_)
            if (l == layer)
                if (ImGuiWindow* w = ImGui::FindWindowByID(wid)) list = w->DrawList;
        if (!list) list = ImGui::GetBackgroundDrawList();
        break;
    }
    return painter_for(list, clip);
}

void Context::bind_area(LayerId layer, std::uint32_t window_id) { areas_[window_id] = layer; }

std::vector<LayerId> Context::layer_order() const {
    std::vector<LayerId> out;
    for (ImGuiWindow* w : imgui_->Windows) {
        auto it = areas_.find(w->ID);
        if (it != areas_.end()) out.push_back(it->second);
    }
    return out;
}

void Context::move_to_top(LayerId layer) {
    Bind b(imgui_);
    for (auto& [wid, l] : areas_)
        if (l == layer)
            if (ImGuiWindow* w = ImGui::FindWindowByID(wid)) ImGui::BringWindowToDisplayFront(w);
}

void Context::forget_areas() {
    for (ImGuiWindow* w : imgui_->Windows) {
        constexpr ImGuiCond all = ImGuiCond_Always | ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
        w->SetWindowPosAllowFlags = w->SetWindowSizeAllowFlags = w->SetWindowCollapsedAllowFlags = all;
        w->AutoFitFramesX = w->AutoFitFramesY = 2;
    }
}

}  // namespace quorvane::imx
