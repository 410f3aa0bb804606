// Commands whose audio files are read and converted on a worker thread
// (imports, opening and reverting a session): the window goes on drawing, the
// status line shows how far the work got, and the command itself runs on this
// thread once the audio is ready, as one step.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/io/import_job.h"
#include "gui/shell/app.h"
#include "gui/shell/background_scan.h"
#include "model/session.h"

namespace quorvane::gui {

namespace {

bool opens(std::string_view id) { return id == "session.open" || id == "session.revert"; }

// "Importing Long.wav: 42%", with the file's place when there are several
// and the commands waiting behind it.
std::string progress_text(const engine::io::PrepareJob& job, std::size_t waiting) {
    const int percent = static_cast<int>(std::floor(std::clamp(job.progress(), 0.0, 1.0) * 100.0));
    std::string text = fmt::format("{}: {}%", job.label(), percent);
    if (waiting > 0) text += fmt::format(" ({} more waiting)", waiting);
    return text;
}

std::uint64_t last_serial(const engine::Engine& engine) {
    return engine.undo_entries().empty() ? 0 : engine.undo_entries().back().serial;
}

}  // namespace

bool QuorvaneApp::answers_later(std::string_view id) const {
    return (background_imports && engine::io::prepares(id)) || (background_scans && is_plugin_listing(id));
}

void QuorvaneApp::run_then(std::string_view id, json::Value params, CommandWaiter waiter) {
    if (!answers_later(id)) {
        waiter.send(run(id, std::move(params)));
        return;
    }
    if (is_plugin_listing(id)) {
        start_plugin_scan(*this, id, std::move(params), std::move(waiter));
        return;
    }
    BackgroundImport import;
    import.id = std::string(id);
    import.params = std::make_shared<const json::Value>(std::move(params));
    import.waiter = std::move(waiter);
    import.generation = engine->session_generation();
    import.undo_steps = engine->undo_entries().size();
    import.last_step = last_serial(*engine);
    import.redo_steps = engine->redo_entries().size();
    imports.push_back(std::move(import));
    // The first one starts at once; the others when their turn comes.
    import_step();
}

void QuorvaneApp::import_step() {
    while (!imports.empty()) {
        BackgroundImport& front = imports.front();
        const bool opening = opens(front.id);
        const auto cancel = [&](std::string text) {
            show_refusal(front.id, text);
            front.waiter.send(std::unexpected(std::move(text)));
            imports.pop_front();
        };
        if (front.generation != engine->session_generation()) {
            // Asked for in a session that has been replaced since.
            cancel(opening ? "open cancelled: another session was opened"
                           : "import cancelled: another session was opened");
            continue;
        }
        const std::uint32_t rate = engine->session().sample_rate.hz;
        if (!front.started) {
            front.started = true;
            front.status_before = ui_state.status;
            front.job = engine::io::start_prepare(*engine, front.id, *front.params);
        }
        if (front.job && !front.job->finished()) {
            front.shown = progress_text(*front.job, imports.size() - 1);
            ui_state.status = front.shown;
            if (front.waiter.still_working) front.waiter.still_working();
            return;
        }
        if (front.job && front.job->rate() != 0 && front.job->rate() != rate) {
            // The session's rate changed under the conversion: convert again.
            front.job = engine::io::start_prepare(*engine, front.id, *front.params);
            continue;
        }
        if (opening && (engine->undo_entries().size() != front.undo_steps || last_serial(*engine) != front.last_step ||
                        engine->redo_entries().size() != front.redo_steps) &&
            engine->is_dirty()) {
            // Edits made while the file was read would go unasked.
            cancel("open cancelled: the session was changed while the file was read");
            continue;
        }

        BackgroundImport done = std::move(front);
        imports.pop_front();
        CommandPort::Result result;
        if (done.job) {
            result = commands->execute_prepared(*engine, done.id, *done.params, done.job->result());
            // What the job made goes now: it holds whole files.
            done.job.reset();
        } else {
            result = commands->execute(*engine, done.id, *done.params);
        }
        if (result) {
            // The status line keeps its latest message: the progress goes.
            if (ui_state.status == done.shown) ui_state.status = done.status_before;
            if (done.id == "session.open") show_repairs(*result);
            command_done(done.id);
            done.waiter.send(std::move(*result));
        } else {
            std::string text = result.error().message();
            show_refusal(done.id, text);
            done.waiter.send(std::unexpected(std::move(text)));
        }
    }
}

}  // namespace quorvane::gui
