// Audio imports whose files are read and converted on a worker thread: the
// window goes on drawing, the status line shows how far the work got, and the
// command itself runs on this thread once the audio is ready, as one undo step.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/import_job.h"
#include "gui/shell/app.h"
#include "gui/shell/background_scan.h"
#include "log/log.h"
#include "model/session.h"

namespace quorvane::gui {

namespace {

constexpr std::string_view kTarget = "quorvane_gui";
constexpr std::string_view kImport = "file.import_audio";

// "Importing Long.wav: 42%", with the file's place when there are several
// and the imports waiting behind it.
std::string progress_text(const engine::io::ImportJob& job, std::size_t waiting) {
    const auto& paths = job.paths();
    const int percent = static_cast<int>(std::floor(std::clamp(job.progress(), 0.0, 1.0) * 100.0));
    std::string text = paths.empty() ? std::string("Importing") : fmt::format("Importing {}", engine::io::import_name(paths[job.current()]));
    if (paths.size() > 1) text += fmt::format(" ({} of {})", job.current() + 1, paths.size());
    text += fmt::format(": {}%", percent);
    if (waiting > 0) text += fmt::format(" ({} more waiting)", waiting);
    return text;
}

void answer(const CommandWaiter& waiter, std::expected<json::Value, std::string> result) {
    if (waiter.answer) waiter.answer(std::move(result));
}

}  // namespace

bool QuorvaneApp::answers_later(std::string_view id) const {
    return (background_imports && id == kImport) || (background_scans && is_plugin_listing(id));
}

void QuorvaneApp::run_then(std::string_view id, json::Value params, CommandWaiter waiter) {
    if (!answers_later(id)) {
        answer(waiter, run(id, std::move(params)));
        return;
    }
    if (id != kImport) {
        start_plugin_scan(*this, id, std::move(params), std::move(waiter));
        return;
    }
    BackgroundImport import;
    import.params = std::make_shared<const json::Value>(std::move(params));
    import.waiter = std::move(waiter);
    import.generation = engine->session_generation();
    imports.push_back(std::move(import));
    // The first one starts at once; the others when their turn comes.
    import_step();
}

void QuorvaneApp::import_step() {
    while (!imports.empty()) {
        BackgroundImport& front = imports.front();
        if (front.generation != engine->session_generation()) {
            // Asked for in a session that has been replaced since.
            std::string text = "import cancelled: another session was opened";
            log::warn(kTarget, "{}: {}", kImport, text);
            ui_state.status = text;
            answer(front.waiter, std::unexpected(std::move(text)));
            imports.pop_front();
            continue;
        }
        const std::uint32_t rate = engine->session().sample_rate.hz;
        if (!front.job) {
            front.status_before = ui_state.status;
            front.job = std::make_shared<engine::io::ImportJob>(engine::io::import_paths(*front.params), rate);
        }
        if (!front.job->finished()) {
            front.shown = progress_text(*front.job, imports.size() - 1);
            ui_state.status = front.shown;
            if (front.waiter.still_working) front.waiter.still_working();
            return;
        }
        if (front.job->rate() != rate) {
            // The session's rate changed under the conversion: convert again.
            front.job = std::make_shared<engine::io::ImportJob>(front.job->paths(), rate);
            continue;
        }

        BackgroundImport done = std::move(front);
        imports.pop_front();
        (void)done.job->hand_over(*engine);
        auto result = commands->execute(*engine, kImport, *done.params);
        // Whatever the command did not take goes now: it holds whole files.
        engine->prepared_audio.clear();
        if (result) {
            // The status line keeps its latest message: the progress goes.
            if (ui_state.status == done.shown) ui_state.status = done.status_before;
            answer(done.waiter, std::move(*result));
        } else {
            std::string text = result.error().message();
            ui_state.status = text;
            log::warn(kTarget, "{}: {}", kImport, text);
            answer(done.waiter, std::unexpected(std::move(text)));
        }
    }
}

}  // namespace quorvane::gui
