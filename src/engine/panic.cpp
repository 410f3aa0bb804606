/*
 * Passes the description of a fault to the log and then to a replaceable hook, and turns a caught
 * exception into such a description. One mutex-guarded state, built on first use, holds that hook
 * and whether logging is on. Logging stays off until the install call has run, while the hook gets
 * the description either way.
 */
#include "engine/panic.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "base/utf8.h"
#include "log/log.h"

namespace quorvane::engine {

namespace {

struct HookState {
    std::mutex mutex;
    FaultHook previous;
    bool installed = false;
};

HookState& state() {
    static HookState s;
    return s;
}

void default_hook(std::string_view description) {
    // The description may quote outside text: kept to one line, no terminal commands.
    const std::string shown = base::printable_line(description);
    std::fprintf(stderr, "fault: %.*s\n", static_cast<int>(shown.size()), shown.data());
}

}  // namespace

void install_panic_hook() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Keeps a hook that was set before the install.
        if (!s.previous) s.previous = default_hook;
        s.installed = true;
    });
}

void set_previous_fault_hook(FaultHook hook) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.previous = hook ? std::move(hook) : FaultHook(default_hook);
}

void report_fault(std::string_view description) {
    auto& s = state();
    FaultHook previous;
    bool installed = false;
    {
        std::lock_guard lock(s.mutex);
        // The hook is copied out and called after the lock is released, because a hook that sets
        // another one would otherwise lock the same non-recursive mutex twice.
        previous = s.previous ? s.previous : FaultHook(default_hook);
        installed = s.installed;
    }
    if (installed) log::error("quorvane_engine", "panic: {}", description);
    previous(description);
}

std::string panic_message(const std::exception_ptr& payload) {
    if (!payload) return "panic";
    try {
        std::rethrow_exception(payload);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text != nullptr ? std::string(text) : std::string("panic");
    } catch (...) {
        return "panic";
    }
}

}  // namespace quorvane::engine
