#pragma once
// Cow<T>: a copy-on-write handle for the big parts of a session (tracks,
// playlists, automation lanes, insert states...). Copying a handle copies a
// pointer, so a snapshot of the session costs what its root costs; the first
// write through a handle whose value is shared makes a private clone, so older
// snapshots (undo steps, the audio side's copy) never change.
//
//   Cow<std::vector<Point>> a = points;  // one allocation
//   Cow<std::vector<Point>> b = a;       // shares a's value
//   b.mut().push_back(p);                // b clones first; a is untouched
//
// Value semantics: `==` compares pointers first, then contents.
//
// Each handle carries a mark (base::fresh_mark): a fresh one with every write
// and every new value, the same for copies not written since, so figures read
// from a value are good while the mark of the handle they were read through stays.
// The mark lives beside the value, in its allocation: handles that share a
// value share its mark by construction, a write in place is made by the sole
// owner only, and a handle stays the size of one shared pointer (a mark beside
// the pointer made every clip, whose MIDI content holds a handle, a word
// longer, and every playlist rebuild moves all its clips).
//
// Threads: a handle is a value like any other; the thread that writes through
// it must own that handle (as with any object), while other handles to the same
// value may be read on other threads meanwhile. The last handle to let go frees
// the value, so real-time code hands retired snapshots back instead of dropping them.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/cow.h"
#include "json/record.h"
#include "json/writer.h"

namespace quorvane::model {

namespace detail {

// See base::sole_owner: the one test every copy-on-write type makes before a
// write in place.
using base::sole_owner;

}  // namespace detail

template <class T>
class Cow {
public:
    // A default-constructed T. All default handles of one type share a single
    // instance (made on first use), so making one allocates nothing.
    Cow() : p_(empty()) {}
    Cow(const T& value) : p_(std::make_shared<Held>(base::fresh_mark(), value)) {}
    Cow(T&& value) : p_(std::make_shared<Held>(base::fresh_mark(), std::move(value))) {}

    Cow(const Cow&) = default;
    Cow& operator=(const Cow&) = default;
    // A moved-from handle holds the default value, never nothing.
    Cow(Cow&& other) noexcept : p_(take(other)) {}
    Cow& operator=(Cow&& other) noexcept {
        if (this != &other) p_ = take(other);
        return *this;
    }

    const T& get() const noexcept { return p_->value; }
    const T& operator*() const noexcept { return p_->value; }
    const T* operator->() const noexcept { return &p_->value; }

    // A mutable reference to this handle's own value, cloning it first when
    // another handle shares it. The reference is valid until this handle is
    // next copied from, assigned or destroyed.
    T& mut() {
        if (!detail::sole_owner(p_))
            p_ = std::make_shared<Held>(base::fresh_mark(), p_->value);
        else
            p_->mark = base::fresh_mark();
        return p_->value;
    }
    // Same as mut().
    T& write() { return mut(); }

    // Whether both handles point at the same value (a copy not yet written to).
    bool shares_with(const Cow& other) const noexcept { return p_ == other.p_; }
    long use_count() const noexcept { return p_.use_count(); }
    // Changes with every write through this handle; the same for copies not
    // written since; 0 for a default handle never written.
    std::uint64_t mark() const noexcept { return p_->mark; }
    // The shared value itself, for readers that keep it beyond this handle.
    std::shared_ptr<const T> shared() const noexcept { return std::shared_ptr<const T>(p_, &p_->value); }

    friend bool operator==(const Cow& a, const Cow& b) { return a.p_ == b.p_ || a.p_->value == b.p_->value; }
    // Exchanges the pointers; no use count moves (std::swap's moves would each
    // take a reference to the shared default value).
    friend void swap(Cow& a, Cow& b) noexcept { a.p_.swap(b.p_); }

private:
    struct Held {
        template <class... Args>
        explicit Held(std::uint64_t m, Args&&... args) : value(std::forward<Args>(args)...), mark(m) {}
        T value;
        std::uint64_t mark;
    };

    static const std::shared_ptr<Held>& empty() {
        static_assert(std::is_default_constructible_v<T>, "Cow<T> needs a default-constructible T");
        // Never written: this reference keeps its use count above one.
        static const std::shared_ptr<Held> instance = std::make_shared<Held>(0);
        return instance;
    }
    static std::shared_ptr<Held> take(Cow& other) noexcept { return std::exchange(other.p_, empty()); }

    std::shared_ptr<Held> p_;
};

// The JSON form of a handle is that of its value.
template <class T>
void write_json(json::Writer& w, const Cow<T>& v) {
    using json::write_json;
    write_json(w, *v);
}

template <class T>
json::Result<void> read_json(const json::Value& v, Cow<T>& out) {
    using json::read_json;
    T value{};
    if (auto r = read_json(v, value); !r) return r;
    out = Cow<T>(std::move(value));
    return {};
}

}  // namespace quorvane::model
