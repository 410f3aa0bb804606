#pragma once
// The Engine: the one owner and only writer of the current session snapshot.
// Every change is a command looked up in the registry and run by `execute`,
// with whole-session undo and redo, merged gestures, a journal, messages and
// a queue of transport requests for the user interface shell.
//
// Snapshots share structure: taking the session for change copies the root
// only (its big parts sit behind copy-on-write handles), undo and redo swap
// pointers, and a snapshot that anyone else holds is never written.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/clipboard.h"
#include "engine/error.h"
#include "engine/services.h"
#include "engine/transport.h"
#include "json/value.h"
#include "model/ids.h"

namespace quorvane::model {
struct Session;
struct ZoomState;
}  // namespace quorvane::model

namespace quorvane::engine {

namespace cmd {
struct CommandSpec;
}
namespace io {
struct PreparedWork;
}  // namespace io

using Snapshot = std::shared_ptr<const model::Session>;

struct HistoryEntry {
    // The registry label of the command that made the step ("Cut").
    std::string label;
    // Undo entries: the snapshot from before the step; redo entries: the one the redo restores.
    Snapshot session;
    // Tells entries apart for gesture merging; never shown.
    std::uint64_t serial = 0;
};

class Engine {
public:
    static constexpr std::size_t kUndoLimit = 200;
    static constexpr std::size_t kMessageLimit = 100;

    // How taking the session for change copies a shared snapshot.
    enum class CopyMode : std::uint8_t {
        Share,  // the root only; nested parts are copied on their first write
        Deep,   // the whole session, every part (the reference for tests and benchmarks)
    };

    explicit Engine(model::Session session, CopyMode mode = CopyMode::Share);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Runs a registry command; the answer is its JSON value or an error.
    std::expected<json::Value, EngineError> execute(std::string_view id, const json::Value& params);
    // As execute, handing the command work done for it ahead (see
    // io::PrepareJob): the command takes it when it belongs to this run
    // (io::belongs), else does the work itself. The engine keeps none of it
    // once the run is over.
    std::expected<json::Value, EngineError> execute(std::string_view id, const json::Value& params,
                                                    const io::PreparedWork& prepared);
    // Runs one row as execute does after finding it: the availability check,
    // the handler, undo, journal and rollback. The shell and tests may run
    // rows of their own through it.
    std::expected<json::Value, EngineError> execute_spec(const cmd::CommandSpec& spec, const json::Value& params);
    // As execute, for the steps of a continuous gesture named by `key`: the
    // whole gesture undoes as one step.
    std::expected<json::Value, EngineError> execute_merged(std::string_view id, const json::Value& params,
                                                           std::string_view key);

    // The current snapshot, read only.
    const model::Session& session() const noexcept { return *session_; }
    // A reference to the current snapshot, for readers that keep it (the audio side).
    Snapshot snapshot() const noexcept { return session_; }
    // Takes the session for change: moves the revision, marks it changed and
    // copies the root when anyone else holds the snapshot.
    model::Session& session_mut();
    // A change made outside any command (no undo step, no journal entry): as
    // session_mut, and the running gesture ends, so a later merged run cannot
    // fold itself into an undo step recorded before this change.
    model::Session& session_direct();
    // The edit-window zoom for the view-only commands: copy-on-write like
    // session_mut, without moving the revision or marking the session changed.
    model::ZoomState& zoom_mut();

    // Records an undo step; nothing when `before` is the current snapshot.
    void push_undo(std::string_view label, Snapshot before);
    // Moves the newest undo step to the redo list; false when there is none.
    bool undo();
    // Moves the newest redo step back to the undo list; false when there is none.
    bool redo();
    const std::vector<HistoryEntry>& undo_entries() const noexcept { return undo_; }
    const std::vector<HistoryEntry>& redo_entries() const noexcept { return redo_; }
    // The labels of the undo entries, oldest first.
    std::vector<std::string> undo_history() const;

    // Installs a new session (new, open, close): clears undo and redo, queues one Reset.
    void replace_session(model::Session session);
    // Session saving: the current snapshot becomes the saved one and the session is unchanged.
    void mark_saved();
    // Whether the session has unsaved changes (selection, playhead and zoom do not count).
    bool is_dirty();

    // Logs at info level and keeps the text; the 100 newest are kept.
    void message(std::string_view text);
    const std::vector<std::string>& messages() const noexcept { return messages_; }

    // The tracks of the session, in session order, whose ids are selected.
    std::vector<model::TrackId> target_tracks() const;

    std::uint64_t revision() const noexcept { return revision_; }
    // Moves by one whenever replace_session installs a session (new, open,
    // close): tells work begun for one session from the next.
    std::uint64_t session_generation() const noexcept { return generation_; }
    bool changed() const noexcept { return changed_; }
    const Snapshot& saved() const noexcept { return saved_; }
    const std::optional<std::string>& merge_key() const noexcept { return merge_key_; }
    // Ends the running gesture: the next merged run records a step of its own.
    void clear_merge_key() noexcept {
        merge_key_.reset();
        gesture_step_.reset();
    }
    const std::vector<std::pair<std::string, json::Value>>& journal() const noexcept { return journal_; }
    CopyMode copy_mode() const noexcept { return mode_; }

    // Read and replaced by handlers; never rolled back.
    Clipboard clipboard;
    // Queued by the transport commands; the shell takes the whole queue once per frame.
    std::vector<TransportRequest> transport_requests;
    // Written by the shell; read by the transport commands and the inspection.
    TransportStatus transport;
    // The session file's path; set or cleared by the session commands.
    std::optional<std::string> path;
    // The layers above the engine that commands use; wired by the program at
    // start-up, each absent until then.
    Services services;
    // The work handed to the command now running (see execute with prepared
    // work); null outside such a run and in the commands it runs in turn.
    const io::PreparedWork* prepared_work() const noexcept { return prepared_; }

private:
    std::shared_ptr<model::Session> copy_of_current() const;
    std::expected<json::Value, EngineError> run(const cmd::CommandSpec& spec, const json::Value& params,
                                                const io::PreparedWork* prepared);
    void record_undo(std::string label, Snapshot before);

    std::shared_ptr<model::Session> session_;
    std::vector<HistoryEntry> undo_;
    std::vector<HistoryEntry> redo_;
    std::vector<std::pair<std::string, json::Value>> journal_;
    Snapshot saved_;
    std::optional<std::string> merge_key_;
    std::vector<std::string> messages_;
    std::uint64_t revision_ = 1;
    std::uint64_t generation_ = 0;
    bool changed_ = false;
    std::uint64_t dirty_revision_ = 0;
    bool dirty_ = false;
    CopyMode mode_;
    std::uint64_t next_serial_ = 1;
    // The undo entry that the running gesture pushed, and the one a merged run
    // in progress may fold its own step into.
    std::optional<std::uint64_t> gesture_step_;
    std::optional<std::uint64_t> absorb_into_;
    // Set only while a handler runs; see prepared_work.
    const io::PreparedWork* prepared_ = nullptr;
};

}  // namespace quorvane::engine
