#pragma once
// The Appearance and Renderer windows, drawn over the main window each frame,
// with the per-frame work that goes with them: the automatic update of the
// active window configuration and handing the scale and motion settings to
// the toolkit.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imx/color.h"
#include "imx/geometry.h"
#include "json/value.h"
#include "model/channel_format.h"

namespace quorvane::imx {
class Context;
class Ui;
}  // namespace quorvane::imx

namespace quorvane::model {
struct Session;
}

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::appearance_renderer {

// The toolkit's animation time with motion not reduced.
inline constexpr float kAnimationTime = 0.083333336f;
// Least and greatest interface scale.
inline constexpr float kMinScale = 0.75f;
inline constexpr float kMaxScale = 1.5f;
// Seconds between two automatic configuration updates.
inline constexpr double kAutoUpdateEvery = 2.0;

// The two windows' open flags and the Appearance settings, none of them
// persisted (the scale reaches the "ui_scale" key through the frame logic),
// with what was last handed to the toolkit.
struct State {
    bool renderer_open = false;
    bool ui_customization_open = false;
    bool config_auto_update = false;
    float interface_scale = 1.0f;
    bool reduce_motion = false;
    double last_config_update = 0.0;
    float applied_scale = 1.0f;
    std::optional<bool> applied_reduce_motion;
};

// Once per frame, over the main window: the automatic update, the two windows
// while open, then the customization hand-over.
void show(QuorvaneApp& app, imx::Context& ctx);
// "window.renderer", "window.ui_customization", "window.config_auto_update"
// with {"value"?: bool}; nothing for any other id.
std::optional<std::expected<json::Value, std::string>> run(QuorvaneApp& app, std::string_view id,
                                                           const json::Value& params);
// Runs "window.config_update" at most every 2 s of input time while the switch
// is on and a configuration is saved.
void auto_update(QuorvaneApp& app, imx::Context& ctx);
// Hands the scale and motion settings to the toolkit when they changed and no
// pointer button is down.
void apply_customization(QuorvaneApp& app, imx::Context& ctx);

// The scale slider's text: "115 %".
std::string scale_text(float scale);
// A scale from the slider: limited to the range, on a 0.05 step.
float snapped_scale(float scale);

// One track routed as an object, at its surround panner's position.
struct ObjectTrack {
    std::string name;
    float x = 0.0f;
    float y = 1.0f;
    float z = 0.0f;
};

// What the Renderer window draws, prepared each frame while it is open.
struct RendererData {
    imx::Color32 text;
    imx::Color32 weak_text;
    model::ChannelFormat format;
    std::vector<float> levels;  // linear, one per output channel
    std::vector<ObjectTrack> objects;
};

// The non-master tracks flagged as objects, in session order.
std::vector<ObjectTrack> object_tracks(const model::Session& session);
// Everything the window needs; copies the player's meters once.
RendererData prepare_renderer(QuorvaneApp& app);

// The room view's geometry for a square.
struct Room {
    imx::Vec2 centre;
    float outer = 0.0f;  // radius of the outer ring
    float inner = 0.0f;
};
Room room(imx::Rect square);
// The side of the room square for the available width.
float room_side(float available_width);
// A speaker's disc: where, how large and in which colour at level `level`.
struct Disc {
    imx::Vec2 at;
    float radius = 0.0f;
    imx::Color32 fill;
};
Disc speaker_disc(const Room& r, model::Speaker speaker, float level);
Disc object_disc(const Room& r, const ObjectTrack& object);

// The window's body.
void renderer(imx::Ui& ui, const RendererData& data);

}  // namespace quorvane::gui::appearance_renderer
