// The score commands. Nothing here changes the session; a refusal comes before
// anything is written.
#include "engine/cmd/file/score.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/io/save.h"
#include "engine/score.h"

namespace quorvane::engine::cmd::file {

namespace {

namespace fs = std::filesystem;

std::string os_error(int err) { return std::strerror(err); }

// A folder of our own under the temporary folder: made 0700 when missing, and
// used only when it is a real folder (no link) owned by us that nobody else
// may enter, so a file another user planted cannot stand in for ours.
std::expected<fs::path, EngineError> private_folder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    const fs::path folder = base / fmt::format("quorvane-{}", ::getuid());
    const auto fail = [&](int err) {
        return std::unexpected(EngineError::io(fmt::format("{}: {}", io::path_text(folder), os_error(err))));
    };
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return fail(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return fail(EPERM);
    return folder;
}

// Writes the file through a temporary file and a rename (the folder is the
// user's own, 0700): a failed write leaves no partial score.
std::expected<void, EngineError> write_private(const fs::path& path, std::string_view text) {
    return io::write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

CommandResult export_musicxml(Engine& engine, std::string_view id, const json::Value& params) {
    return write_score(engine, params, id, false);
}

CommandResult print_score(Engine& engine, std::string_view id, const json::Value& params) {
    return write_score(engine, params, id, true);
}

}  // namespace

CommandResult write_score(Engine& engine, const json::Value& params, std::string_view id, bool svg) {
    std::vector<model::TrackId> tracks;
    if (params.is_object() && (params.contains("tracks") || params.contains("track"))) {
        auto chosen = tracks_param(engine, id, params);
        if (!chosen) return std::unexpected(chosen.error());
        tracks = std::move(*chosen);
    }
    const model::Session& session = engine.session();
    const std::vector<score::Part> parts = score::layout(session, tracks);
    if (parts.empty()) return std::unexpected(bad(id, "no MIDI or instrument tracks to notate"));
    const score::ScoreSetup setup = score::ScoreSetup::from_session(session);
    const std::string text = svg ? score::svg(parts, setup) : score::musicxml(parts, setup);

    std::string path;
    if (params.is_object() && params.contains("path") && params["path"].is_string()) {
        path = params["path"].get<std::string>();
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (auto w = io::write_file(fs::path(path), bytes); !w) return std::unexpected(w.error());
    } else {
        auto folder = private_folder();
        if (!folder) return std::unexpected(folder.error());
        const fs::path target = *folder / fmt::format("{}.{}", io::sanitize_name(setup.title), svg ? "svg" : "musicxml");
        if (auto w = write_private(target, text); !w) return std::unexpected(w.error());
        path = io::path_text(target);
    }

    std::size_t measures = 0;
    for (const auto& p : parts) measures = std::max(measures, p.measures.size());
    json::Value out = json::Value::object();
    out["path"] = path;
    out["parts"] = parts.size();
    out["measures"] = measures;
    return out;
}

std::span<const Binding> score_handlers() {
    static constexpr Binding list[] = {
        {"file.export_notaveo", export_musicxml},
        {"file.send_to_notaveo", export_musicxml},
        {"file.print_score", print_score},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::file
