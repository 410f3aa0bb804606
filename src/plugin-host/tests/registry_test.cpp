// The registry every format shares, over a fake format whose list and loads
// the tests choose: scanning once, the failed set, descriptions made once, the
// lock let go while a plug-in loads, sorting and the isolated scan's failures.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dsp/plugin.h"
#include "log/log.h"
#include "plugin-host/plugin_scan.h"
#include "plugin-host/registry.h"
#include "plugin-host/scan.h"
#include "plugin-host/tests/registry_access.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace quorvane::plugin_host {
inline void PrintTo(const ScanFailure& f, std::ostream* out) { *out << f.bundle.string() << ": " << f.reason; }
}  // namespace quorvane::plugin_host

namespace fs = std::filesystem;
using namespace quorvane;
namespace plugin_scan = plugin_host::plugin_scan;

namespace {

struct FakeDescriptor {
    std::string id;
    std::string name;
    dsp::Category category = dsp::Category::Other;
    bool is_instrument = false;
    bool operator==(const FakeDescriptor&) const = default;
};

struct FakeError {
    struct Load {
        std::string path, reason;
    };
    struct NotFound {
        std::string id;
    };
    struct Create {
        std::string name, reason;
    };
    std::variant<Load, NotFound, Create> kind;
    static FakeError load(std::string path, std::string reason) { return {Load{std::move(path), std::move(reason)}}; }
    static FakeError not_found(std::string id) { return {NotFound{std::move(id)}}; }
    static FakeError create(std::string name, std::string reason) { return {Create{std::move(name), std::move(reason)}}; }
    std::string message() const {
        if (auto* e = std::get_if<Load>(&kind)) return fmt::format("cannot load fake {}: {}", e->path, e->reason);
        if (auto* e = std::get_if<NotFound>(&kind)) return fmt::format("no fake `{}`", e->id);
        const auto& e = std::get<Create>(kind);
        return fmt::format("cannot create fake `{}`: {}", e.name, e.reason);
    }
};

struct FakeLoaded {
    std::string id;
};

class FakePlugin final : public dsp::Plugin {
public:
    FakePlugin(FakeLoaded loaded, const dsp::PluginInfo& info) : loaded_(std::move(loaded)), info_(info) {}
    const dsp::PluginInfo& info() const override { return info_; }
    void reset() override {}
    bool set_param(std::string_view, float) override { return false; }
    std::optional<float> param(std::string_view) const override { return std::nullopt; }
    const FakeLoaded& loaded() const { return loaded_; }

protected:
    void do_prepare(float, std::size_t, std::size_t) override {}
    void do_process(dsp::Buffers, std::size_t) override {}

private:
    FakeLoaded loaded_;
    const dsp::PluginInfo& info_;
};

// What the fake format's list and loads give, and what was asked of them.
struct World {
    std::vector<FakeDescriptor> listed;
    std::vector<plugin_host::ScanFailure> failures;
    std::map<std::string, std::string> load_errors;  // id -> reason
    std::vector<bool> list_calls;                     // retry_failed of each
    std::vector<std::string> loads;
    int describes = 0;
    std::function<void()> while_loading;
    std::function<void()> while_listing;  // called by the next scan, once
};

// One format per test binary: the registry of a format is process-wide.
struct FakeFormat {
    using Descriptor = FakeDescriptor;
    using Error = FakeError;
    using Id = std::string_view;
    using Loaded = FakeLoaded;
    using Plugin = FakePlugin;
    static constexpr std::string_view kExtension = "fake";
    static constexpr std::string_view kScannerHost = "fake";
    static constexpr std::string_view kLogTarget = "fake::registry";
    static constexpr std::string_view kHostLogTarget = "fake";

    static inline World world;

    static std::optional<Id> parse_id(std::string_view id) {
        if (!id.starts_with("fake:") || id.size() == 5) return std::nullopt;
        return id.substr(5);
    }
    static plugin_host::Scanned<Descriptor> list(bool retry_failed) {
        world.list_calls.push_back(retry_failed);
        auto listed = world.listed;
        // Once: the hook may ask for another scan.
        if (auto hook = std::exchange(world.while_listing, nullptr)) hook();
        return {plugin_host::sorted_by_name(std::move(listed)), world.failures};
    }
    static std::expected<Loaded, Error> load(const Descriptor& d, Id) {
        world.loads.push_back(d.id);
        if (world.while_loading) world.while_loading();
        if (auto e = world.load_errors.find(d.id); e != world.load_errors.end())
            return std::unexpected(FakeError::create(d.id, e->second));
        return FakeLoaded{d.id};
    }
    static const dsp::PluginInfo* describe(const Descriptor& d, const Loaded&) {
        ++world.describes;
        return plugin_host::make_description(d, {});
    }
    // Creation errors show the id without its prefix, as one real format does.
    static std::string created_name(std::string_view, Id id) { return std::string(id); }
    static std::unique_ptr<Plugin> make_plugin(Loaded loaded, const dsp::PluginInfo& info, Id) {
        return std::make_unique<FakePlugin>(std::move(loaded), info);
    }

    // The isolated scan's side: a bundle is a file holding the scanner's
    // answer; "nobinary" in its name has no binary.
    static std::optional<fs::path> bundle_binary(const fs::path& bundle) {
        if (bundle.filename().string().find("nobinary") != std::string::npos) return std::nullopt;
        return bundle;
    }
    static std::expected<std::vector<Descriptor>, Error> load_bundle(const fs::path&) { return std::vector<Descriptor>{}; }
    static std::optional<std::vector<Descriptor>> read_records(const json::Value& list, const fs::path&) {
        if (!list.is_array()) return std::nullopt;
        std::vector<Descriptor> out;
        for (const auto& r : list) {
            auto id = plugin_host::text_field(r, "id");
            auto name = plugin_host::text_field(r, "name");
            if (!id || !name || !parse_id(*id)) return std::nullopt;
            out.push_back({*id, *name});
        }
        return out;
    }
};

using Registry = plugin_host::Registry<FakeFormat>;
World& world() { return FakeFormat::world; }

class SharedRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        Registry::shared().reset();
        world() = World{};
        world().listed = {{"fake:b", "Beta"}, {"fake:a", "alpha"}, {"fake:bad", "Broken"}};
        world().load_errors["fake:bad"] = "no factory";
    }
};

std::vector<std::string> names(const std::vector<FakeDescriptor>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.name);
    return out;
}

TEST(SharedRegistrySort, ByUnicodeLowerCaseKeepingTheOrderOfEqualKeys) {
    const struct {
        std::vector<std::string> in, want;
    } cases[] = {
        {{"beta", "Alpha", "gamma"}, {"Alpha", "beta", "gamma"}},
        {{"b", "B", "a", "A"}, {"a", "A", "b", "B"}},
        {{"\xC3\x89t\xC3\xA9", "zeta", "\xC3\xA9t\xC3\xA9"}, {"zeta", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<FakeDescriptor> list;
        for (std::size_t i = 0; i < c.in.size(); ++i) list.push_back({"fake:" + std::to_string(i), c.in[i]});
        EXPECT_EQ(names(plugin_host::sorted_by_name(list)), c.want);
    }
}

TEST(SharedRegistrySort, TheFirstBundleToOfferAnIdKeepsIt) {
    std::vector<FakeDescriptor> list = {{"fake:a", "first"}};
    plugin_host::add_unseen(list, {{"fake:a", "second"}, {"fake:b", "other"}, {"fake:b", "again"}});
    EXPECT_EQ(names(list), (std::vector<std::string>{"first", "other"}));
}

TEST_F(SharedRegistry, ScansOnceOnFirstUseAndAgainOnlyOnRescan) {
    EXPECT_TRUE(world().list_calls.empty());
    EXPECT_EQ(names(Registry::shared().scan()), (std::vector<std::string>{"alpha", "Beta", "Broken"}));
    (void)Registry::shared().scan_failures();
    (void)Registry::shared().instantiate("fake:a");
    EXPECT_EQ(world().list_calls, std::vector<bool>{false});

    world().listed.push_back({"fake:c", "Gamma"});
    EXPECT_EQ(Registry::shared().scan().size(), 3u) << "the first scan's list stands until a rescan";
    EXPECT_EQ(Registry::shared().rescan().size(), 4u);
    EXPECT_EQ(world().list_calls, (std::vector<bool>{false, true})) << "a rescan retries failed bundles";
}

TEST_F(SharedRegistry, ScanFailuresComeFromTheScan) {
    world().failures = {{"/p/x.fake", "the scan answered nonsense"}};
    EXPECT_EQ(Registry::shared().scan_failures(), world().failures);
}

TEST_F(SharedRegistry, ErrorsForIdsThatAreNotThereOrFailed) {
    const struct {
        std::string id, want;
    } cases[] = {
        {"other:a", "no fake `other:a`"},     // not the format's id
        {"fake:", "no fake `fake:`"},         // the format's prefix, no id
        {"fake:zzz", "no fake `fake:zzz`"},   // not scanned
        {"fake:bad", "cannot create fake `fake:bad`: no factory"},
        {"fake:bad", "cannot create fake `bad`: failed before"},  // not loaded again
    };
    for (const auto& c : cases) {
        auto made = Registry::shared().instantiate(c.id);
        ASSERT_FALSE(made) << c.id;
        EXPECT_EQ(made.error().message(), c.want);
    }
    EXPECT_EQ(world().loads, std::vector<std::string>{"fake:bad"});
    EXPECT_EQ(Registry::shared().plugin_info("fake:bad"), nullptr);
    EXPECT_EQ(world().loads.size(), 1u) << "a failed id is not loaded for its description either";

    // A rescan forgets the failures: the next creation tries again.
    world().load_errors.clear();
    (void)Registry::shared().rescan();
    EXPECT_TRUE(Registry::shared().instantiate("fake:bad"));
    EXPECT_EQ(world().loads.size(), 2u);
}

TEST_F(SharedRegistry, ADescriptionIsMadeOnceAndKeptAcrossRescans) {
    const auto* info = Registry::shared().plugin_info("fake:a");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->id, "fake:a");
    EXPECT_EQ(world().loads.size(), 1u) << "the first description needs an instance";

    EXPECT_EQ(Registry::shared().plugin_info("fake:a"), info);
    EXPECT_EQ(world().loads.size(), 1u) << "later ones do not";
    auto made = Registry::shared().instantiate("fake:a");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->first.id, "fake:a");
    EXPECT_EQ(made->second, info);
    (void)Registry::shared().rescan();
    EXPECT_EQ(Registry::shared().plugin_info("fake:a"), info);
    EXPECT_EQ(world().describes, 1);
    EXPECT_EQ(Registry::shared().plugin_info("other:a"), nullptr);
}

TEST_F(SharedRegistry, TheLockIsLetGoWhileAPlugInLoads) {
    // A plug-in that takes long to load must not stop others asking the
    // registry: here another thread asks while the load is under way.
    world().while_loading = [] {
        world().while_loading = nullptr;
        // Detached, so that a registry that kept its lock fails here rather than hangs.
        auto asked = std::make_shared<std::promise<std::size_t>>();
        auto answer = asked->get_future();
        std::thread([asked] { asked->set_value(Registry::shared().scan().size()); }).detach();
        ASSERT_EQ(answer.wait_for(test::kPatience), std::future_status::ready);
        EXPECT_EQ(answer.get(), 3u);
    };
    EXPECT_TRUE(Registry::shared().instantiate("fake:b"));
    EXPECT_EQ(world().loads.size(), 1u);
}

TEST_F(SharedRegistry, OthersAreAnsweredFromTheOldListWhileARescanRuns) {
    // A rescan runs plug-in code for up to a minute: the window asks the
    // registry on every frame meanwhile and must not wait for it.
    ASSERT_EQ(Registry::shared().scan().size(), 3u);
    world().listed.push_back({"fake:c", "Gamma"});
    world().while_listing = [] {
        const auto ask = [](auto question) {
            auto asked = std::make_shared<std::promise<std::size_t>>();
            auto answer = asked->get_future();
            // Detached, so that a registry that kept its lock fails here rather than hangs.
            std::thread([asked, question] { asked->set_value(question()); }).detach();
            const bool answered = answer.wait_for(test::kPatience) == std::future_status::ready;
            EXPECT_TRUE(answered) << "the registry answers during a rescan";
            return answered ? answer.get() : std::size_t{0};
        };
        EXPECT_EQ(ask([] { return Registry::shared().scan().size(); }), 3u) << "the old list";
        EXPECT_EQ(ask([] { return std::size_t{Registry::shared().plugin_info("fake:a") != nullptr}; }), 1u);
        EXPECT_EQ(ask([] { return std::size_t{Registry::shared().instantiate("fake:b").has_value()}; }), 1u);
    };
    EXPECT_EQ(Registry::shared().rescan().size(), 4u);
    EXPECT_EQ(Registry::shared().scan().size(), 4u) << "the new list once the rescan is done";
    EXPECT_EQ(world().list_calls, (std::vector<bool>{false, true}));
}

TEST_F(SharedRegistry, ScansRunOneAtATime) {
    // A first use that comes while another first scan runs waits for that
    // scan's list rather than starting its own or answering without one.
    world().failures = {{"/p/x.fake", "the scan answered nonsense"}};
    std::promise<void> listing;
    std::promise<void> go_on;
    auto go = go_on.get_future().share();
    world().while_listing = [&listing, go] {
        listing.set_value();
        (void)go.wait_for(test::kPatience);
    };
    auto first = std::async(std::launch::async, [] { return Registry::shared().scan().size(); });
    listing.get_future().wait();
    EXPECT_FALSE(Registry::shared().has_list()) << "asked without waiting: no list yet";
    const std::size_t waits = plugin_host::RegistryAccess<FakeFormat>::scan_waits(Registry::shared());
    auto second = std::async(std::launch::async, [] { return Registry::shared().scan_failures(); });
    // The first scan is held until the second caller is waiting for it; a
    // caller that answers without waiting is caught here, not let through.
    bool waiting = false;
    bool answered = false;
    for (const auto until = std::chrono::steady_clock::now() + test::kPatience;
         !waiting && !answered && std::chrono::steady_clock::now() < until;) {
        waiting = plugin_host::RegistryAccess<FakeFormat>::scan_waits(Registry::shared()) > waits;
        answered = second.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
    }
    EXPECT_FALSE(answered) << "the second caller answered while the first scan ran";
    EXPECT_TRUE(waiting);
    go_on.set_value();
    EXPECT_EQ(first.get(), 3u);
    EXPECT_EQ(second.get(), world().failures) << "the first scan's failures";
    EXPECT_TRUE(Registry::shared().has_list());
    EXPECT_EQ(world().list_calls, std::vector<bool>{false});
}

TEST_F(SharedRegistry, CreateMakesAPreparedPluginAndWarnsWhenItCannot) {
    auto& log = test::capture();
    log.take();
    auto plugin = plugin_host::create<FakeFormat>("fake:a");
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->info().id, "fake:a");
    EXPECT_EQ(plugin->prepared_channels(), 2u);
    EXPECT_EQ(plugin->max_block(), 1024u);

    EXPECT_EQ(plugin_host::create<FakeFormat>("other:a"), nullptr);
    EXPECT_TRUE(log.take().empty()) << "an id of another format is not this format's concern";
    EXPECT_EQ(plugin_host::create<FakeFormat>("fake:bad"), nullptr);
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, "fake");
    EXPECT_EQ(lines[0].text, "cannot create fake `fake:bad`: no factory");
}

// A scanner that answers with the bundle file's own text (a fake bundle
// holds the answer its scan gives), counting its runs.
plugin_scan::Scanner echo_scanner(const fs::path& dir) {
    const fs::path script = dir / "scanner.sh";
    std::ofstream(script) << "#!/bin/sh\necho run >> '" << (dir / "runs").string() << "'\nexec cat \"$2\"\n";
    ::chmod(script.c_str(), 0755);
    return {script, test::kPatience};
}

std::size_t runs(const fs::path& dir) {
    std::ifstream in(dir / "runs");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

TEST(SharedIsolatedScan, ListsCleanBundlesAndNamesEachFailure) {
    test::TempDir dir("plugin-host-scan");
    const fs::path root = dir.path() / "plugins";
    fs::create_directories(root / "sub");
    const auto bundle = [&](const std::string& name, const std::string& answer) {
        std::ofstream(root / name) << answer << "\n";
        return root / name;
    };
    bundle("one.fake", R"({"plugins": [{"id": "fake:z", "name": "zeta"}, {"id": "fake:a", "name": "Alpha"}]})");
    bundle("sub/two.FAKE", R"({"plugins": [{"id": "fake:a", "name": "again"}, {"id": "fake:m", "name": "mu"}]})");
    const auto error = bundle("three.fake", R"({"error": "no entry point"})");
    const auto nonsense = bundle("four.fake", R"({"plugins": [{"id": "other:x", "name": "x"}]})");
    const auto no_binary = bundle("nobinary.fake", R"({"plugins": []})");
    bundle("notes.txt", R"({"plugins": [{"id": "fake:t", "name": "text"}]})");

    auto& log = test::capture();
    log.take();
    plugin_scan::Cache cache(std::nullopt);
    const auto scanner = echo_scanner(dir.path());
    const auto scanned = plugin_host::scan_paths_isolated<FakeFormat>({root}, cache, scanner, false);

    EXPECT_EQ(names(scanned.plugins), (std::vector<std::string>{"Alpha", "mu", "zeta"}));
    const std::vector<plugin_host::ScanFailure> want = {
        {nonsense, "the scan answered nonsense"},
        {no_binary, "no loadable binary"},
        {error, "no entry point"},
    };
    EXPECT_EQ(scanned.failures, want);
    std::vector<std::string> warned;
    for (const auto& l : log.take())
        if (l.level == log::Level::Warn && l.target == "fake::registry") warned.push_back(l.text);
    std::vector<std::string> want_warned;
    for (const auto& f : want) want_warned.push_back(FakeError::load(f.bundle.string(), f.reason).message());
    EXPECT_EQ(warned, want_warned);
    EXPECT_EQ(runs(dir.path()), 4u) << "a bundle without a binary is not run";

    // The same binaries answer from the cache; a rescan runs only the failed ones.
    EXPECT_EQ(plugin_host::scan_paths_isolated<FakeFormat>({root}, cache, scanner, false).plugins, scanned.plugins);
    EXPECT_EQ(runs(dir.path()), 4u);
    EXPECT_EQ(plugin_host::scan_paths_isolated<FakeFormat>({root}, cache, scanner, true).failures, want);
    EXPECT_EQ(runs(dir.path()), 6u);
}

// A scanner whose bundles say how to behave on their first line: "hang"
// never answers; "meet <n>" answers (the lines after it) only once <n>
// scanners of such bundles run at the same time; anything else is answered
// as it is. Counts its runs.
plugin_scan::Scanner scripted_scanner(const fs::path& dir, std::chrono::milliseconds time_limit,
                                      std::chrono::milliseconds total_limit, std::size_t parallel) {
    const fs::path script = dir / "scanner.sh";
    const fs::path marks = dir / "marks";
    fs::create_directories(marks);
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo run >> '" << (dir / "runs").string() << "'\n"
                          << "first=$(head -n 1 \"$2\")\n"
                          << "case \"$first\" in\n"
                          << "hang) exec sleep 120 ;;\n"
                          << "meet*) touch '" << marks.string() << "'/\"$(basename \"$2\")\"\n"
                          << "  while [ \"$(ls '" << marks.string() << "' | wc -l)\" -lt \"${first#meet }\" ]; do sleep 0.02; done\n"
                          << "  tail -n +2 \"$2\" ;;\n"
                          << "*) exec cat \"$2\" ;;\n"
                          << "esac\n";
    ::chmod(script.c_str(), 0755);
    return {script, time_limit, total_limit, parallel};
}

TEST(SharedIsolatedScan, TheWholeScanHasALimitAndWhatItLeftIsScannedNextTime) {
    test::TempDir dir("plugin-host-scan-limit");
    const fs::path root = dir.path() / "plugins";
    fs::create_directories(root);
    std::ofstream(root / "a.fake") << R"({"plugins": [{"id": "fake:a", "name": "Alpha"}]})" << "\n";
    std::vector<fs::path> hanging;
    for (int i = 1; i <= 4; ++i) {
        hanging.push_back(root / fmt::format("h{}.fake", i));
        std::ofstream(hanging.back()) << "hang\n";
    }
    auto& log = test::capture();
    log.take();
    plugin_scan::Cache cache(std::nullopt);
    // Each bundle could take half a minute; the whole scan may take one
    // second of the scan's clock, which the test moves: it stands still until
    // the clean bundle answered (however long that takes), then passes the
    // limit while the hanging ones wait. It moves on its own only after the
    // tests' patience, for a scan that went wrong.
    auto scanner = scripted_scanner(dir.path(), std::chrono::seconds(30), std::chrono::seconds(1), 2);
    plugin_scan::Progress progress;
    std::function<bool()> time_is_up = [&] { return progress.done >= 1; };
    const auto started = plugin_scan::Clock::now();
    scanner.now = [&, start = plugin_scan::Clock::time_point{}] {
        const bool up = time_is_up() || plugin_scan::Clock::now() - started > test::kPatience;
        return start + (up ? std::chrono::seconds(2) : std::chrono::seconds(0));
    };
    const auto scanned = plugin_host::scan_paths_isolated<FakeFormat>({root}, cache, scanner, false, &progress);

    EXPECT_EQ(names(scanned.plugins), std::vector<std::string>{"Alpha"});
    std::vector<plugin_host::ScanFailure> want;
    std::vector<std::string> want_warned;
    for (const auto& h : hanging) {
        want.push_back({h, "not scanned: the whole scan took longer than 1 s"});
        want_warned.push_back(h.string() + ": not scanned: the whole scan took longer than 1 s");
    }
    EXPECT_EQ(scanned.failures, want);
    std::vector<std::string> warned;
    for (const auto& l : log.take())
        if (l.level == log::Level::Warn && l.target == "fake::registry") warned.push_back(l.text);
    EXPECT_EQ(warned, want_warned);
    EXPECT_FALSE(progress.running);
    EXPECT_EQ(progress.done, 5u);
    EXPECT_EQ(progress.total, 5u);
    const std::size_t first_runs = runs(dir.path());
    EXPECT_LE(first_runs, 3u) << "once the time is up no scanner is started";

    // Nothing was learnt of the hanging bundles: the next scan (no rescan)
    // tries them again, the clean one comes from the cache. Its time is up
    // once two of them run.
    time_is_up = [&] { return runs(dir.path()) >= first_runs + 2; };
    const auto again = plugin_host::scan_paths_isolated<FakeFormat>({root}, cache, scanner, false);
    EXPECT_EQ(again.failures, want);
    EXPECT_EQ(names(again.plugins), std::vector<std::string>{"Alpha"});
    EXPECT_GE(runs(dir.path()), first_runs + 2);
}

TEST(SharedIsolatedScan, SeveralBundlesAreScannedAtOnce) {
    // Each bundle answers only once three scanners run together: one after
    // another, each would run out of time.
    test::TempDir dir("plugin-host-scan-parallel");
    const fs::path root = dir.path() / "plugins";
    fs::create_directories(root);
    for (const char* name : {"one", "two", "three"})
        std::ofstream(root / fmt::format("{}.fake", name))
            << "meet 3\n" << fmt::format(R"({{"plugins": [{{"id": "fake:{0}", "name": "{0}"}}]}})", name) << "\n";
    plugin_scan::Cache cache(std::nullopt);
    const auto scanner = scripted_scanner(dir.path(), test::kPatience, 2 * test::kPatience, 3);
    const auto scanned = plugin_host::scan_paths_isolated<FakeFormat>({root}, cache, scanner, false);
    EXPECT_EQ(scanned.failures, std::vector<plugin_host::ScanFailure>{});
    EXPECT_EQ(names(scanned.plugins), (std::vector<std::string>{"one", "three", "two"}));
}

TEST(SharedIsolatedScan, TheAnswerGivesALoadErrorsOwnReason) {
    EXPECT_EQ(plugin_host::scan_answer<FakeError>(std::unexpected(FakeError::load("/p", "no entry"))),
              nlohmann::json::parse(R"({"error": "no entry"})"));
    EXPECT_EQ(plugin_host::scan_answer<FakeError>(std::unexpected(FakeError::not_found("fake:x"))),
              nlohmann::json::parse(R"({"error": "no fake `fake:x`"})"));
    EXPECT_EQ(plugin_host::scan_answer<FakeError>(nlohmann::json::array({1})),
              nlohmann::json::parse(R"({"plugins": [1]})"));
}

}  // namespace
