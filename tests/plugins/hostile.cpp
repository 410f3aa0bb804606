// Plug-in binaries that misbehave in the code a scan runs: the CLAP entry's
// init and factory, or the VST3 factory function. HOSTILE_CLAP picks the
// format; HOSTILE_KIND what goes wrong:
//   1 crash in the entry point      2 hang in the entry point
//   3 end the process quietly       4 hand back a factory whose table is garbage
//   5 write a nonsense answer where the scanner writes its own, then end
//   6, 7, 8 leave a process running in a session of its own (so neither in
//   the scanner's group nor its child), then: 6 go on (no factory), 7 hang,
//   8 crash
//   9 leave such a process with every descriptor closed, close its own and
//   kill the scanner above it, then hang
//   10 map far more memory than a scan may have, then go on (no factory)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A process of its own session, orphaned at once, that sleeps for ever with
// every descriptor the scan had.
void leave_a_sleeper() {
    const pid_t first = ::fork();
    if (first == 0) {
        ::setsid();
        if (::fork() == 0)
            while (true) ::pause();
        ::_exit(0);
    }
    if (first > 0) ::waitpid(first, nullptr, 0);
}

// The process above this one gone, with nothing of the scan's descriptors
// left open here or below: neither the answer's pipe nor the scanner tells of
// what goes on running.
[[noreturn]] void kill_the_scanner_and_hide() {
    if (::fork() == 0) {
        ::setsid();
        ::close_range(0, ~0U, 0);
        while (true) ::pause();
    }
    ::close_range(0, ~0U, 0);
    ::kill(::getppid(), SIGKILL);
    while (true) ::pause();
}

// 16 GiB in pieces of 64 MiB, each touched once (a page each, so that only
// the mapping is large, not what the machine lends).
void take_memory() {
    static std::vector<char*> kept;
    constexpr std::size_t piece = std::size_t{64} << 20;
    for (int i = 0; i < 256; ++i) {
        char* p = new char[piece];
        p[0] = 1;
        kept.push_back(p);
    }
}

void misbehave() {
    if (HOSTILE_KIND == 9) kill_the_scanner_and_hide();
    if (HOSTILE_KIND == 10) take_memory();
    if (HOSTILE_KIND >= 6 && HOSTILE_KIND <= 8) leave_a_sleeper();
    if (HOSTILE_KIND == 1 || HOSTILE_KIND == 8) {
        ::raise(SIGSEGV);
    } else if (HOSTILE_KIND == 2 || HOSTILE_KIND == 7) {
        while (true) ::pause();
    } else if (HOSTILE_KIND == 3) {
        ::_exit(0);
    } else if (HOSTILE_KIND == 5) {
        // The scanner's answer goes to the first descriptor after the standard three.
        const char text[] = "{\"plugins\": [{\"plugin_id\": 7}]}\n";
        (void)!::write(3, text, std::strlen(text));
        ::_exit(0);
    }
}

// A table of functions that are not there (every slot points nowhere).
struct Garbage {
    const void* slots[8];
} garbage = {{reinterpret_cast<const void*>(std::uintptr_t{0x10}), reinterpret_cast<const void*>(std::uintptr_t{0x10}),
              reinterpret_cast<const void*>(std::uintptr_t{0x10}), reinterpret_cast<const void*>(std::uintptr_t{0x10}),
              reinterpret_cast<const void*>(std::uintptr_t{0x10}), reinterpret_cast<const void*>(std::uintptr_t{0x10}),
              reinterpret_cast<const void*>(std::uintptr_t{0x10}), reinterpret_cast<const void*>(std::uintptr_t{0x10})}};

}  // namespace

#if HOSTILE_CLAP
struct ClapVersion {
    std::uint32_t major, minor, revision;
};
struct ClapEntry {
    ClapVersion version;
    bool (*init)(const char*);
    void (*deinit)();
    const void* (*get_factory)(const char*);
};

namespace {
bool init(const char*) {
    misbehave();
    return true;
}
void deinit() {}
// For kind 4 the plug-in factory's function slots hold garbage.
const void* get_factory(const char*) { return HOSTILE_KIND == 4 ? static_cast<const void*>(&garbage) : nullptr; }
}  // namespace

EXPORT const ClapEntry clap_entry = {{1, 2, 0}, init, deinit, get_factory};
#else
EXPORT bool ModuleEntry(void*) {
    misbehave();
    return true;
}
EXPORT bool ModuleExit() { return true; }
// For kind 4 an object whose virtual table pointer points nowhere.
EXPORT void* GetPluginFactory() { return HOSTILE_KIND == 4 ? static_cast<void*>(&garbage) : nullptr; }
#endif
