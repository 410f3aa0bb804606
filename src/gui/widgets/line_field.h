#pragma once
// The one-line text field every name, path and search is typed in. ImGui's
// one-line field draws a stored line break as a second line it cuts off and
// puts the caret by the characters it counts, so a name holding "\n" showed
// only its first line and took typing after the hidden rest. Here the field
// shows the name escaped as every other place on screen does, in stored
// order (base::screen_line_logical: the caret counts characters, so a
// right-to-left name shows its letters unjoined while edited), each escape
// standing for its one stored character, and turns what is typed back into
// the name with the characters nobody touched kept as stored.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::gui::widgets {

// The text of a one-line field as pieces, one per stored character (or byte
// of no well-formed character): what the field shows for it (its escape
// when screen_line_logical escapes it, U+FFFD for a character past U+FFFF, which the
// toolkit's 16-bit buffer would turn into U+FFFD on the first edit, else the
// character) and what is stored.
class LineText {
public:
    explicit LineText(std::string_view stored);

    // What the field shows.
    const std::string& shown() const { return shown_; }
    // What it stands for.
    std::string stored() const;

    // Takes the field's text after an edit, with the caret where the edit
    // left it (npos: not known). The pieces of the unchanged start
    // and end stay what they were; the text between is taken as typed, each
    // character of it stored as it is (a character that screen_line escapes,
    // pasted in, becomes an escaped piece of its own). An escape cut into by
    // the edit no longer stands for its character: what is left of it is
    // stored as the visible text it is, as the field shows it.
    void edit(std::string_view after, std::size_t caret = std::string_view::npos);

private:
    struct Piece {
        std::size_t shown_length = 0;
        std::string stored;
    };
    void append(std::string_view stored);

    std::vector<Piece> pieces_;
    std::string shown_;
};

// A one-line ImGui text field under `id` in the current window (the caller
// sets its width) editing `text` through LineText; `flags` are ImGui's
// (ImGuiInputTextFlags), `hint` its grey hint when empty. True when the
// text changed this frame.
bool line_field(const char* id, std::string& text, int flags = 0, const char* hint = nullptr);

}  // namespace quorvane::gui::widgets
