#pragma once
// The test bundles and the hooks the test plug-ins export.
#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace clap_test {

inline std::filesystem::path bundles() { return QUORVANE_CLAP_BUNDLES; }
inline std::filesystem::path bundle(const std::string& folder, const std::string& name) {
    return bundles() / folder / (name + ".clap");
}
inline std::filesystem::path gain() { return bundle("good", "clap_gain"); }

// A hook of a loaded test plug-in, found without loading it again.
template <class F>
F probe(const std::filesystem::path& binary, const char* symbol) {
    void* h = dlopen(binary.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (!h) return nullptr;
    auto f = reinterpret_cast<F>(dlsym(h, symbol));
    dlclose(h);  // drops only the reference taken here
    return f;
}

inline bool loaded(const std::filesystem::path& binary) {
    void* h = dlopen(binary.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (h) dlclose(h);
    return h != nullptr;
}

// The plug-in's call log since the last read; empty when it is not loaded.
inline std::string calls(const std::filesystem::path& binary = gain()) {
    auto f = probe<const char* (*)()>(binary, "testplug_log");
    return f ? std::string(f()) : std::string();
}

inline bool call_host(int what, const std::filesystem::path& binary = gain()) {
    auto f = probe<bool (*)(int)>(binary, "testplug_call_host");
    return f && f(what);
}

inline void emit(std::uint32_t id, double value, const std::filesystem::path& binary = gain()) {
    if (auto f = probe<void (*)(std::uint32_t, double)>(binary, "testplug_emit")) f(id, value);
}

inline int counter(const char* symbol, const std::filesystem::path& binary) {
    auto f = probe<int (*)()>(binary, symbol);
    return f ? f() : -1;
}

}  // namespace clap_test
