#pragma once
// The fixed catalogue of the 27 built-in processors and the factory that makes them.
#include <array>
#include <memory>
#include <string_view>

#include "dsp/plugin.h"

namespace quorvane::dsp {

extern const std::array<ParamInfo, 5> EQ1_PARAMS;
extern const std::array<ParamInfo, 23> EQ7_PARAMS;
extern const std::array<ParamInfo, 11> COMP_PARAMS;
extern const std::array<ParamInfo, 6> GATE_PARAMS;
extern const std::array<ParamInfo, 4> DEESS_PARAMS;
extern const std::array<ParamInfo, 3> MAX_PARAMS;
extern const std::array<ParamInfo, 22> STRIP_PARAMS;
extern const std::array<ParamInfo, 8> ROOM_PARAMS;
extern const std::array<ParamInfo, 8> PLATE_PARAMS;
extern const std::array<ParamInfo, 6> DELAY_PARAMS;
extern const std::array<ParamInfo, 6> CHORUS_PARAMS;
extern const std::array<ParamInfo, 5> FLANGER_PARAMS;
extern const std::array<ParamInfo, 6> PHASER_PARAMS;
extern const std::array<ParamInfo, 5> SAT_PARAMS;
extern const std::array<ParamInfo, 4> LOFI_PARAMS;
extern const std::array<ParamInfo, 3> RECT_PARAMS;
extern const std::array<ParamInfo, 3> PITCH_PARAMS;
extern const std::array<ParamInfo, 2> SHIFT_PARAMS;
extern const std::array<ParamInfo, 1> GAIN_PARAMS;
extern const std::array<ParamInfo, 2> TRIM_PARAMS;
extern const std::array<ParamInfo, 1> DC_PARAMS;
extern const std::array<ParamInfo, 3> GEN_PARAMS;
extern const std::array<ParamInfo, 2> DITHER_PARAMS;
extern const std::array<ParamInfo, 19> SYNTH_PARAMS;
extern const std::array<ParamInfo, 11> DRUM_PARAMS;
extern const std::array<ParamInfo, 19> SAMPLER_PARAMS;

extern const PluginInfo EQ1_INFO;
extern const PluginInfo EQ7_INFO;
extern const PluginInfo COMP_INFO;
extern const PluginInfo GATE_INFO;
extern const PluginInfo DEESS_INFO;
extern const PluginInfo MAX_INFO;
extern const PluginInfo STRIP_INFO;
extern const PluginInfo ROOM_INFO;
extern const PluginInfo PLATE_INFO;
extern const PluginInfo DELAY_INFO;
extern const PluginInfo CHORUS_INFO;
extern const PluginInfo FLANGER_INFO;
extern const PluginInfo PHASER_INFO;
extern const PluginInfo SAT_INFO;
extern const PluginInfo LOFI_INFO;
extern const PluginInfo RECT_INFO;
extern const PluginInfo PITCH_INFO;
extern const PluginInfo SHIFT_INFO;
extern const PluginInfo GAIN_INFO;
extern const PluginInfo TRIM_INFO;
extern const PluginInfo INVERT_INFO;
extern const PluginInfo DC_INFO;
extern const PluginInfo GEN_INFO;
extern const PluginInfo DITHER_INFO;
extern const PluginInfo SYNTH_INFO;
extern const PluginInfo DRUM_INFO;
extern const PluginInfo SAMPLER_INFO;

// The 27 records in catalogue order.
std::span<const PluginInfo* const> catalogue() noexcept;

// The record whose id equals `id` byte for byte; nullptr for any other id
// (hosted ids included).
const PluginInfo* plugin_info(std::string_view id) noexcept;

// A new processor with default parameters, not yet prepared; nullptr for an id
// outside the catalogue or whose processor this build does not have.
std::unique_ptr<Plugin> instantiate(std::string_view id);

// Serialised variant names.
std::string_view to_string(Category category) noexcept;
std::string_view to_string(Unit unit) noexcept;
std::string_view to_string(Taper taper) noexcept;

}  // namespace quorvane::dsp
