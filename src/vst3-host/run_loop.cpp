/*
 * Keeps the file descriptors and timers that plug-ins register and calls their handlers when
 * `serve` runs. One Loop object holds both lists behind one mutex. `serve` copies what it needs
 * under the lock and makes the calls after releasing it, so a handler can change the lists without
 * deadlock. Nothing here waits or starts a thread: a timer fires only when the main thread comes
 * round to `serve`.
 */
#include "vst3-host/run_loop.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "log/log.h"
#include "vst3-host/com.h"

namespace quorvane::vst3_host::run_loop {

namespace {

using Clock = std::chrono::steady_clock;

// The Ref keeps the plug-in's handler alive for as long as it is registered.
struct FdHandler {
    Ref<abi::IEventHandler> handler;
    int fd;
};
struct Timer {
    Ref<abi::ITimerHandler> handler;
    std::chrono::milliseconds interval;
    Clock::time_point due;
};

class Loop final : public abi::IRunLoop {
public:
    abi::tresult queryInterface(const abi::TUID iid, void** obj) override {
        if (!obj) return abi::kInvalidArgument;
        *obj = nullptr;
        if (!abi::iid_equal(iid, abi::FUnknown::iid) && !abi::iid_equal(iid, abi::IRunLoop::iid))
            return abi::kNoInterface;
        *obj = static_cast<abi::IRunLoop*>(this);
        return abi::kResultOk;
    }
    // One object for the whole run: counting is not needed.
    abi::uint32 addRef() override { return 1; }
    abi::uint32 release() override { return 1; }

    abi::tresult registerEventHandler(abi::IEventHandler* handler, abi::FileDescriptor fd) override {
        if (!handler || fd < 0) return abi::kInvalidArgument;
        std::lock_guard lock(mutex);
        fds.push_back({Ref<abi::IEventHandler>::share(handler), fd});
        return abi::kResultOk;
    }
    abi::tresult unregisterEventHandler(abi::IEventHandler* handler) override {
        if (!handler) return abi::kInvalidArgument;
        std::vector<FdHandler> dropped;  // released outside the lock
        std::lock_guard lock(mutex);
        // Removes each registration of this handler, whatever its descriptor. An unknown handler
        // also gets kResultOk.
        std::erase_if(fds, [&](FdHandler& f) {
            if (f.handler.get() != handler) return false;
            dropped.push_back(std::move(f));
            return true;
        });
        return abi::kResultOk;
    }
    abi::tresult registerTimer(abi::ITimerHandler* handler, abi::TimerInterval ms) override {
        if (!handler) return abi::kInvalidArgument;
        // An interval of 0 is raised to 1 ms, so that a timer is not due again at the very moment
        // it was served.
        const auto interval = std::chrono::milliseconds(std::max<abi::uint64>(ms, 1));
        std::lock_guard lock(mutex);
        timers.push_back({Ref<abi::ITimerHandler>::share(handler), interval, Clock::now() + interval});
        return abi::kResultOk;
    }
    abi::tresult unregisterTimer(abi::ITimerHandler* handler) override {
        if (!handler) return abi::kInvalidArgument;
        // Declared before the lock, so it is destroyed after it: the mutex is free again when the
        // references are released and plug-in code may run.
        std::vector<Timer> dropped;
        std::lock_guard lock(mutex);
        std::erase_if(timers, [&](Timer& t) {
            if (t.handler.get() != handler) return false;
            dropped.push_back(std::move(t));
            return true;
        });
        return abi::kResultOk;
    }

    std::mutex mutex;
    std::vector<FdHandler> fds;
    std::vector<Timer> timers;
};

Loop& loop() {
    static auto* l = new Loop();  // handed to plug-ins; lives for the run
    return *l;
}

}  // namespace

abi::IRunLoop* acquire() noexcept { return &loop(); }

void serve() noexcept {
    if (!log::is_main_thread()) return;
    auto& l = loop();
    std::vector<FdHandler> fds;
    std::vector<Ref<abi::ITimerHandler>> due;
    {
        std::lock_guard lock(l.mutex);
        // The copies hold references, so a handler that unregisters another does not destroy it in
        // the middle of this turn.
        fds = l.fds;
        const auto now = Clock::now();
        for (auto& t : l.timers)
            if (t.due <= now) {
                due.push_back(t.handler);
                // Counted from now and not from the old due time, so missed ticks are not made up:
                // a 10 ms timer served at 35 ms fires once and is next due at 45.
                t.due = now + t.interval;
            }
    }
    // Handlers run without the lock: they may register or unregister.
    if (!fds.empty()) {
        std::vector<pollfd> polled;
        for (const auto& f : fds) polled.push_back({f.fd, POLLIN, 0});
        // A timeout of 0 makes poll return at once, so an idle descriptor never holds up the GUI
        // thread. Entry i of `polled` belongs to entry i of `fds`.
        if (::poll(polled.data(), polled.size(), 0) > 0) {
            for (std::size_t i = 0; i < polled.size(); ++i)
                if (polled[i].revents & (POLLIN | POLLHUP | POLLERR))
                    guarded_void([&] { fds[i].handler->onFDIsSet(fds[i].fd); });
        }
    }
    for (auto& t : due) guarded_void([&] { t->onTimer(); });
}

std::size_t handler_count() noexcept {
    auto& l = loop();
    std::lock_guard lock(l.mutex);
    // Counts registrations, so a handler registered twice counts twice.
    return l.fds.size() + l.timers.size();
}

}  // namespace quorvane::vst3_host::run_loop
