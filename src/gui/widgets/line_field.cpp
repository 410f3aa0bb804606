#include "gui/widgets/line_field.h"

#include <algorithm>

#include <imgui.h>

#include "base/utf8.h"

namespace quorvane::gui::widgets {

namespace {

constexpr std::string_view kStandIn = "\xEF\xBF\xBD";  // U+FFFD

// The length of the character (or lone byte) at `i`, as screen_line_logical steps.
std::size_t step(std::string_view text, std::size_t i) {
    const std::size_t n = base::decode_utf8(text, i).length;
    return n == 0 ? 1 : n;
}

}  // namespace

LineText::LineText(std::string_view stored) {
    for (std::size_t i = 0; i < stored.size();) {
        const std::size_t n = step(stored, i);
        append(stored.substr(i, n));
        i += n;
    }
}

void LineText::append(std::string_view stored) {
    std::string shown = base::screen_line_logical(stored);
    // ImGui 1.86 as built here holds 16-bit characters: a character past
    // U+FFFF in its buffer comes back as U+FFFD after any edit. The field
    // gets U+FFFD to show (drawn as labels draw an emoji they have no glyph
    // for) and the piece keeps the character.
    if (shown == stored && base::decode_utf8(stored, 0).value > 0xFFFF) shown = kStandIn;
    pieces_.push_back({shown.size(), std::string(stored)});
    shown_ += shown;
}

std::string LineText::stored() const {
    std::string out;
    for (const Piece& p : pieces_) out += p.stored;
    return out;
}

void LineText::edit(std::string_view after, std::size_t caret) {
    const std::string_view before = shown_;
    const std::size_t most = std::min(before.size(), after.size());
    std::size_t same_start = 0;
    while (same_start < most && before[same_start] == after[same_start]) ++same_start;
    std::size_t same_end = 0;
    while (same_end < most && before[before.size() - 1 - same_end] == after[after.size() - 1 - same_end]) ++same_end;
    // Where the unchanged start and end overlap, the change could lie at more
    // than one place ("\n" typed beside an escaped line break looks the same
    // on either side of it): it is put where it ends at the caret, since
    // typing, pasting and deleting all leave the caret at the change's end.
    std::size_t suffix = std::min(same_end, most - same_start);
    if (same_start + same_end > most && caret <= after.size())
        suffix = std::clamp(after.size() - caret, most - same_start, same_end);
    const std::size_t prefix = std::min(same_start, most - suffix);

    // Whole pieces only: a piece the change reaches into is taken anew.
    std::size_t head = 0, head_bytes = 0;
    while (head < pieces_.size() && head_bytes + pieces_[head].shown_length <= prefix)
        head_bytes += pieces_[head++].shown_length;
    std::size_t tail = pieces_.size(), tail_bytes = 0;
    while (tail > head && tail_bytes + pieces_[tail - 1].shown_length <= suffix)
        tail_bytes += pieces_[--tail].shown_length;

    std::vector<Piece> kept_tail(pieces_.begin() + static_cast<std::ptrdiff_t>(tail), pieces_.end());
    pieces_.resize(head);
    shown_.resize(head_bytes);
    const std::string_view typed = after.substr(head_bytes, after.size() - head_bytes - tail_bytes);
    for (std::size_t i = 0; i < typed.size();) {
        const std::size_t n = step(typed, i);
        append(typed.substr(i, n));
        i += n;
    }
    for (Piece& p : kept_tail) {
        shown_ += after.substr(after.size() - tail_bytes, p.shown_length);
        tail_bytes -= p.shown_length;
        pieces_.push_back(std::move(p));
    }
}

namespace {

struct FieldState {
    std::string* buffer;
    LineText* line;
};

int field_callback(ImGuiInputTextCallbackData* data) {
    auto* state = static_cast<FieldState*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        state->buffer->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = state->buffer->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        const std::string_view after(data->Buf, static_cast<std::size_t>(data->BufTextLen));
        state->line->edit(after, static_cast<std::size_t>(data->CursorPos));
        const std::string& shown = state->line->shown();
        if (shown != after) {
            // A pasted character that would hide or break the line shows as
            // its escape; the caret keeps its distance from the end.
            const int from_end = data->BufTextLen - data->CursorPos;
            data->DeleteChars(0, data->BufTextLen);
            data->InsertChars(0, shown.data(), shown.data() + shown.size());
            data->CursorPos = std::max(0, data->BufTextLen - from_end);
            data->SelectionStart = data->SelectionEnd = data->CursorPos;
        }
    }
    return 0;
}

}  // namespace

bool line_field(const char* id, std::string& text, int flags, const char* hint) {
    LineText line(text);
    std::string buffer = line.shown();
    FieldState state{&buffer, &line};
    const int all = flags | ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
    const bool changed =
        hint != nullptr
            ? ImGui::InputTextWithHint(id, hint, buffer.data(), buffer.capacity() + 1, all, field_callback, &state)
            : ImGui::InputText(id, buffer.data(), buffer.capacity() + 1, all, field_callback, &state);
    if (!changed) return false;
    // The field may hand back its text without an edit of this frame (a
    // field that applies on Enter only, or one whose text moved on while it
    // was being typed in): taken against what it showed.
    if (line.shown() != buffer) line.edit(buffer);
    text = line.stored();
    return true;
}

}  // namespace quorvane::gui::widgets
