#pragma once
// User presets of an insert's processor: one small JSON file per preset in a
// folder per processor under the application's presets folder, and the menu
// that loads, resets and saves them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "model/ids.h"
#include "model/insert.h"

namespace quorvane::dsp {
struct PluginInfo;
}

namespace quorvane::imx {
class Ui;
}

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::plugin_windows {

// The "preset" an insert gets from "<factory default>".
inline constexpr std::string_view kFactoryDefault = "<factory default>";
// A preset file is a few hundred bytes per parameter; anything bigger is not one.
inline constexpr std::uint64_t kPresetFileCap = 8u << 20;

// The file's text: {"format","params","plugin"}, compact, keys sorted, each
// value in the shortest form of its 32-bit float (null when not finite).
std::string preset_file_text(std::string_view plugin, const model::ParamMap& params);

// The folder of one processor's presets.
std::filesystem::path preset_folder(const std::filesystem::path& presets_dir, std::string_view plugin);

// The names the menu lists: each entry's name up to its last full stop (a
// name whose only full stop is its first character stays whole), entries not
// valid UTF-8 skipped, sorted by their bytes. Nothing when the folder cannot
// be listed.
std::vector<std::string> list_presets(const std::filesystem::path& folder);

// The "params" member of the preset `name` in `folder` (null when the file
// holds no object or the object has no "params"); nothing when the file is
// not a readable regular file within the cap or is not JSON.
std::optional<json::Value> read_preset_params(const std::filesystem::path& folder, std::string_view name);

// Writes the preset `name` (sanitised for a file name) into `folder`, made
// when missing, replacing a file of that name whole or not at all; answers
// the sanitised name.
std::expected<std::string, std::string> save_preset(const std::filesystem::path& folder, std::string_view name,
                                                    const model::Insert& insert);

// The "Presets ▾" menu's body for the insert in (track, slot).
void preset_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, std::uint64_t slot,
                 const model::Insert& insert, const dsp::PluginInfo& info);

}  // namespace quorvane::gui::plugin_windows
