#pragma once
// The one door of copy-on-write: when a value held through shared pointers
// may be written in place (`sole_owner`), the marks that tell one written
// state of a list from every other (`fresh_mark`), and `CowVector`, a vector
// behind that door for the layers below the model (the tempo map's meters).
// The model's handles (`model::Cow`, `model::ChunkedList`) use the same two.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane::base {

// Whether `p` is the only owner of its value, so that a write in place is seen
// by nobody else; the copy-on-write types clone when it answers false.
//
// Reading the use count is safe here although other threads hold the same
// value: a value is written through one owner only, on the thread that owns
// that object, and every other owner merely reads. Nobody can add an owner of
// a value this object solely owns (a copy would have to be made from this very
// object), so a count of 1 cannot rise under us; a count above 1 can only fall,
// which costs an unneeded clone, never a shared write. The acquire fence pairs
// with the release in the other owners' count decrement, so their last reads
// happen before the write that follows.
template <class T>
bool sole_owner(const std::shared_ptr<T>& p) noexcept {
    if (p.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

// A number handed out once in the run, never 0: a copy-on-write list takes a
// fresh one on every write (in place or into its clone) and keeps it while it
// is only read or copied, so two lists with the same mark hold the same
// values. Figures read from a list are good while its mark stays. Each thread
// takes the numbers in blocks, so a write costs no shared counter.
inline std::uint64_t fresh_mark() noexcept {
    constexpr std::uint64_t kBlock = std::uint64_t{1} << 16;
    static std::atomic<std::uint64_t> next{1};
    thread_local std::uint64_t at = 0, end = 0;
    if (at == end) {
        at = next.fetch_add(kBlock, std::memory_order_relaxed);
        end = at + kBlock;
    }
    return at++;
}

// A std::vector shared between copies until one is written: copying it copies
// a pointer; the first write through a copy whose values are shared clones
// them. Reads are a const vector's and never copy; every write goes through
// mut() (push_back, clear and assignment call it), which also gives the list a
// fresh mark. An empty list that was never written holds nothing and has mark 0.
template <class T>
class CowVector {
public:
    using Vector = std::vector<T>;
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using const_reference = const T&;
    using iterator = typename Vector::const_iterator;
    using const_iterator = typename Vector::const_iterator;

    CowVector() = default;
    CowVector(const CowVector&) = default;
    CowVector& operator=(const CowVector&) = default;
    // A moved-from list is empty and never written (mark 0).
    CowVector(CowVector&& other) noexcept
        : p_(std::move(other.p_)), mark_(std::exchange(other.mark_, 0)) {}
    CowVector& operator=(CowVector&& other) noexcept {
        if (this != &other) {
            p_ = std::move(other.p_);
            mark_ = std::exchange(other.mark_, 0);
        }
        return *this;
    }
    CowVector(Vector values) { assign(std::move(values)); }
    CowVector(std::initializer_list<T> values) { assign(Vector(values)); }
    CowVector& operator=(Vector values) {
        assign(std::move(values));
        return *this;
    }
    CowVector& operator=(std::initializer_list<T> values) {
        assign(Vector(values));
        return *this;
    }

    // The values, read as a const vector.
    const Vector& get() const noexcept { return p_ ? *p_ : none(); }
    operator const Vector&() const noexcept { return get(); }

    size_type size() const noexcept { return get().size(); }
    bool empty() const noexcept { return get().empty(); }
    const T& operator[](size_type i) const noexcept { return get()[i]; }
    const T& at(size_type i) const { return get().at(i); }
    const T& front() const noexcept { return get().front(); }
    const T& back() const noexcept { return get().back(); }
    const T* data() const noexcept { return get().data(); }
    const_iterator begin() const noexcept { return get().begin(); }
    const_iterator end() const noexcept { return get().end(); }
    const_iterator cbegin() const noexcept { return get().begin(); }
    const_iterator cend() const noexcept { return get().end(); }

    // The values for writing, cloned first when a copy shares them. The
    // reference (and iterators from it) is good until this list is next copied
    // from, assigned or destroyed; iterators from the reading side are not
    // iterators of this vector once it was cloned.
    Vector& mut() {
        if (!p_)
            p_ = std::make_shared<Vector>();
        else if (!sole_owner(p_))
            p_ = std::make_shared<Vector>(*p_);
        mark_ = fresh_mark();
        return *p_;
    }
    // Same as mut().
    Vector& write() { return mut(); }

    void push_back(T value) { mut().push_back(std::move(value)); }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        return mut().emplace_back(std::forward<Args>(args)...);
    }
    void clear() { mut().clear(); }

    // Changes with every write; the same for copies not written since.
    std::uint64_t mark() const noexcept { return mark_; }
    // Whether both lists hold the same values by pointer (a copy not yet written to).
    bool shares_with(const CowVector& other) const noexcept { return p_ == other.p_; }
    long use_count() const noexcept { return p_.use_count(); }

    friend bool operator==(const CowVector& a, const CowVector& b) {
        return a.p_ == b.p_ || a.get() == b.get();
    }
    friend bool operator==(const CowVector& a, const Vector& b) { return a.get() == b; }

private:
    static const Vector& none() noexcept {
        static const Vector values;
        return values;
    }
    void assign(Vector values) {
        p_ = std::make_shared<Vector>(std::move(values));
        mark_ = fresh_mark();
    }

    std::shared_ptr<Vector> p_;
    std::uint64_t mark_ = 0;
};

}  // namespace quorvane::base
