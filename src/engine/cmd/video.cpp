// Registry rows of the video module.
#include "engine/cmd/video.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::video {

using namespace rows;

std::vector<CommandSpec> specs() {
    return {
        row(none, "video.online", "Video Track Online", {"Options"},
            "{value?: bool} (toggles when omitted) — when offline the Video window and the Video track stop decoding "
            "pictures",
            always, J),
        row(none, "video.offset", "Set Video Start", {},
            "{track?: video track (default: the first), at: position} — moves the track's video clips so the picture "
            "starts at `at` (e.g. '01:00:00:00')",
            always, JU),
        row(none, "video.list", "Movies", {}, "{} — movies used by Video tracks (path, size, rate, codec, online file)",
            always, N),
    };
}

}  // namespace quorvane::engine::cmd::video
