// Module loading, the module cache and the "vst3-modules" thread.
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <thread>

#include "base/utf8.h"
#include "log/log.h"
#include "vst3-host/ffi.h"
#include "vst3-host/scan.h"

namespace quorvane::vst3_host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quorvane_vst3_host::ffi";

// A first-in-first-out queue of jobs served by one detached thread.
class ModuleThread {
public:
    // May be called from any thread; jobs run one at a time in the order they were queued. The
    // return value is true whenever the push did not throw.
    bool send(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        ready_.notify_one();
        return true;
    }
    void run() {
        log::set_thread_name("vst3-modules");
        while (true) {
            // Declared inside the loop so that the job and what it captured are destroyed on this
            // thread before the next wait, not kept until another job arrives.
            std::function<void()> job;
            {
                // The lock covers only the queue operations. A job can load a whole plug-in, and
                // senders must be able to queue more meanwhile. The predicate also catches jobs
                // queued before the first wait.
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
};

ModuleThread* module_thread() {
    // The initialiser runs once, even with several first callers. A failed thread start is
    // remembered as null and not tried again.
    static ModuleThread* slot = [] () -> ModuleThread* {
        auto* t = new ModuleThread();  // lives for the run, like the thread serving it
        try {
            std::thread([t] { t->run(); }).detach();
        } catch (...) {
            delete t;
            return nullptr;
        }
        return t;
    }();
    return slot;
}

// Bundles in load order, which exit_modules walks backwards. The cache holds one reference to
// each, so a use count above one means that someone else still uses the bundle.
struct Cache {
    std::mutex mutex;
    std::vector<std::pair<fs::path, std::shared_ptr<Bundle>>> loaded;
};

Cache& cache() {
    static auto* c = new Cache();  // never destroyed: the exit hook may run after static destructors
    return *c;
}

std::atomic<bool> g_shutting_down{false};
// Written just before an open on the main thread. Until then no cached bundle has
// from_module_thread_ false, so the initial value is not relied on.
std::atomic<pthread_t> g_loader_thread{};

std::string path_text(const fs::path& p) { return base::utf8_lossy(std::string_view(p.native())); }

// Tries the cheap comparison first. Normalising is purely lexical: "/a/./b" matches "/a/b", but a
// symbolic link does not match its target.
bool same_path(const fs::path& a, const fs::path& b) {
    if (a.native() == b.native()) return true;
    return a.lexically_normal() == b.lexically_normal() || a == b;
}

void hook() { exit_modules(); }

}  // namespace

// The factory is code and data of the module, so it must go before the exit function runs. The
// exchange clears the pointer, so a second call does not run the exit function again.
void release_and_exit(Bundle& b) noexcept {
    b.factory_.reset();
    if (auto exit = std::exchange(b.exit_entry_, nullptr)) guarded_void([&] { exit(); });
}

Bundle::~Bundle() = default;  // releases the factory only

// Finds the binary, opens it, runs its entry function, then asks for the factory. Each failure
// after dlopen undoes the steps already taken, in reverse order.
std::expected<std::unique_ptr<Bundle>, Vst3Error> Bundle::open(const fs::path& path, bool from_module_thread) {
    auto fail = [&](std::string reason) { return std::unexpected(Vst3Error::load(path_text(path), std::move(reason))); };
    const auto binary = scan::bundle_binary_for(scan::this_os(), path);
    if (!binary) return fail("no loadable binary");
    void* lib = dlopen(binary->c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!lib) {
        const char* e = dlerror();
        return fail(e ? e : "dlopen failed");
    }
    abi::ModuleExitProc exit_entry = nullptr;
    if (auto entry = reinterpret_cast<abi::ModuleEntryProc>(dlsym(lib, "ModuleEntry"))) {
        std::error_code ec;
        // Only a bundle that is a directory gets the entry call, and only then is the exit
        // function looked up. A module without ModuleEntry is accepted too.
        if (fs::is_directory(path, ec)) {
            if (!guarded(false, [&] { return entry(lib); })) {
                dlclose(lib);
                return fail("bundleEntry failed");
            }
            exit_entry = reinterpret_cast<abi::ModuleExitProc>(dlsym(lib, "ModuleExit"));
        }
    }
    auto undo = [&] {
        if (exit_entry) guarded_void([&] { exit_entry(); });
        dlclose(lib);
    };
    // Clears an older error, so that the dlerror text read below belongs to this dlsym call.
    dlerror();
    auto get_factory = reinterpret_cast<abi::GetFactoryProc>(dlsym(lib, "GetPluginFactory"));
    if (!get_factory) {
        const char* e = dlerror();
        std::string reason = fmt::format("not a VST3 plugin: {}", e ? e : "GetPluginFactory not found");
        undo();
        return fail(std::move(reason));
    }
    abi::IPluginFactory* factory = guarded(static_cast<abi::IPluginFactory*>(nullptr), [&] { return get_factory(); });
    if (!factory) {
        undo();
        return fail("GetPluginFactory returned null");
    }
    std::unique_ptr<Bundle> b(new Bundle());
    b->exit_entry_ = exit_entry;
    b->library_ = lib;
    b->factory_ = Ref<abi::IPluginFactory>::adopt(factory);
    b->from_module_thread_ = from_module_thread;
    return b;
}

// Returns the cached bundle for a path or opens it. The mutex is held through the open, so two
// callers cannot open the same bundle twice; code run by the open must therefore not call load.
// Cached bundles are still handed out after shutdown, since the cache is searched first.
std::expected<std::shared_ptr<Bundle>, Vst3Error> Bundle::load(const fs::path& path) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    for (const auto& [p, b] : c.loaded)
        if (same_path(p, path)) return b;
    if (g_shutting_down.load()) return std::unexpected(Vst3Error::load(path_text(path), "plugin hosting has shut down"));

    std::expected<std::unique_ptr<Bundle>, Vst3Error> opened = std::unexpected(Vst3Error::load(path_text(path), ""));
    if (log::is_main_thread()) {
        g_loader_thread.store(pthread_self(), std::memory_order_release);
        opened = open(path, false);
    } else {
        auto not_running = [&] {
            return std::unexpected(Vst3Error::load(path_text(path), "the module thread is not running"));
        };
        auto* thread = module_thread();
        if (!thread) return not_running();
        // std::function needs a copyable callable and a promise can only be moved, hence the
        // shared pointer.
        auto reply = std::make_shared<std::promise<std::expected<std::unique_ptr<Bundle>, Vst3Error>>>();
        auto result = reply->get_future();
        const bool sent = thread->send([copy = path, reply] {
            try {
                reply->set_value(open(copy, true));
            } catch (...) {
            }
        });
        if (!sent) return not_running();
        try {
            opened = result.get();
        } catch (...) {
            return not_running();
        }
    }
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::shared_ptr<Bundle> shared(std::move(*opened));
    c.loaded.emplace_back(path, shared);
    // Exit handlers run in reverse order of registration. Registering after the open puts the hook
    // ahead of handlers the module registered while loading.
    if (std::atexit(hook) != 0) log::warn(kTarget, "vst3: cannot register the module exit handler");
    return shared;
}

// With final set, the shutdown flag is raised, which stops new loads and makes later calls return
// at once. Otherwise the flag is only read.
void exit_modules(bool final) noexcept {
    if (final ? g_shutting_down.exchange(true, std::memory_order_acq_rel)
              : g_shutting_down.load(std::memory_order_acquire))
        return;
    auto& c = cache();
    // Gives up instead of waiting when another thread holds the cache, for example during a load.
    std::unique_lock lock(c.mutex, std::try_to_lock);
    if (!lock) return;
    const pthread_t loader = g_loader_thread.load(std::memory_order_acquire);
    const pthread_t self = pthread_self();
    std::vector<std::shared_ptr<Bundle>> here, there;
    std::vector<std::pair<fs::path, std::shared_ptr<Bundle>>> keep;
    for (auto it = c.loaded.rbegin(); it != c.loaded.rend(); ++it) {
        auto& b = it->second;
        // A bundle stays when it is pinned, still referenced elsewhere, or was opened on the main
        // thread while this call runs on another one.
        const bool stays = b->pinned.load() || (!b->from_module_thread_ && !pthread_equal(loader, self)) ||
                           b.use_count() > 1;
        if (stays) {
            keep.push_back(std::move(*it));
        } else {
            (b->from_module_thread_ ? there : here).push_back(std::move(b));
        }
    }
    // keep was filled newest first, so reading it backwards restores load order.
    c.loaded.assign(std::make_move_iterator(keep.rbegin()), std::make_move_iterator(keep.rend()));
    lock.unlock();

    for (auto& b : here) release_and_exit(*b);
    if (there.empty()) return;
    auto* thread = module_thread();
    if (!thread) {
        // The exit functions belong on the module thread; without it only the factories are
        // released.
        for (auto& b : there) b->factory_.reset();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto reply = done->get_future();
    try {
        thread->send([list = std::move(there), done]() mutable {
            for (auto& b : list) release_and_exit(*b);
            // Drops the bundles before the waiter is woken.
            list.clear();
            try {
                done->set_value();
            } catch (...) {
            }
        });
    } catch (...) {
        return;
    }
    // Bounded, so a module that hangs in its exit function cannot hold up the caller for ever. The
    // job shares ownership of the promise and can still finish after the wait has ended.
    reply.wait_for(std::chrono::seconds(5));
}

}  // namespace quorvane::vst3_host
