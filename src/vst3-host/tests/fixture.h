#pragma once
// The test bundles and the call logs the test plug-ins keep.
#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace vst3_test {

inline std::filesystem::path bundles() { return QUORVANE_TEST_BUNDLES; }

inline std::filesystem::path bundle(const std::string& folder, const std::string& name) {
    return bundles() / folder / (name + ".vst3");
}

inline std::filesystem::path binary(const std::string& folder, const std::string& name) {
#if defined(__x86_64__)
    const char* arch = "x86_64-linux";
#else
    const char* arch = "aarch64-linux";
#endif
    return bundle(folder, name) / "Contents" / arch / (name + ".so");
}

// A function of a loaded test plug-in, found without loading it again.
template <class F>
F probe(const std::string& folder, const std::string& name, const char* symbol) {
    void* h = dlopen(binary(folder, name).c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (!h) return nullptr;
    auto f = reinterpret_cast<F>(dlsym(h, symbol));
    dlclose(h);  // drops only the reference taken here
    return f;
}

inline bool loaded(const std::string& folder, const std::string& name) {
    void* h = dlopen(binary(folder, name).c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (h) dlclose(h);
    return h != nullptr;
}

// The plug-in's call log since the last read; empty when it is not loaded.
inline std::string calls(const std::string& folder, const std::string& name) {
    auto f = probe<const char* (*)()>(folder, name, "testplug_log");
    return f ? std::string(f()) : std::string();
}

// Positions of lines in a log, for order checks.
inline std::size_t at(const std::string& log, const std::string& line) { return log.find(line + "\n"); }

}  // namespace vst3_test
