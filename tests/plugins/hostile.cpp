// Plug-in binaries that misbehave in the code a scan runs: the CLAP entry's
// init and factory, or the VST3 factory function. HOSTILE_CLAP picks the
// format; HOSTILE_KIND what goes wrong:
//   1 crash in the entry point      2 hang in the entry point
//   3 end the process quietly       4 hand back a factory whose table is garbage
//   5 write a nonsense answer where the scanner writes its own, then end
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void misbehave() {
    if (HOSTILE_KIND == 1) {
        ::raise(SIGSEGV);
    } else if (HOSTILE_KIND == 2) {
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
