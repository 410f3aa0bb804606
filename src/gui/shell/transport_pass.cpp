// Transport and record passes: the engine's transport requests turned into
// player, recorder and silent-transport actions.
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/io/save.h"
#include "gui/shell/app.h"
#include "log/log.h"
#include "model/session.h"

namespace quorvane::gui {

namespace {

using base::sat_add;
using base::sat_sub;

// Starts, moves, records and stops playback for the app, through the audio player when there is
// one and through a silent clock otherwise. Every start goes through start_playback, which sets
// engine->transport, and follow_transport then copies the running position back into it on each
// call. arm_record completes its checks before it changes the transport, and leaves record_start,
// punch_range and record_room for later. follow_transport counts record_room down, while stop_play
// uses the other two to place and trim the takes. In player mode a pass that ends by itself is
// only reported by follow_transport, and its clips are added once stop_play runs.
constexpr std::string_view kTarget = "quorvane_gui";

// False for a session without tracks. It looks at every track whatever its kind, so arm_record
// still has to handle an empty plan from plan_takes afterwards.
bool any_armed(const model::Session& session) {
    return std::any_of(session.tracks.begin(), session.tracks.end(),
                       [](const auto& t) { return t->mixer.record_arm; });
}

}  // namespace

// An empty stop_at plays on until something else stops it, and an empty loop plays straight
// through. The recording flag is not touched here, so arm_record can set it before calling.
void QuorvaneApp::start_playback(std::int64_t from, std::optional<std::int64_t> stop_at,
                                 std::optional<time::Range> loop) {
    if (player) {
        // The player gets the current snapshot before it is told to play, so playback begins with
        // the latest edits.
        player->update_session(engine->snapshot());
        player->play(from, stop_at, loop);
    } else {
        // Without a player nothing else moves the position: follow_transport advances this clock
        // by the frame time and applies its stop and loop.
        silent_transport = SilentTransport{stop_at, from, loop};
    }
    engine->transport.playing = true;
    engine->transport.position = from;
}

// Drops what scroll following kept from the previous run and takes the present scroll as the new
// reference. It runs after each fresh start, but not when recording joins playback that is already
// running.
void QuorvaneApp::reset_follow() {
    edit_window.layout.follow_hold = false;
    edit_window.layout.last_scroll = engine->session().edit.zoom.scroll;
    edit_window.layout.last_follow_to.reset();
}

void QuorvaneApp::play_from_selection() {
    const auto& edit = engine->session().edit;
    const std::int64_t s = edit.selection.start;
    const std::int64_t e = edit.selection.end;
    const std::int64_t pre = edit.pre_post_roll ? edit.pre_roll : 0;
    const std::int64_t post = edit.pre_post_roll ? edit.post_roll : 0;
    // A loop needs a non-empty selection and ignores pre-roll and post-roll. Otherwise, a
    // selection of 48000 to 96000 with both rolls at 24000 plays from 24000 to 120000; an empty
    // selection has no stop position.
    if (s < e && edit.loop_playback) {
        start_playback(s, std::nullopt, time::Range{s, e});
    } else {
        // A pre-roll longer than the time before the selection is cut at zero: a start of 1000
        // with a pre-roll of 24000 plays from 0.
        const std::int64_t from = std::max<std::int64_t>(sat_sub(s, pre), 0);
        start_playback(from, s < e ? std::optional(sat_add(e, post)) : std::nullopt, std::nullopt);
    }
    reset_follow();
}

void QuorvaneApp::play_selection() {
    const auto& sel = engine->session().edit.selection;
    const std::int64_t s = sel.start;
    // The stop is kept at least one sample past the start, so an empty selection at 100 plays from
    // 100 to 101 instead of getting a stop equal to its start.
    start_playback(s, std::max(sel.end, sat_add(s, 1)), std::nullopt);
    reset_follow();
}

// While stopped, only the engine's position moves; the player or silent clock gets its position
// from start_playback at the next start.
void QuorvaneApp::locate(std::int64_t position) {
    if (engine->transport.playing) {
        if (player) {
            player->set_position(position);
            player->locate(position);
        }
        if (silent_transport) silent_transport->position = position;
    }
    engine->transport.position = position;
}

void QuorvaneApp::reset_transport() {
    if (player) {
        player->set_playing(false);
        player->stop();
        player->set_record(false);
        player->set_speed(1000);
        // The player is brought to the engine's position, not the reverse, so
        // engine->transport.position must already hold the wanted value when this is called.
        player->set_position(engine->transport.position);
        player->locate(engine->transport.position);
    }
    silent_transport.reset();
    // The audio thread lets go of the input before its stream closes.
    if (player && recorder) player->set_input(nullptr);
    recorder.reset();
    // Lets the next ensure_input try to open the device again after an earlier failure.
    input_failed = false;
    punch_range.reset();
    edit_window.gesture.reset();
    automation_touched.clear();
    // The session they were written in is gone: nothing to anchor.
    automation_spans.clear();
    automation_rest.clear();
    last_automation_pos.reset();
    edit_window.layout.follow_hold = false;
    meters.tracks.clear();
    meters.master = MeterDisplay{};
}

// Opens the input at first need and keeps it. A failure is remembered, so later calls return at
// once until reset_transport clears the flag. A missing player is not counted as a failure.
void QuorvaneApp::ensure_input() {
    if (recorder || input_failed || !player) return;
    if (!open_recorder) {
        input_failed = true;
        ui_state.status = "No audio input: no audio input device";
        return;
    }
    auto opened = open_recorder();
    // There are two ways to fail: an error with its own text, or a successful call that returns no
    // recorder.
    if (!opened || !*opened) {
        input_failed = true;
        ui_state.status = fmt::format("No audio input: {}", opened ? "no audio input device" : opened.error());
        return;
    }
    recorder = std::move(*opened);
    player->set_input(recorder->input_ring());
}

std::expected<std::filesystem::path, std::string> QuorvaneApp::take_fallback_folder() {
    if (autosave.folder) return *autosave.folder / engine::io::sanitize_name(engine->session().name);
    // Not the shared temporary folder under a guessable name: a folder of our
    // own, readable by us only, made once per run.
    if (!autosave.private_takes) {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "quorvane-takes-XXXXXX").string();
        // mkdtemp replaces the trailing X characters in the buffer itself, so pattern holds the
        // real folder name afterwards and must be a writable string.
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::unexpected(fmt::format("no folder for the takes: {}", std::strerror(errno)));
        autosave.private_takes = std::filesystem::path(pattern);
    }
    return *autosave.private_takes;
}

void QuorvaneApp::arm_record() {
    const model::Session& session = engine->session();
    if (!any_armed(session)) {
        ui_state.status = "Record-enable a track first (the red button in its header).";
        return;
    }
    ensure_input();

    std::optional<std::string> error;
    std::optional<std::string> room;
    std::optional<std::uint64_t> pass_limit;
    if (!recorder) {
        error = "no audio input device";
    } else if (!take_io) {
        error = "no take writer in this build";
    } else if (auto folder = take_fallback_folder(); !folder) {
        error = folder.error();
    } else {
        auto plan = take_io->plan_takes(*engine, *folder, recorder->input_channels(), recorder->sample_rate());
        // Read before the plan is moved into arm below. The zero for an empty plan never reaches
        // the user as a full session, because emptiness is tested first.
        const std::uint64_t pass = plan.empty() ? 0 : plan.front().pass_frames;
        const std::uint32_t rate = recorder->sample_rate();
        if (plan.empty()) {
            error = "no audio track is record-enabled";
        } else if (pass == 0) {
            error = "the session can hold no more audio";
        } else if (auto armed = recorder->arm(std::move(plan)); !armed) {
            // The largest 64-bit value means no limit, so no room is announced and pass_limit
            // stays empty. The rate is tested because it divides below: 180000000 frames at 48000
            // is 3750 seconds, shown as 1:02:30.
            error = armed.error();
        } else if (pass != std::numeric_limits<std::uint64_t>::max() && rate != 0) {
            pass_limit = pass;
            // The pass stops where the session could hold no more: said now,
            // before it comes, not when the takes are added.
            const std::uint64_t s = pass / rate;
            room = fmt::format("Recording: the session has room for {}:{:02}:{:02} more", s / 3600, s / 60 % 60,
                               s % 60);
        }
    }
    // Every refusal leaves here before the transport, record_room or the pinned notice is changed,
    // so playback already running goes on. This text also replaces any status ensure_input wrote.
    if (error) {
        ui_state.status = fmt::format("Cannot record: {}", *error);
        return;
    }

    // A new pass: what was pinned about the last one has been seen.
    pinned_notice.clear();
    if (room) ui_state.status = std::move(*room);
    // Empty when the pass has no limit, which makes follow_transport skip its countdown.
    record_room = pass_limit;
    record_room_told = false;
    if (player) player->set_record(true);
    engine->transport.recording = true;
    const auto& edit = engine->session().edit;
    const std::int64_t s = edit.selection.start;
    const std::int64_t e = edit.selection.end;
    if (engine->transport.playing) {
        // The pass joins the playback already running.
        record_start = engine->transport.position;
        punch_range.reset();
    } else if (s < e && edit.loop_record) {
        record_start = s;
        punch_range.reset();
        start_playback(s, std::nullopt, time::Range{s, e});
        reset_follow();
    } else {
        const std::int64_t pre = edit.pre_post_roll ? edit.pre_roll : 0;
        const std::int64_t post = edit.pre_post_roll ? edit.post_roll : 0;
        const std::int64_t from = std::max<std::int64_t>(sat_sub(s, pre), 0);
        // The takes begin at the pre-roll, not at the selection, and are trimmed to punch_range at
        // the stop. With a selection of 96000 to 144000, pre-roll 48000 and post-roll 24000, the
        // pass runs from 48000 to 168000 and the punch stays 96000 to 144000.
        record_start = from;
        std::optional<std::int64_t> stop_at;
        if (s < e) {
            punch_range = time::Range{s, e};
            stop_at = sat_add(e, post);
        } else {
            punch_range.reset();
        }
        start_playback(from, stop_at, std::nullopt);
        reset_follow();
    }
}

void QuorvaneApp::stop_play() {
    if (player) {
        player->set_speed(1000);
        player->set_playing(false);
        player->stop();
    }
    if (engine->transport.recording) {
        // Cleared first, so that a second call cannot finish the same pass again.
        engine->transport.recording = false;
        record_room.reset();
        // The warning of the end belonged to this pass.
        if (record_room_told) pinned_notice.clear();
        record_room_told = false;
        if (player) player->set_record(false);
        if (recorder) {
            RecordingResult finished = recorder->finish();
            // Whether the pass took all the room the session had: the takes
            // end there, and the user must see why. The take writer decides
            // it by what it wrote; input counted here before the pass let go
            // can be a block short of that.
            const bool full = finished.full;
            const auto& sel = engine->session().edit.selection;
            const std::int64_t s = sel.start;
            const std::int64_t e = sel.end;
            const bool loop = s < e && engine->session().edit.loop_record;
            const std::int64_t at = loop ? s : record_start;
            // A long pass gives a track several files: count the first ones.
            const std::size_t tracks = std::max<std::size_t>(
                std::count_if(finished.takes.begin(), finished.takes.end(), [](const auto& t) { return t.part == 0; }),
                1);
            // Stays empty when there is no take writer, and the notice then reports zero. The
            // tracks were counted above because the takes are moved away below.
            std::vector<model::ClipId> clips;
            if (take_io)
                clips = take_io->add_recording(*engine, at, std::move(finished.takes), loop, loop ? e - s : 0);
            // Taken and cleared in one step, so the range cannot reach a later pass.
            const auto punch = std::exchange(punch_range, std::nullopt);
            if (punch) {
                json::Value ids = json::Value::array();
                for (const auto id : clips) ids.push_back(id.value);
                json::Value params = json::Value::object();
                params["clips"] = std::move(ids);
                params["start"] = punch->start;
                params["end"] = punch->end;
                (void)commands->execute_merged(*engine, "edit.trim_to_fill_selection", params, "record");
            }
            // In a loop pass each track yields a clip per take, so 6 clips over 2 tracks read as 3
            // takes. The count of at least 1 above keeps this division valid.
            std::string notice = loop ? fmt::format("Loop-recorded {} take(s)", clips.size() / tracks)
                                      : fmt::format("Recorded {} clip(s)", clips.size());
            if (finished.error) {
                log::warn(kTarget, "recording: {}", *finished.error);
                notice = fmt::format("{} ({})", notice, *finished.error);
            }
            // Copied before the move below, and after the warning of the end was cleared above, so
            // this notice takes its place.
            if (full) pinned_notice = notice;
            ui_state.status = std::move(notice);
        }
    }
    silent_transport.reset();
    engine->transport.playing = false;
    engine->transport.recording = false;

    // This has to follow the recording step, which still needs the old selection to place loop
    // takes; collapsing it earlier would make the range empty.
    if (engine->session().edit.insertion_follows_playback) {
        // session_mut moves the revision and marks the session changed.
        const std::int64_t at = engine->transport.position;
        engine->session_mut().edit.selection = time::Range{at, at};
    }
    const auto& edit = engine->session().edit;
    if (edit.scrolling == "after_playback") {
        const std::int64_t p = std::max<std::int64_t>(engine->transport.position, 0);
        const double spp = std::max(edit.zoom.samples_per_px, 0.01);
        const double width = std::max(static_cast<double>(edit_window.layout.timeline.max.x - edit_window.layout.timeline.min.x), 0.0);
        const double span = std::trunc(spp * width);
        // A span too large for a 64-bit integer, or not finite, cannot be cast, so it counts as
        // unlimited. Normally 256 samples per pixel over 1000 pixels gives 256000 visible samples.
        const std::int64_t visible = span >= 9.2e18 || !std::isfinite(span) ? std::numeric_limits<std::int64_t>::max()
                                                                            : static_cast<std::int64_t>(span);
        const std::int64_t scroll = edit.zoom.scroll;
        const std::int64_t visible_end = sat_add(scroll, visible);
        // The end is exclusive. From a scroll of 100000 with 256000 visible, position 356000 is
        // already out of view and scrolls.
        if (p < scroll || p >= visible_end) {
            json::Value params = json::Value::object();
            params["to"] = p;
            (void)commands->execute(*engine, "view.scroll", params);
        }
    }
    edit_window.layout.follow_hold = false;
}

// With a player, stopped_by_itself asks the caller for the stop and transport.playing stays true
// until then. The silent clock calls stop_play itself and leaves the flag false.
void QuorvaneApp::follow_transport(float dt, bool& stopped_by_itself) {
    stopped_by_itself = false;
    bool full = false;
    if (engine->transport.recording && recorder && record_room) {
        const std::uint64_t rate = recorder->sample_rate();
        const std::uint64_t done = recorder->recorded_frames();
        // The recorder may already have counted past the limit; unsigned subtraction would then
        // wrap to a huge remainder, so it is held at zero.
        const std::uint64_t left = *record_room > done ? *record_room - done : 0;
        // The takes end where the session can hold no more: the pass ends
        // there too, as if stopped, rather than run on recording nothing.
        full = left == 0;
        // With 2400000 frames left at 48000, below the 2880000 of a full minute, the message says
        // 50 s. A pass with less room than that warns on the first call.
        if (!record_room_told && rate != 0 && left <= 60 * rate) {
            // A minute before, the user hears of it while there is time to
            // stop, and the warning stays in view until the pass ends.
            record_room_told = true;
            ui_state.status = fmt::format("Recording stops in {} s: the session can hold no more audio", left / rate);
            pinned_notice = ui_state.status;
            log::warn(kTarget, "{}", ui_state.status);
        }
    }
    if (!player) {
        if (!silent_transport) return;
        const double advance = std::trunc(static_cast<double>(dt) * engine->session().sample_rate.hz);
        auto& st = *silent_transport;
        st.position = sat_add(st.position, static_cast<std::int64_t>(advance));
        // The overshoot is not carried over: in a loop of 1000 to 2000, reaching 2300 goes back to
        // exactly 1000.
        if (st.loop_range && st.position >= st.loop_range->end) st.position = st.loop_range->start;
        engine->transport.position = st.position;
        // The engine's position is written first because stop_play reads it. stop_play also
        // destroys the silent transport that st refers to, so st must not be used after this call.
        if (st.stop_at && st.position >= *st.stop_at) stop_play();
        return;
    }
    if (!player->playing() && engine->transport.playing) {
        // The player reached its stop position; the stop itself waits for the meter step.
        player->set_speed(1000);
        // Keeps the place where the player ended, for stop_play to use in moving the selection and
        // scrolling.
        engine->transport.position = player->position();
        stopped_by_itself = true;
    } else if (engine->transport.playing) {
        engine->transport.position = player->position();
        stopped_by_itself = full;
    }
}

}  // namespace quorvane::gui
