#pragma once
// Reference handling for the plug-in's objects and the base of the host's own
// objects. A C++ exception thrown out of a plug-in call is caught at the call
// and counts as that call's failure (`guarded`), so none crosses into the host.
#include <atomic>
#include <utility>

#include "vst3-host/abi.h"

namespace quorvane::vst3_host {

template <class F, class R>
R guarded(R fallback, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

template <class F>
void guarded_void(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

// One counted reference to an interface (the plug-in's or ours).
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds.
    static Ref adopt(T* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    static Ref share(T* p) noexcept {
        if (p) guarded_void([&] { p->addRef(); });
        return adopt(p);
    }
    Ref(const Ref& o) noexcept : Ref(share(o.p_)) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { reset(); }
    void reset() noexcept {
        if (auto* p = std::exchange(p_, nullptr)) guarded_void([&] { p->release(); });
    }
    // Gives up the reference without releasing it (an object abandoned on purpose).
    T* detach() noexcept { return std::exchange(p_, nullptr); }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// queryInterface for `U` on a plug-in object; empty when it answers no.
template <class U, class T>
Ref<U> query(T* obj) noexcept {
    if (!obj) return {};
    void* out = nullptr;
    const abi::tresult r =
        guarded(abi::kNoInterface, [&] { return obj->queryInterface(abi::iid_text(U::iid), &out); });
    if (r != abi::kResultOk || !out) return {};
    return Ref<U>::adopt(static_cast<U*>(out));
}

// The atomic count shared by the host's objects; `destroy` frees the object
// when the count reaches zero.
class RefCount {
public:
    abi::uint32 add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    abi::uint32 sub() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<abi::uint32> count_{1};
};

}  // namespace quorvane::vst3_host
