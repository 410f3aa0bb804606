#pragma once
// The on-screen form of names (base::screen_line: escaped, shaped, in display
// order) kept between frames. Shaping a right-to-left name through the bidi
// algorithm costs far more than drawing it, and a frame draws thousands of
// names that rarely change, so each form is made once and found again by the
// name's text. Keyed on the text itself, never on whose name it is or where it
// is stored: a renamed clip asks with its new text and gets its new form in
// the same frame, and two clips of one name share one form.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::gui::names {

// Names' forms in two generations: a name asked for is found in the newer
// one, moved there from the older one, or shaped and added. When the newer
// one is full (by names or bytes) the older one is dropped and the newer one
// takes its place. So what was drawn in the last frames stays, memory is
// bounded whatever is renamed, and a name already held costs a lookup without
// allocating.
//
// A generation keeps its names and forms end to end in one block, found
// through an open-addressed table of their places, both made once: a held
// name costs no allocation of its own, and a lookup reads a slot and a
// record, not a chain of nodes.
//
// A view that pages through more names than both generations hold (playback
// following a long session) finds none of them again: holding each would
// only add a copy and a generation's worth of memory traffic to the shaping.
// So while fewer than half of the last lookups found their name, a name is
// held only when it was asked for recently (a view that came to rest shows
// its names again in the next frame); the others are shaped and handed out
// without being held.
class FormCache {
public:
    // At most `names` names and about `bytes` bytes of text (names and forms)
    // in each generation.
    explicit FormCache(std::size_t names = kNames, std::size_t bytes = kBytes);
    ~FormCache();
    FormCache(const FormCache&) = delete;
    FormCache& operator=(const FormCache&) = delete;

    // base::screen_line(name). A name of printable ASCII is its own form and
    // comes back as it is, never held; any other name's form stays good
    // through the next call (two names can be formatted together): copy it
    // to keep it longer.
    std::string_view operator()(std::string_view name);

    // Names held, and the most there can be.
    std::size_t size() const noexcept { return young_.count + old_.count; }
    std::size_t capacity() const noexcept { return 2 * names_; }
    // Bytes of names and forms held, and the most there can be besides the
    // last name added (a single name longer than a generation is still held).
    std::size_t bytes() const noexcept { return young_.bytes + old_.bytes; }
    std::size_t byte_capacity() const noexcept { return 2 * bytes_; }
    // Names shaped and held since the cache was made.
    std::uint64_t held() const noexcept { return held_; }

    // More than one frame of the heaviest view draws (a clip name needs a
    // clip a few points wide, in lanes 40 points high).
    static constexpr std::size_t kNames = 32768;
    static constexpr std::size_t kBytes = std::size_t{8} << 20;

private:
    // Where a name's record starts in its generation's block, plus one (0: a
    // free slot), with the high half of the name's hash to pass over most
    // other names without reading their text.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t at = 0;
    };
    struct Generation {
        // Records end to end: the name's length, the form's (kSame when the
        // form is the name itself), the name, the form. Never moved while
        // the generation lives, so a form handed out stays where it is.
        std::unique_ptr<char[]> block;
        std::size_t used = 0;
        // The one record larger than a whole generation's bytes, held alone.
        std::unique_ptr<char[]> big;
        std::unique_ptr<Slot[]> slots;
        std::size_t count = 0;
        std::size_t bytes = 0;  // names' and forms' bytes, without the lengths
    };
    struct Found {
        std::size_t slot;
        const char* record;
    };

    std::size_t slot_count() const noexcept { return mask_ + 1; }
    // Makes both generations' blocks and tables, on the first name held.
    void make_blocks();
    const char* record_at(const Generation& g, std::uint32_t at) const noexcept;
    Found find(const Generation& g, std::string_view name, std::uint64_t hash) const noexcept;
    // Drops the older generation when the newer one has no room for a name
    // of `more` bytes.
    void make_room(std::size_t more);
    // Adds the record of `name` and `form` (empty `form` with `same`) to the
    // newer generation, which has room for it; answers the form held.
    std::string_view add(std::string_view name, std::string_view form, bool same, std::uint64_t hash);

    // Whether a name missing from both generations is held: always while
    // lookups find their names, else only when asked for recently. Marks it
    // asked for.
    bool worth_holding(std::uint64_t hash) noexcept;
    // Counts a lookup: every so many, decides how names are held next and
    // forgets the names asked for before the last ones.
    void count(bool found) noexcept;

    std::size_t names_;
    std::size_t bytes_;
    std::size_t mask_ = 0;
    Generation young_;
    Generation old_;
    std::uint64_t held_ = 0;
    // Lookups since the holding was last decided, and those that found
    // their name.
    std::size_t judged_ = 0;
    std::size_t found_ = 0;
    bool sparing_ = false;
    // Names asked for in the last `remember_` lookups or so: those since
    // `asked_now_` was emptied and those before, two bits each by their hash
    // (now and then a name is taken for one asked for, and only held).
    std::size_t remember_ = 0;
    std::size_t since_emptied_ = 0;
    std::unique_ptr<std::uint64_t[]> asked_now_;
    std::unique_ptr<std::uint64_t[]> asked_before_;
    // Forms handed out without being held, the last two.
    std::string unheld_[2];
    int last_unheld_ = 0;
};

// base::screen_line(name) through this thread's cache: what every name drawn
// each frame goes through. The view lasts as FormCache's does.
std::string_view on_screen(std::string_view name);

}  // namespace quorvane::gui::names
