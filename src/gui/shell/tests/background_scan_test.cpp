// Plug-in listings whose scans run off the GUI thread: the call returns at
// once, the status line follows the scan, and the listing answers from the
// new list once the scan is done.
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/plugin_failures.h"
#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"
#include "support/patience.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using J = json::Value;

// A registry whose rescan takes as long as the test says, half-way through
// its bundles meanwhile.
class SlowRegistry final : public engine::PluginRegistry, public engine::ScanFailures, public engine::ScanProgress {
public:
    J scan() override {
        std::lock_guard lock(mutex_);
        ++scans;
        return list_;
    }
    J rescan() override {
        {
            std::lock_guard lock(mutex_);
            ++rescans;
            rescan_thread = std::this_thread::get_id();
            running_ = true;
        }
        started_.set_value();
        (void)go_.wait_for(test::kPatience);
        std::lock_guard lock(mutex_);
        list_ = J::parse(R"([{"id": "clap:new", "name": "New"}])");
        failures_ = J::array();
        for (int i = 0; i < unscanned; ++i)
            failures_.push_back({{"path", "/p/" + std::to_string(i) + ".clap"},
                                 {"reason", "not scanned: the whole scan took longer than 60 s"}});
        failures_.push_back({{"path", "/p/bad.clap"}, {"reason", "the scan did not finish within 15 s"}});
        running_ = false;
        return list_;
    }
    std::optional<dsp::PluginInfo> plugin_info(std::string_view) override { return std::nullopt; }
    J failures() override {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    engine::ScanState scan_state() override {
        std::lock_guard lock(mutex_);
        return {running_, 2, 5};
    }

    // Waits until the rescan is under way; false when it never started.
    bool wait_started() { return started_future_.wait_for(test::kPatience) == std::future_status::ready; }
    void let_go() { go_promise_.set_value(); }

    int unscanned = 0;
    int scans = 0, rescans = 0;
    std::thread::id rescan_thread;

private:
    std::mutex mutex_;
    J list_ = J::parse(R"([{"id": "clap:old", "name": "Old"}])");
    J failures_ = J::array();
    bool running_ = false;
    std::promise<void> started_;
    std::future<void> started_future_ = started_.get_future();
    std::promise<void> go_promise_;
    std::shared_future<void> go_ = go_promise_.get_future().share();
};

struct Answers {
    std::vector<std::expected<J, std::string>> got;
    int still_working = 0;
};

CommandWaiter waiter(Answers& a) {
    return CommandWaiter{[&a](std::expected<J, std::string> r) { a.got.push_back(std::move(r)); },
                         [&a] { ++a.still_working; }};
}

struct ScanFixture : AppFixture {
    ScanFixture() : AppFixture(false) {
        app->background_scans = true;
        app->engine->services.clap = clap;
        app->engine->services.vst3 = vst3;
        app->ui_state.status = "earlier message";
    }
    // Runs the frame's scan step until no scan is left; the test fails rather than hang.
    void until_done() {
        const auto until = std::chrono::steady_clock::now() + test::kPatience;
        while (!app->plugin_scans.running.empty() && std::chrono::steady_clock::now() < until) {
            app->scan_step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(app->plugin_scans.running.empty());
    }
    std::shared_ptr<SlowRegistry> clap = std::make_shared<SlowRegistry>();
    std::shared_ptr<SlowRegistry> vst3 = std::make_shared<SlowRegistry>();
};

TEST(BackgroundScan, ARescanRunsOffThisThreadShowsProgressAndAnswersTheNewList) {
    ScanFixture f;
    f.clap->unscanned = 2;
    Answers got;
    f.app->run_then("engine.clap_plugins", J{{"rescan", true}, {"failures", true}}, waiter(got));
    EXPECT_TRUE(got.got.empty()) << "the call returns before the scan is done";
    ASSERT_TRUE(f.clap->wait_started());
    EXPECT_NE(f.clap->rescan_thread, std::this_thread::get_id());

    // Frames go on meanwhile: the waiter hears the work goes on, the status
    // line shows how far it got.
    for (int frame = 0; frame < 3; ++frame) f.app->scan_step();
    EXPECT_TRUE(got.got.empty());
    EXPECT_GE(got.still_working, 3);
    EXPECT_EQ(f.app->ui_state.status, "Scanning CLAP plug-ins: 2 of 5");
    EXPECT_TRUE(f.port->calls_of("engine.clap_plugins").empty());

    f.clap->let_go();
    f.until_done();
    ASSERT_EQ(got.got.size(), 1u);
    ASSERT_TRUE(got.got[0]) << got.got[0].error();
    EXPECT_EQ(got.got[0]->at("plugins"), J::parse(R"([{"id": "clap:new", "name": "New"}])"));
    EXPECT_EQ(got.got[0]->at("failures").size(), 3u);
    // The command answered from the new list: it did not scan once more.
    const auto calls = f.port->calls_of("engine.clap_plugins");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, (J{{"failures", true}}));
    EXPECT_EQ(f.clap->rescans, 1);
    // Bundles left unscanned are named in the status line.
    EXPECT_EQ(f.app->ui_state.status, "CLAP plug-in scan stopped at its time limit: 2 bundles not scanned");
}

TEST(BackgroundScan, AListingWithoutRescanAnswersTheListAndGivesTheStatusLineBack) {
    ScanFixture f;
    const auto started = f.app->run("engine.vst3_plugins", J::object());
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, (J{{"scanning", true}}));
    Answers got;
    f.app->run_then("engine.vst3_plugins", J::object(), waiter(got));
    f.until_done();
    ASSERT_EQ(got.got.size(), 1u);
    ASSERT_TRUE(got.got[0]);
    EXPECT_EQ(*got.got[0], J::parse(R"([{"id": "clap:old", "name": "Old"}])"));
    EXPECT_EQ(f.vst3->rescans, 0);
    EXPECT_EQ(f.clap->scans + f.clap->rescans, 0) << "the VST3 listing asks the VST3 registry";
    EXPECT_EQ(f.app->ui_state.status, "earlier message");
}

TEST(BackgroundScan, OffTheListingRunsWithinTheCall) {
    ScanFixture f;
    f.app->background_scans = false;
    f.clap->let_go();
    const auto r = f.app->run("engine.clap_plugins", J{{"rescan", true}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, J::parse(R"([{"id": "clap:new", "name": "New"}])"));
    EXPECT_EQ(f.clap->rescan_thread, std::this_thread::get_id());
    EXPECT_TRUE(f.app->plugin_scans.running.empty());
}

}  // namespace
}  // namespace quorvane::gui
