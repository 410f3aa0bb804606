#include "engine/engine.h"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/cow.h"
#include "engine/cmd/registry.h"
#include "engine/cmd/table.h"
#include "engine/io/import.h"
#include "engine/panic.h"
#include "engine/io/prepared.h"
#include "engine/session_access.h"
#include "log/log.h"
#include "model/session.h"

namespace quorvane::engine {

namespace {

// Journal entries kept (see Engine::execute_spec).
constexpr std::size_t kJournalLimit = 1000;

// The keys that name an explicit target and so override an availability check.
bool names_target(const json::Value& params) {
    if (!params.is_object()) return false;
    for (const char* key : {"track", "tracks", "clip", "clips", "sources", "start", "end", "at"})
        if (params.contains(key)) return true;
    return false;
}

}  // namespace

Engine::Engine(model::Session session, CopyMode mode) : mode_(mode) {
    install_panic_hook();
    session_ = std::make_shared<model::Session>(std::move(session));
    session_->tracks.refresh_index();
    saved_ = session_;
}

Engine::~Engine() = default;

std::shared_ptr<model::Session> Engine::copy_of_current() const {
    if (mode_ == CopyMode::Deep) return std::make_shared<model::Session>(deep_copy(*session_));
    return std::make_shared<model::Session>(*session_);
}

model::Session& Engine::session_mut() {
    revision_ += 1;
    changed_ = true;
    if (!model::detail::sole_owner(session_)) session_ = copy_of_current();
    return *session_;
}

model::Session& Engine::session_direct() {
    clear_merge_key();
    return session_mut();
}

model::ZoomState& Engine::zoom_mut() {
    // A frame that runs a view command holds the snapshot it draws, so this
    // mostly copies the root; the copy shares every list and keeps the
    // revision, which is what the windows' kept figures are keyed on.
    if (!model::detail::sole_owner(session_)) session_ = copy_of_current();
    return edit_mut(*session_).zoom;
}

std::expected<json::Value, EngineError> Engine::execute(std::string_view id, const json::Value& params) {
    const cmd::CommandSpec* spec = cmd::find_command(id);
    if (spec == nullptr) return std::unexpected(EngineError::unknown_command(id));
    return run(*spec, params, nullptr);
}

std::expected<json::Value, EngineError> Engine::execute(std::string_view id, const json::Value& params,
                                                        const io::PreparedWork& prepared) {
    const cmd::CommandSpec* spec = cmd::find_command(id);
    if (spec == nullptr) return std::unexpected(EngineError::unknown_command(id));
    return run(*spec, params, &prepared);
}

std::expected<json::Value, EngineError> Engine::execute_spec(const cmd::CommandSpec& row, const json::Value& params) {
    return run(row, params, nullptr);
}

std::expected<json::Value, EngineError> Engine::run(const cmd::CommandSpec& row, const json::Value& params,
                                                    const io::PreparedWork* prepared) {
    const cmd::CommandSpec* spec = &row;
    // The handler alone sees the work, and only for this run: a command it
    // runs in turn sees none, and nothing is left once it returns or throws.
    struct Handing {
        const io::PreparedWork*& slot;
        const io::PreparedWork* before;
        Handing(const io::PreparedWork*& s, const io::PreparedWork* now) : slot(s), before(s) { slot = now; }
        ~Handing() { slot = before; }
        Handing(const Handing&) = delete;
        Handing& operator=(const Handing&) = delete;
    };
    const std::string_view id = spec->id;
    if (spec->enabled != nullptr) {
        if (auto reason = spec->enabled(*this); reason && !names_target(params))
            return std::unexpected(EngineError::not_available(id, *reason));
    }

    // A row without its handler yet answers Unsupported before anything is touched.
    if (spec->run == nullptr)
        return std::unexpected(EngineError::unsupported(fmt::format("`{}`", spec->id)));

    if (spec->view_only) {
        const model::ZoomState zoom_before = edit_of(*session_).zoom;
        std::expected<json::Value, EngineError> result;
        bool faulted = false;
        std::string fault;
        try {
            const Handing handing(prepared_, prepared);
            result = spec->run(*this, id, params);
        } catch (...) {
            faulted = true;
            fault = panic_message(std::current_exception());
            report_fault(fmt::format("in handler of `{}`: {}", id, fault));
        }
        if ((faulted || !result) && !(edit_of(*session_).zoom == zoom_before)) zoom_mut() = zoom_before;
        if (faulted) return std::unexpected(EngineError::internal(id, fault));
        return result;
    }

    merge_key_.reset();
    gesture_step_.reset();
    const Snapshot before = session_;
    const std::uint64_t revision_before = revision_;
    const bool changed_before = changed_;

    std::expected<json::Value, EngineError> result;
    try {
        const Handing handing(prepared_, prepared);
        result = spec->run(*this, id, params);
    } catch (...) {
        const std::string fault = panic_message(std::current_exception());
        report_fault(fmt::format("in handler of `{}`: {}", id, fault));
        session_ = std::const_pointer_cast<model::Session>(before);
        revision_ = revision_before + 1;
        changed_ = changed_before;
        return std::unexpected(EngineError::internal(id, fault));
    }

    if (!result) {
        if (session_ != before) {
            session_ = std::const_pointer_cast<model::Session>(before);
            revision_ += 1;
            changed_ = changed_before;
        }
        return result;
    }
    if (session_ != before && base::sole_owner(session_)) {
        // Readers of the new snapshot (the shell, the control connection) look
        // tracks up by id; a change of order or membership left the table behind.
        session_->tracks.refresh_index();
    }
    if (spec->undoable && session_ != before) push_undo(spec->label, before);
    if (spec->journal) {
        // The journal keeps at least the newest kJournalLimit entries and never
        // twice as many: every command would otherwise cost memory for the
        // rest of the run, and nothing reads older entries. Trimmed in halves, so each entry is moved at most once on average.
        if (journal_.size() + 1 >= 2 * kJournalLimit)
            journal_.erase(journal_.begin(), journal_.end() - static_cast<std::ptrdiff_t>(kJournalLimit - 1));
        journal_.emplace_back(std::string(id), params);
    }
    return result;
}

std::expected<json::Value, EngineError> Engine::execute_merged(std::string_view id, const json::Value& params,
                                                               std::string_view key) {
    // A run continues the gesture only when the gesture owns the newest undo
    // step; a first run that changed nothing owns none, so the next run records
    // its own step instead of folding into an older, unrelated one.
    const bool key_matches = merge_key_ && *merge_key_ == key;
    const std::optional<std::uint64_t> owned =
        key_matches && gesture_step_ && !undo_.empty() && undo_.back().serial == *gesture_step_
            ? gesture_step_
            : std::nullopt;
    const std::uint64_t serial_before = undo_.empty() ? 0 : undo_.back().serial;

    absorb_into_ = owned;
    auto result = execute(id, params);
    absorb_into_.reset();
    if (!result) return result;

    merge_key_ = std::string(key);
    if (owned) {
        gesture_step_ = owned;
    } else if (!undo_.empty() && undo_.back().serial != serial_before) {
        gesture_step_ = undo_.back().serial;
    } else {
        gesture_step_.reset();
    }
    return result;
}

void Engine::push_undo(std::string_view label, Snapshot before) {
    if (before == session_) return;
    // A merged run folds into the step its gesture already pushed: that step
    // keeps the snapshot from before the gesture, and nothing is evicted.
    if (absorb_into_ && !undo_.empty() && undo_.back().serial == *absorb_into_) {
        redo_.clear();
        return;
    }
    record_undo(std::string(label), std::move(before));
    redo_.clear();
    while (undo_.size() > kUndoLimit) undo_.erase(undo_.begin());
}

void Engine::record_undo(std::string label, Snapshot before) {
    undo_.push_back(HistoryEntry{std::move(label), std::move(before), next_serial_++});
}

bool Engine::undo() {
    if (undo_.empty()) return false;
    HistoryEntry entry = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(HistoryEntry{entry.label, session_, next_serial_++});
    session_ = std::const_pointer_cast<model::Session>(std::move(entry.session));
    revision_ += 1;
    changed_ = true;
    return true;
}

bool Engine::redo() {
    if (redo_.empty()) return false;
    HistoryEntry entry = std::move(redo_.back());
    redo_.pop_back();
    // The undo limit is not applied here.
    record_undo(entry.label, session_);
    session_ = std::const_pointer_cast<model::Session>(std::move(entry.session));
    revision_ += 1;
    changed_ = true;
    return true;
}

std::vector<std::string> Engine::undo_history() const {
    std::vector<std::string> out;
    out.reserve(undo_.size());
    for (const auto& entry : undo_) out.push_back(entry.label);
    return out;
}

void Engine::replace_session(model::Session session) {
    const std::int64_t start = edit_of(session).selection.start;
    transport.position = start < 0 ? 0 : start;
    transport.playing = false;
    transport.recording = false;
    transport_requests.clear();
    transport_requests.push_back(TransportRequest{TransportRequest::Kind::Reset, 0});
    session_ = std::make_shared<model::Session>(std::move(session));
    session_->tracks.refresh_index();
    saved_ = session_;
    undo_.clear();
    redo_.clear();
    gesture_step_.reset();
    revision_ += 1;
    generation_ += 1;
    changed_ = false;
}

void Engine::mark_saved() {
    saved_ = session_;
    changed_ = false;
}

bool Engine::is_dirty() {
    if (!changed_) return false;
    if (revision_ == dirty_revision_) return dirty_;
    // Only the root and the edit state are copied: the comparison below checks
    // the shared parts by pointer before it looks inside them.
    model::Session copy = *session_;
    const model::EditState& saved_edit = edit_of(*saved_);
    model::EditState& edit = edit_mut(copy);
    edit.selection = saved_edit.selection;
    edit.timeline_selection = saved_edit.timeline_selection;
    edit.selected_tracks = saved_edit.selected_tracks;
    edit.selected_clips = saved_edit.selected_clips;
    edit.playhead = saved_edit.playhead;
    edit.zoom = saved_edit.zoom;
    dirty_ = !(copy == *saved_);
    dirty_revision_ = revision_;
    return dirty_;
}

void Engine::message(std::string_view text) {
    log::info("quorvane_engine", "{}", text);
    if (messages_.size() >= kMessageLimit) messages_.erase(messages_.begin(), messages_.end() - (kMessageLimit - 1));
    messages_.emplace_back(text);
}

std::vector<model::TrackId> Engine::target_tracks() const {
    std::vector<model::TrackId> out;
    const auto& selected = edit_of(*session_).selected_tracks;
    if (selected.empty()) return out;
    for_each_track(*session_, [&](const model::Track& track) {
        for (auto id : selected)
            if (id == track.id) {
                out.push_back(track.id);
                break;
            }
    });
    return out;
}

}  // namespace quorvane::engine
