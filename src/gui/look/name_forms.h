#pragma once
// The on-screen form of names (base::screen_line: escaped, shaped, in display
// order) kept between frames. Shaping a right-to-left name through the bidi
// algorithm costs far more than drawing it, and a frame draws thousands of
// names that rarely change, so each form is made once and found again by the
// name's text. Keyed on the text itself, never on whose name it is or where it
// is stored: a renamed clip asks with its new text and gets its new form in
// the same frame, and two clips of one name share one form.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::gui::names {

// Names' forms in two generations: a name asked for is found in the newer
// one, moved there from the older one, or shaped and added. When the newer
// one is full (by names or bytes) the older one is dropped and the newer one
// takes its place. So what was drawn in the last frames stays, memory is
// bounded whatever is renamed, and a name already held costs a lookup without
// allocating.
class FormCache {
public:
    // At most `names` names and about `bytes` bytes of text (names and forms)
    // in each generation.
    explicit FormCache(std::size_t names = kNames, std::size_t bytes = kBytes);

    // base::screen_line(name). A name of printable ASCII is its own form and
    // comes back as it is, never held; any other name's form stays good
    // through the next call (two names can be formatted together): copy it
    // to keep it longer.
    std::string_view operator()(std::string_view name);

    // Names held, and the most there can be.
    std::size_t size() const noexcept { return young_.size() + old_.size(); }
    std::size_t capacity() const noexcept { return 2 * names_; }
    // Bytes of names and forms held, and the most there can be besides the
    // last name added (a single name longer than a generation is still held).
    std::size_t bytes() const noexcept { return young_bytes_ + old_bytes_; }
    std::size_t byte_capacity() const noexcept { return 2 * bytes_; }

    // More than one frame of the heaviest view draws (a clip name needs a
    // clip a few points wide, in lanes 40 points high).
    static constexpr std::size_t kNames = 32768;
    static constexpr std::size_t kBytes = std::size_t{8} << 20;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // Empty with `same` when the form is the name itself (most Latin names).
    struct Form {
        std::string text;
        bool same = false;
    };
    using Map = std::unordered_map<std::string, Form, Hash, std::equal_to<>>;
    // Drops the older generation when the newer one has no room for `more` bytes.
    void make_room(std::size_t more);

    std::size_t names_;
    std::size_t bytes_;
    Map young_;
    Map old_;
    std::size_t young_bytes_ = 0;
    std::size_t old_bytes_ = 0;
};

// base::screen_line(name) through this thread's cache: what every name drawn
// each frame goes through. The view lasts as FormCache's does.
std::string_view on_screen(std::string_view name);

}  // namespace quorvane::gui::names
