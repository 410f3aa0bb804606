/*
 * Turns calls on a placement into ImGui windows, popups, layout items and draw commands, and
 * records buttons and menu entries as accessibility nodes. Position, clip and free space are read
 * from whichever ImGui window is current, so a Ui is of use only while its window is being filled.
 * Containers open a window, popup or clip, run the body at once with a new Ui on the same Context,
 * and close it before they return. Menu code also takes accessibility actions from the Context and
 * treats them like pointer input.
 */
#include "imx/ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

namespace quorvane::imx {

namespace {

Vec2 v(ImVec2 p) { return {p.x, p.y}; }
ImVec2 iv(Vec2 p) { return {p.x, p.y}; }

// Window names carry only our hex id, never a caller's text.
void hidden_name(char (&buf)[32], const char* prefix, Id id) {
    // Two hashes, a four-letter prefix, 16 hex digits and the terminator fill 23 of the 32 bytes.
    // A prefix may have up to 13 characters; beyond that snprintf cuts digits off the id, and
    // names could coincide.
    std::snprintf(buf, sizeof buf, "##%s%016llx", prefix, static_cast<unsigned long long>(id.value()));
}

}  // namespace

Rect Ui::available_rect() const {
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 avail = ImGui::GetContentRegionAvail();
    // The space left turns negative once the cursor has passed the region's end; clamping gives an
    // empty rectangle there, not an inverted one.
    return Rect::from_min_size(v(min), {std::max(avail.x, 0.0f), std::max(avail.y, 0.0f)});
}

Rect Ui::clip_rect() const {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    return {{w->ClipRect.Min.x, w->ClipRect.Min.y}, {w->ClipRect.Max.x, w->ClipRect.Max.y}};
}

Painter Ui::painter() const { return ctx_->painter_for(ImGui::GetWindowDrawList(), clip_rect()); }

Response Ui::allocate_rect(Rect rect, Id id, Sense sense) {
    // A rectangle that is not finite would spoil the cursor and the window's content size, so the
    // layout skips it; interact still gets it and the caller still has a Response.
    if (rect.finite()) {
        ImGui::SetCursorScreenPos(iv(rect.min));
        // ItemSize uses only the rectangle's size and advances from the cursor, which is why the
        // cursor is first moved to the corner.
        ImGui::ItemSize(ImRect(iv(rect.min), iv(rect.max)));
    }
    return interact(rect, id, sense);
}

void Ui::label(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

bool Ui::button(std::string_view text, Id id) {
    const ImGuiStyle& st = ImGui::GetStyle();
    ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    // Read before ItemSize, which moves the cursor on; the frame, the text and the node all build
    // on this position.
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImVec2 size{ts.x + st.FramePadding.x * 2, ts.y + st.FramePadding.y * 2};
    Rect r = Rect::from_min_size(v(pos), v(size));
    ImGui::ItemSize(size, st.FramePadding.y);
    Response resp = interact(r, id, Sense::clicks());
    const Visuals& vis = ctx_->style().visuals;
    // The first match wins: a disabled button never looks pressed or hovered, and a pressed one
    // looks active even while it is also hovered.
    const WidgetVisuals& wv = !enabled_ ? vis.noninteractive
                              : resp.pointer_down_on ? vis.active
                              : resp.hovered ? vis.hovered
                                             : vis.inactive;
    Painter p = painter();
    p.rect_filled(r, wv.rounding, wv.weak_bg_fill);
    p.text(v({pos.x + st.FramePadding.x, pos.y + st.FramePadding.y}), text, wv.fg_stroke.color);
    AccessNode& node = ctx_->access().set(AccessNode::make(id, Role::Button, std::string(text), r));
    node.focused = resp.has_focus;
    node.disabled = !enabled_;
    node.actions = {AccessAction::Click};
    return resp.clicked;
}

bool Ui::menu_item(std::string_view text, Id id) {
    // Every entry uses the same literal "##item", so the pushed id is what keeps the entries of
    // one menu apart.
    ImGui::PushID(static_cast<int>(id.imgui()));
    ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    ImVec2 pos = ImGui::GetCursorScreenPos();
    bool chosen = ImGui::Selectable("##item", false, 0, ImVec2(ts.x, 0));
    ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), text.data(),
                                        text.data() + text.size());
    ImGui::PopID();
    // Selectable closes the popup itself when clicked. A click that arrives as an accessibility
    // action bypasses it, so the popup is closed by hand here.
    if (!ctx_->actions().take(id, AccessAction::Click).empty()) {
        chosen = true;
        ImGui::CloseCurrentPopup();
    }
    ctx_->access().set(AccessNode::make(id, Role::MenuItem, std::string(text), Rect::from_min_size(v(pos), v(ts))))
        .actions = {AccessAction::Click};
    return chosen;
}

float submenu_arrow_room() { return kMenuColumnGap + ImGui::CalcTextSize(kSubmenuArrow).x; }

// Draws the entry as a row of the parent menu, then opens and fills the popup in the same call.
// The popup goes by the raw id, not one hashed with the window's id stack, so the open check, the
// opening and the begin all name the same popup even after PopID.
void Ui::submenu(std::string_view title, Id id, const std::function<void(Ui&)>& body) {
    char name[32];
    hidden_name(name, "menu", id);
    ImGui::PushID(static_cast<int>(id.imgui()));
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImVec2 ts = ImGui::CalcTextSize(title.data(), title.data() + title.size());
    const float arrow_w = ImGui::CalcTextSize(kSubmenuArrow).x;
    const float row_w = ts.x + submenu_arrow_room();
    // The row asks for its title, the gap and the arrow, so the menu is made
    // wide enough for all three; the arrow sits at the menu's right edge.
    ImGui::Selectable("##sub", false, ImGuiSelectableFlags_DontClosePopups, ImVec2(row_w, 0));
    // Pointing at another entry while a submenu is open moves to that
    // submenu: the open one would otherwise block hovering its parent.
    bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    // Taken before BeginPopupEx, which makes the submenu the current window; the arrow and the
    // submenu's position both need the parent.
    ImGuiWindow* parent = ImGui::GetCurrentWindow();
    const float right = parent->WorkRect.Max.x;
    const ImU32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
    // Unpacks ImGui's 32-bit colour by its channel shifts; the cast to eight bits drops the
    // channels above the wanted one.
    const Color32 col = Color32::from_rgba_unmultiplied(
        static_cast<std::uint8_t>(text_col >> IM_COL32_R_SHIFT), static_cast<std::uint8_t>(text_col >> IM_COL32_G_SHIFT),
        static_cast<std::uint8_t>(text_col >> IM_COL32_B_SHIFT), static_cast<std::uint8_t>(text_col >> IM_COL32_A_SHIFT));
    Painter p = painter();
    p.text(v(pos), title, col);
    // With a title 50 wide, an arrow of 7 and the gap of 16, the row is 73 wide. Starting at x =
    // 10 in a menu whose right edge is 120, the arrow goes to 113; if that edge were still 60, it
    // would go to 76, clear of the title.
    p.text({std::max(right, pos.x + row_w) - arrow_w, pos.y}, kSubmenuArrow, col);
    ImGui::PopID();
    ctx_->access().set(AccessNode::make(id, Role::Menu, std::string(title), Rect::from_min_size(v(pos), v(ts))))
        .actions = {AccessAction::Click};
    const ImGuiID popup = id.imgui();
    if ((hovered || !ctx_->actions().take(id, AccessAction::Click).empty()) && !ImGui::IsPopupOpen(popup, 0))
        ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
    // Beside the parent menu, never over it: the toolkit lets a child menu
    // overlap its parent by the inner item spacing, which covers the arrows.
    ImGui::SetNextWindowPos({parent->Pos.x + parent->Size.x, pos.y - ImGui::GetStyle().WindowPadding.y});
    // Only the horizontal part is zeroed, and it is restored before the body runs, so the entries
    // inside keep their normal spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, {0.0f, ImGui::GetStyle().ItemInnerSpacing.y});
    const bool open = ImGui::BeginPopupEx(popup, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_ChildMenu);
    ImGui::PopStyleVar();
    // EndPopup may be called only when the begin returned true, unlike EndChild and End below,
    // which are always due.
    if (open) {
        Ui inner(*ctx_);
        body(inner);
        ImGui::EndPopup();
    }
}

bool Ui::context_menu(const Response& owner, const std::function<void(Ui&)>& body) {
    // Derived from the owner's id, so each owner has a menu of its own and its popup id differs
    // from the owner's own id.
    const ImGuiID popup = owner.id.with("context-menu").imgui();
    if (owner.secondary_clicked || !ctx_->actions().take(owner.id, AccessAction::ShowContextMenu).empty())
        ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
    if (!ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings))
        return false;
    // Escape closes the menu (and every submenu opened from it).
    if (ctx_->input().consume_key({}, Key::Escape)) ImGui::CloseCurrentPopup();
    Ui inner(*ctx_);
    body(inner);
    ImGui::EndPopup();
    return true;
}

void Ui::close_menu() { ImGui::CloseCurrentPopup(); }

void Ui::scroll_area(Id id, float max_height, const std::function<void(Ui&)>& body) {
    // As high as its content was last frame, up to `max_height`. A child
    // window left to size itself takes all the height its parent has left,
    // and in a menu that grows to fit it, that pushes whatever follows the
    // area out of the menu.
    const float cap = std::max(std::isfinite(max_height) ? max_height : 1.0f, 1.0f);
    // Fetched before BeginChild, so the height is read from and written to the parent's storage,
    // not the child's.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID key = id.with("content-height").imgui();
    // With nothing stored yet the height is the cap. For a cap of 200 and content of 80, the first
    // frame is 200 high and the next 80; content growing to 120 is shown 80 high for one frame,
    // then 120.
    const float height = std::clamp(memory->GetFloat(key, cap), 1.0f, cap);
    // Starts at the present height, so a frame in which the child is clipped and the body does not
    // run keeps the stored value.
    float content = height;
    if (ImGui::BeginChild(id.imgui(), {0, height}, false, ImGuiWindowFlags_AlwaysUseWindowPadding)) {
        Ui inner(*ctx_);
        // A new Ui starts enabled, so a disabled placement has to hand its state down.
        inner.enabled_ = enabled_;
        body(inner);
        const ImGuiWindow* w = ImGui::GetCurrentWindow();
        // The cursor's extent leaves out the padding, which is added for top and bottom: 64 of
        // content with a padding of 8 gives 80. It must be read before EndChild, while the child
        // is still the current window.
        content = w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y + w->WindowPadding.y * 2.0f;
    }
    ImGui::EndChild();
    memory->SetFloat(key, std::max(content, 1.0f));
}

void Ui::child(Rect rect, Id id, const std::function<void(Ui&)>& body) {
    if (!rect.usable()) return;
    ImGui::SetCursorScreenPos(iv(rect.min));
    if (ImGui::BeginChild(id.imgui(), iv(rect.size()), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_NoBackground)) {
        Ui inner(*ctx_);
        inner.enabled_ = enabled_;
        body(inner);
    }
    ImGui::EndChild();
}

void Ui::region(Rect rect, Rect clip, Id id, const std::function<void(Ui&)>& body) {
    if (!rect.finite() || !clip.finite()) return;
    const Rect cut = clip.intersect(clip_rect());
    // Written as negated comparisons so that a NaN size also counts as empty. Rows scrolled out of
    // view end here and never run their body.
    if (!(cut.width() > 0.0f) || !(cut.height() > 0.0f)) return;
    // The false tells ImGui not to intersect with the current clip; the cut above has done that
    // already.
    ImGui::PushClipRect(iv(cut.min), iv(cut.max), false);
    ImGui::SetCursorScreenPos(iv(rect.min));
    Ui inner(*ctx_);
    inner.enabled_ = enabled_;
    inner.scope_ = id;
    body(inner);
    // Only the clip is restored. The layout cursor stays where the body left it, so the caller
    // places whatever follows.
    ImGui::PopClipRect();
}

bool Ui::pointer_over(Rect rect) const {
    const auto pos = ctx_->input().hover_pos();
    if (!pos || !rect.finite() || !rect.intersect(clip_rect()).contains(*pos)) return false;
    // The flag keeps the answer true while some item is held down, as during a drag.
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
}

Rect Strips::top(float size) {
    // A strip gets at most what is left: of a height of 100, top(30) leaves 70 and bottom(90) then
    // gets 70. A negative size gives an empty strip, and the inner max keeps the upper bound from
    // falling below 0, which std::clamp requires.
    const float h = std::clamp(size, 0.0f, std::max(rest_.height(), 0.0f));
    const Rect r{rest_.min, {rest_.max.x, rest_.min.y + h}};
    rest_.min.y += h;
    return r;
}

Rect Strips::bottom(float size) {
    const float h = std::clamp(size, 0.0f, std::max(rest_.height(), 0.0f));
    const Rect r{{rest_.min.x, rest_.max.y - h}, rest_.max};
    rest_.max.y -= h;
    return r;
}

Rect Strips::left(float size) {
    const float w = std::clamp(size, 0.0f, std::max(rest_.width(), 0.0f));
    const Rect r{rest_.min, {rest_.min.x + w, rest_.max.y}};
    rest_.min.x += w;
    return r;
}

Rect Strips::right(float size) {
    const float w = std::clamp(size, 0.0f, std::max(rest_.width(), 0.0f));
    const Rect r{{rest_.max.x - w, rest_.min.y}, rest_.max};
    rest_.max.x -= w;
    return r;
}

void Ui::area(LayerId layer, Vec2 pos, Rect constrain, Vec2 min_size, const std::function<void(Ui&)>& body) {
    char name[32];
    hidden_name(name, "area", layer.id);
    if (constrain.usable()) {
        // Within 0 to 100 and a least width of 30, x = 90 becomes 70. When the least width exceeds
        // the space, the outer max raises the upper bound to the lower one and the area starts at
        // the left edge.
        pos.x = std::clamp(pos.x, constrain.min.x, std::max(constrain.min.x, constrain.max.x - min_size.x));
        pos.y = std::clamp(pos.y, constrain.min.y, std::max(constrain.min.y, constrain.max.y - min_size.y));
    }
    ImGui::SetNextWindowPos(iv(pos), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(iv(min_size), {FLT_MAX, FLT_MAX});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    bool open = ImGui::Begin(name, nullptr,
                             ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysAutoResize);
    // Begin has already read the padding and border; popping before the body keeps them from
    // reaching windows opened inside it.
    ImGui::PopStyleVar(2);
    // Must follow Begin, when the current window is the area's, and happens even if the body is
    // skipped.
    ctx_->bind_area(layer, ImGui::GetCurrentWindow()->ID);
    if (open) {
        Ui inner(*ctx_);
        inner.enabled_ = enabled_;
        body(inner);
    }
    ImGui::End();
}

void Ui::focus_ring(Rect rect, std::optional<Stroke> stroke) {
    if (!rect.finite() || !(rect.width() > 4.0f) || !(rect.height() > 4.0f)) return;
    Stroke st = stroke.value_or(ctx_->style().visuals.selection_stroke);
    if (!std::isfinite(st.width) || !(st.width > 0.0f)) return;
    const Rect ring = rect.shrink(2.0f);
    // A 10 × 20 rectangle leaves a ring of 6 × 16, so the stroke is at most 3 wide and its
    // opposite sides meet without overlapping.
    st.width = std::min(st.width, std::min(ring.width(), ring.height()) * 0.5f);
    painter().rect_stroke(ring, 0.0f, st, StrokeKind::Inside);
}

void Ui::tooltip(Id id, const Response& owner, std::string_view text) {
    // Asked on every call, hovered or not, so the Context also learns when the pointer is off the
    // owner.
    if (!ctx_->tooltip_due(id, owner.hovered)) return;
    ImGui::BeginTooltip();
    label(text);
    ImGui::EndTooltip();
}

}  // namespace quorvane::imx

namespace quorvane::imx {

void show_root(Context& ctx, const std::function<void(Ui&)>& draw) {
    ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(vp->Size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    // Popped before drawing, so windows opened by the callback get the usual padding, border and
    // rounding.
    ImGui::PopStyleVar(3);
    Ui ui(ctx);
    draw(ui);
    ImGui::End();
}

void take_keys(const char* id) {
    // The widget is made the focused one, which the still unsized window of
    // an opening frame does not clip away, and marked to be activated for
    // input as it is drawn, which selects its text.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Hashed with the current id stack, so the call has to come from the same window and under the
    // same pushed ids as the field itself.
    const ImGuiID widget = ImGui::GetID(id);
    ImGui::SetFocusID(widget, ImGui::GetCurrentWindow());
    g.NavActivateInputId = widget;
    g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
}

int string_resize(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        // Resizing may move the characters, so Buf is pointed at the new storage afterwards;
        // otherwise ImGui would go on writing to the freed block. The string keeps its own room
        // for the terminator.
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

}  // namespace quorvane::imx
