// Loading CLAP bundles (once per path for the process), listing their
// factories and creating instances.
#include <dlfcn.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/utf8.h"
#include "clap-host/ffi.h"
#include "clap-host/scan.h"

namespace quorvane::clap_host {

namespace fs = std::filesystem;

namespace {

// The mutex guards the map. Keys compare as paths without touching the disk, so two spellings of
// one file can make two entries.
struct Cache {
    std::mutex mutex;
    std::map<fs::path, std::shared_ptr<Bundle>> loaded;
};

// Never deleted, so no static destructor runs plug-in code while the process exits.
Cache& cache() {
    static auto* c = new Cache();  // bundles stay loaded until the process ends
    return *c;
}

// dlerror also clears the error it returns, so call this once per failure. The text is copied
// because a later loader call may overwrite it.
std::string loader_error(const char* fallback) {
    const char* e = dlerror();
    return e ? std::string(e) : std::string(fallback);
}

}  // namespace

// deinit must run before dlclose, which may unmap its code.
Bundle::~Bundle() {
    if (entry_ && entry_->deinit) guarded_void([&] { entry_->deinit(); });
    if (library_) dlclose(library_);
}

// The lock is held for the whole load, so two threads asking for one path share a single dlopen
// and init. Failures are not cached, and a later call tries again.
std::expected<std::shared_ptr<Bundle>, ClapError> Bundle::load(const fs::path& path) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    if (auto it = c.loaded.find(path); it != c.loaded.end()) return it->second;
    const std::string shown = base::utf8_lossy(std::string_view(path.native()));
    auto fail = [&](std::string reason) { return std::unexpected(ClapError::load(shown, std::move(reason))); };

    const auto binary = scan::bundle_executable(path);
    if (!binary) return fail("no loadable binary");
    // Drops any older error, so that the text reported below belongs to this dlopen.
    dlerror();
    void* lib = dlopen(binary->c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!lib) return fail(loader_error("dlopen failed, but system did not report the error"));
    // From here on a failure must also give back the library handle.
    auto close_fail = [&](std::string reason) {
        dlclose(lib);
        return fail(std::move(reason));
    };
    // A symbol may exist with a null value, so only dlerror, cleared beforehand, tells a missing
    // symbol from a null one.
    dlerror();
    void* sym = dlsym(lib, abi::kEntrySymbol);
    if (const char* e = dlerror()) return close_fail("not a CLAP plugin: " + std::string(e));
    if (!sym) return close_fail("null clap_entry");
    const auto* entry = static_cast<const abi::clap_plugin_entry*>(sym);
    // Only major 0 is refused: 0.26 fails here, 1.0 and 2.0 pass.
    if (entry->clap_version.major == 0)
        return close_fail(fmt::format("unsupported CLAP version {}.{}", entry->clap_version.major,
                                      entry->clap_version.minor));
    if (!entry->init || !entry->get_factory) return close_fail("incomplete clap_entry");
    const std::string text = base::utf8_lossy(std::string_view(path.native()));
    // init takes a C string, which would end at the first NUL and name another path.
    if (text.find('\0') != std::string::npos) return close_fail("path contains NUL");
    // A failed init is not followed by deinit, only by dlclose.
    if (!guarded(false, [&] { return entry->init(text.c_str()); })) return close_fail("clap_entry.init failed");
    const void* factory =
        guarded(static_cast<const void*>(nullptr), [&] { return entry->get_factory(abi::kPluginFactoryId); });
    // init has succeeded by now, so deinit is due before close_fail drops the library.
    if (!factory) {
        if (entry->deinit) guarded_void([&] { entry->deinit(); });
        return close_fail("no plugin factory");
    }
    // Made only after init succeeded and a factory was found, so the deinit in the destructor has
    // its matching init.
    std::shared_ptr<Bundle> b(new Bundle());
    b->entry_ = entry;
    b->factory_ = static_cast<const abi::clap_plugin_factory*>(factory);
    b->library_ = lib;
    c.loaded.emplace(path, b);
    return b;
}

std::vector<RawDescriptor> Bundle::descriptors() const {
    std::vector<RawDescriptor> out;
    const auto* f = factory_;
    if (!f->get_plugin_count || !f->get_plugin_descriptor) return out;
    const std::uint32_t count = guarded(0u, [&] { return f->get_plugin_count(f); });
    // The count comes from the plug-in, so the cap bounds the loop even if it claims 4294967295.
    const std::size_t n = std::min<std::size_t>(count, kMaxDescriptors);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto* d = guarded(static_cast<const abi::clap_plugin_descriptor*>(nullptr),
                                [&] { return f->get_plugin_descriptor(f, i); });
        // An entry without an id is skipped, since instantiate could not ask for it.
        if (!d || !d->id) continue;
        RawDescriptor r;
        r.plugin_id = read_text(d->id);
        if (r.plugin_id.empty()) continue;
        // Only a null name falls back to the id; an empty one stays empty.
        r.name = d->name ? read_text(d->name) : r.plugin_id;
        r.vendor = read_text(d->vendor);
        r.version = read_text(d->version);
        r.description = read_text(d->description);
        if (d->features)
            for (std::size_t k = 0; k < kMaxFeatures && d->features[k]; ++k) r.features.push_back(read_text(d->features[k]));
        out.push_back(std::move(r));
    }
    return out;
}

// Each call makes a new instance with its own host record; an error carries the id asked for.
std::expected<std::unique_ptr<Instance>, ClapError> Bundle::instantiate(const std::shared_ptr<Bundle>& bundle,
                                                                        std::string_view plugin_id) {
    const std::string id(plugin_id);
    const auto* f = bundle->factory_;
    if (!f->create_plugin) return std::unexpected(ClapError::create(id, "factory cannot create plugins"));
    // c_str() would be cut at a NUL, so an id of "a", NUL, "b" would create plug-in "a".
    if (id.find('\0') != std::string::npos) return std::unexpected(ClapError::create(id, "id contains NUL"));
    // The plug-in keeps the address of host->host. The record lives on the heap, so moving the
    // unique_ptr into the instance leaves that address unchanged.
    auto host = std::make_unique<HostRecord>(std::make_shared<HostState>());
    const auto* plugin = guarded(static_cast<const abi::clap_plugin*>(nullptr),
                                 [&] { return f->create_plugin(f, &host->host, id.c_str()); });
    if (!plugin) return std::unexpected(ClapError::create(id, "factory returned no instance"));
    // The instance takes over before init, so the failure below needs no cleanup of its own.
    auto instance = std::make_unique<Instance>(bundle, std::move(host), plugin);
    if (!plugin->init || !guarded(false, [&] { return plugin->init(plugin); }))
        return std::unexpected(ClapError::create(id, "plugin init failed"));  // dropping destroys it
    // Must follow init, because CLAP forbids get_extension before it.
    instance->query_extensions();
    return instance;
}

}  // namespace quorvane::clap_host
