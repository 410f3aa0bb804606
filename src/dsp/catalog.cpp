/*
 * Holds the fixed description of each built-in plugin and creates plugins from their text ids. A
 * parameter table feeds a PluginInfo, the PluginInfo is listed in kCatalogue, and plugin_info
 * searches that list. instantiate then compares the address of the entry it found to choose the
 * class to build. All the tables are constants with static storage, so the spans, string views and
 * pointers handed out stay valid for the whole run. A new plugin therefore needs a table, an info,
 * a place in the list and a branch in instantiate.
 */
#include "dsp/catalog.h"

#include "dsp/plugins/channel_strip.h"
#include "dsp/plugins/drum_synth.h"
#include "dsp/plugins/dynamics.h"
#include "dsp/plugins/eq.h"
#include "dsp/plugins/harmonic.h"
#include "dsp/plugins/modulation.h"
#include "dsp/plugins/pitch_shifter.h"
#include "dsp/plugins/reverb.h"
#include "dsp/plugins/sampler.h"
#include "dsp/plugins/synth.h"
#include "dsp/plugins/utility.h"

namespace quorvane::dsp {

namespace {

using U = Unit;
// Every row marked Log has a minimum above 0, since a logarithmic scale cannot start at or cross
// 0. Ranges that include 0, such as gains in dB, hold time or glide, are Linear even where the
// unit is Hz or ms elsewhere marked Log.
constexpr Taper Lin = Taper::Linear;
constexpr Taper Log = Taper::Log;

// The numbers are minimum, maximum and default, in that order. choices is a view, so it must point
// at an array that lives as long as the table; rows that are not a choice leave it empty.
constexpr ParamInfo P(std::string_view id, std::string_view name, float min, float max, float def, Unit unit, Taper taper,
                      std::span<const std::string_view> choices = {}) {
    return ParamInfo{id, name, min, max, def, unit, taper, choices};
}

// A Choice parameter's value is a position in its list, so its maximum must be the list's length
// minus 1: seven types here give 0 to 6. Inserting or reordering names changes what an existing
// number means.
constexpr std::string_view kEq1Types[] = {"Peak", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Notch", "Band Pass"};
constexpr std::string_view kSlopes[] = {"6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct"};
constexpr std::string_view kWaves[] = {"Saw", "Square", "Sine", "Triangle"};
constexpr std::string_view kPlayModes[] = {"Gate", "One Shot"};
constexpr std::string_view kLoopModes[] = {"Off", "Forward", "Ping-Pong"};
constexpr std::string_view kStages[] = {"2", "4", "6", "8", "12"};
constexpr std::string_view kRectModes[] = {"Half Wave", "Full Wave"};
constexpr std::string_view kGenWaves[] = {"Sine", "Square", "Saw", "Triangle", "White Noise", "Pink Noise"};
constexpr std::string_view kDitherBits[] = {"16", "20", "24"};

}  // namespace

// The length in the array type has to follow the rows, as one row too many does not compile. Type
// 0 is "Peak", and both gains start at 0 dB.
constexpr std::array<ParamInfo, 5> EQ1_PARAMS = {
    P("type", "Type", 0, 6, 0, U::Choice, Lin, kEq1Types),
    P("freq", "Freq", 20, 20000, 1000, U::Hz, Log),
    P("gain", "Gain", -24, 24, 0, U::Db, Lin),
    P("q", "Q", 0.1f, 10, 1, U::None, Log),
    P("output_gain", "Output", -24, 24, 0, U::Db, Lin),
};

// Both cut filters start switched off and all gains start at 0 dB. Slope 1 is "12 dB/oct". The
// shelves allow a narrower Q range, 0.3 to 2, than the three mid bands, whose frequency ranges
// overlap on purpose of reach: 20 to 2000, 100 to 8000 and 500 to 20000 Hz.
constexpr std::array<ParamInfo, 23> EQ7_PARAMS = {
    P("input_gain", "Input", -24, 24, 0, U::Db, Lin),
    P("hpf_on", "HPF", 0, 1, 0, U::Toggle, Lin),
    P("hpf_freq", "HPF Freq", 10, 2000, 80, U::Hz, Log),
    P("hpf_slope", "HPF Slope", 0, 3, 1, U::Choice, Lin, kSlopes),
    P("low_shelf_freq", "LF Freq", 20, 1000, 100, U::Hz, Log),
    P("low_shelf_gain", "LF Gain", -24, 24, 0, U::Db, Lin),
    P("low_shelf_q", "LF Q", 0.3f, 2, 0.707f, U::None, Log),
    P("low_mid_freq", "LMF Freq", 20, 2000, 250, U::Hz, Log),
    P("low_mid_gain", "LMF Gain", -24, 24, 0, U::Db, Lin),
    P("low_mid_q", "LMF Q", 0.1f, 10, 1, U::None, Log),
    P("mid_freq", "MF Freq", 100, 8000, 1000, U::Hz, Log),
    P("mid_gain", "MF Gain", -24, 24, 0, U::Db, Lin),
    P("mid_q", "MF Q", 0.1f, 10, 1, U::None, Log),
    P("high_mid_freq", "HMF Freq", 500, 20000, 4000, U::Hz, Log),
    P("high_mid_gain", "HMF Gain", -24, 24, 0, U::Db, Lin),
    P("high_mid_q", "HMF Q", 0.1f, 10, 1, U::None, Log),
    P("high_shelf_freq", "HF Freq", 1000, 20000, 8000, U::Hz, Log),
    P("high_shelf_gain", "HF Gain", -24, 24, 0, U::Db, Lin),
    P("high_shelf_q", "HF Q", 0.3f, 2, 0.707f, U::None, Log),
    P("lpf_on", "LPF", 0, 1, 0, U::Toggle, Lin),
    P("lpf_freq", "LPF Freq", 1000, 20000, 18000, U::Hz, Log),
    P("lpf_slope", "LPF Slope", 0, 3, 1, U::Choice, Lin, kSlopes),
    P("output_gain", "Output", -24, 24, 0, U::Db, Lin),
};

// Makeup can only raise the level, from 0 to 40 dB. Lookahead is Linear, unlike attack and
// release, because its range starts at 0, which is also its default.
constexpr std::array<ParamInfo, 11> COMP_PARAMS = {
    P("threshold", "Threshold", -60, 0, -20, U::Db, Lin),
    P("ratio", "Ratio", 1, 100, 4, U::Ratio, Log),
    P("attack", "Attack", 0.01f, 300, 10, U::Ms, Log),
    P("release", "Release", 5, 3000, 100, U::Ms, Log),
    P("knee", "Knee", 0, 24, 6, U::Db, Lin),
    P("makeup", "Makeup", 0, 40, 0, U::Db, Lin),
    P("sc_hpf_on", "SC HPF", 0, 1, 0, U::Toggle, Lin),
    P("sc_hpf_freq", "SC HPF Freq", 20, 500, 100, U::Hz, Log),
    P("limiter", "Limit", 0, 1, 0, U::Toggle, Lin),
    P("lookahead", "Lookahead", 0, 10, 0, U::Ms, Lin),
    P("mix", "Mix", 0, 100, 100, U::Percent, Lin),
};

// Ratio and range both default to their maximum, so a fresh instance starts at the strongest
// setting of each. The threshold reaches down to -80 dB, 20 dB lower than the compressor's.
constexpr std::array<ParamInfo, 6> GATE_PARAMS = {
    P("threshold", "Threshold", -80, 0, -40, U::Db, Lin),
    P("ratio", "Ratio", 1, 100, 100, U::Ratio, Log),
    P("range", "Range", 0, 80, 80, U::Db, Lin),
    P("attack", "Attack", 0.01f, 100, 0.5f, U::Ms, Log),
    P("hold", "Hold", 0, 2000, 50, U::Ms, Lin),
    P("release", "Release", 1, 4000, 100, U::Ms, Log),
};

// Range is a positive amount in dB, while threshold is a level and so is never above 0.
constexpr std::array<ParamInfo, 4> DEESS_PARAMS = {
    P("freq", "Freq", 2000, 16000, 6000, U::Hz, Log),
    P("range", "Range", 0, 40, 10, U::Db, Lin),
    P("threshold", "Threshold", -60, 0, -30, U::Db, Lin),
    P("listen", "Listen", 0, 1, 0, U::Toggle, Lin),
};

// Threshold starts at 0 dB, its highest value, and the ceiling starts slightly below full scale at
// -0.3 dB.
constexpr std::array<ParamInfo, 3> MAX_PARAMS = {
    P("threshold", "Threshold", -30, 0, 0, U::Db, Lin),
    P("ceiling", "Ceiling", -30, 0, -0.3f, U::Db, Lin),
    P("release", "Release", 1, 1000, 50, U::Ms, Log),
};

// Of the four switches, eq_on alone starts on; the gate, compressor and high-pass start off. The
// sections offer fewer controls than the separate plugins, for example no gate hold or compressor
// knee, and some defaults differ: the gate threshold is -50 dB here and -40 dB in GATE_PARAMS.
constexpr std::array<ParamInfo, 22> STRIP_PARAMS = {
    P("input_gain", "Input", -24, 24, 0, U::Db, Lin),
    P("gate_on", "Gate", 0, 1, 0, U::Toggle, Lin),
    P("gate_threshold", "Gate Thresh", -80, 0, -50, U::Db, Lin),
    P("gate_range", "Gate Range", 0, 80, 40, U::Db, Lin),
    P("gate_release", "Gate Release", 1, 4000, 150, U::Ms, Log),
    P("comp_on", "Comp", 0, 1, 0, U::Toggle, Lin),
    P("comp_threshold", "Comp Thresh", -60, 0, -18, U::Db, Lin),
    P("comp_ratio", "Comp Ratio", 1, 100, 3, U::Ratio, Log),
    P("comp_attack", "Comp Attack", 0.01f, 300, 10, U::Ms, Log),
    P("comp_release", "Comp Release", 5, 3000, 120, U::Ms, Log),
    P("comp_makeup", "Comp Makeup", 0, 40, 0, U::Db, Lin),
    P("eq_on", "EQ", 0, 1, 1, U::Toggle, Lin),
    P("hpf_on", "HPF", 0, 1, 0, U::Toggle, Lin),
    P("hpf_freq", "HPF Freq", 10, 2000, 80, U::Hz, Log),
    P("low_gain", "Low Gain", -24, 24, 0, U::Db, Lin),
    P("low_freq", "Low Freq", 20, 1000, 100, U::Hz, Log),
    P("mid_gain", "Mid Gain", -24, 24, 0, U::Db, Lin),
    P("mid_freq", "Mid Freq", 100, 8000, 1000, U::Hz, Log),
    P("mid_q", "Mid Q", 0.1f, 10, 1, U::None, Log),
    P("high_gain", "High Gain", -24, 24, 0, U::Db, Lin),
    P("high_freq", "High Freq", 1000, 20000, 8000, U::Hz, Log),
    P("output_gain", "Output", -24, 24, 0, U::Db, Lin),
};

// Ids, order and ranges match PLATE_PARAMS row by row, and both tables describe the same Reverb
// class, so a change to the rows of one belongs in the other as well.
constexpr std::array<ParamInfo, 8> ROOM_PARAMS = {
    P("mix", "Mix", 0, 100, 25, U::Percent, Lin),
    P("pre_delay", "Pre-Delay", 0, 250, 10, U::Ms, Lin),
    P("decay", "Decay", 0.1f, 20, 1.2f, U::Seconds, Log),
    P("size", "Size", 0, 100, 50, U::Percent, Lin),
    P("damping", "HF Damping", 1000, 20000, 6000, U::Hz, Log),
    P("diffusion", "Diffusion", 0, 100, 70, U::Percent, Lin),
    P("width", "Width", 0, 100, 100, U::Percent, Lin),
    P("low_cut", "Low Cut", 20, 1000, 20, U::Hz, Log),
};

// Differs from the room in defaults alone: more mix, pre-delay and diffusion, a decay of 2.5 s in
// place of 1.2 s, and damping at 10000 Hz in place of 6000 Hz.
constexpr std::array<ParamInfo, 8> PLATE_PARAMS = {
    P("mix", "Mix", 0, 100, 30, U::Percent, Lin),
    P("pre_delay", "Pre-Delay", 0, 250, 20, U::Ms, Lin),
    P("decay", "Decay", 0.1f, 20, 2.5f, U::Seconds, Log),
    P("size", "Size", 0, 100, 50, U::Percent, Lin),
    P("damping", "HF Damping", 1000, 20000, 10000, U::Hz, Log),
    P("diffusion", "Diffusion", 0, 100, 85, U::Percent, Lin),
    P("width", "Width", 0, 100, 100, U::Percent, Lin),
    P("low_cut", "Low Cut", 20, 1000, 20, U::Hz, Log),
};

// Feedback is signed and stops at 99 percent either way, short of the full gain at which repeats
// would no longer fade. Modulation depth starts at 0.
constexpr std::array<ParamInfo, 6> DELAY_PARAMS = {
    P("time", "Time", 1, 2000, 250, U::Ms, Log),
    P("feedback", "Feedback", -99, 99, 30, U::Percent, Lin),
    P("mix", "Mix", 0, 100, 30, U::Percent, Lin),
    P("mod_rate", "Mod Rate", 0.01f, 10, 0.5f, U::Hz, Log),
    P("mod_depth", "Mod Depth", 0, 100, 0, U::Percent, Lin),
    P("lpf", "LPF", 500, 20000, 12000, U::Hz, Log),
};

// The first five ids and their order match FLANGER_PARAMS, and both plugins are built from ModFx.
// Spread exists here only, as the last row, so the shared rows keep the same positions.
constexpr std::array<ParamInfo, 6> CHORUS_PARAMS = {
    P("rate", "Rate", 0.05f, 5, 0.8f, U::Hz, Log),
    P("depth", "Depth", 0, 100, 50, U::Percent, Lin),
    P("delay", "Delay", 5, 30, 12, U::Ms, Lin),
    P("feedback", "Feedback", 0, 90, 0, U::Percent, Lin),
    P("mix", "Mix", 0, 100, 50, U::Percent, Lin),
    P("spread", "Spread", 0, 100, 100, U::Percent, Lin),
};

// Delay runs from 0.1 to 10 ms against 5 to 30 ms for the chorus, and feedback may be negative,
// down to -95 percent.
constexpr std::array<ParamInfo, 5> FLANGER_PARAMS = {
    P("rate", "Rate", 0.02f, 5, 0.25f, U::Hz, Log),
    P("depth", "Depth", 0, 100, 70, U::Percent, Lin),
    P("delay", "Delay", 0.1f, 10, 2, U::Ms, Lin),
    P("feedback", "Feedback", -95, 95, 50, U::Percent, Lin),
    P("mix", "Mix", 0, 100, 50, U::Percent, Lin),
};

// The value of stages is a position and not a count: the default 2 selects "6", and the maximum 4
// selects "12".
constexpr std::array<ParamInfo, 6> PHASER_PARAMS = {
    P("rate", "Rate", 0.02f, 5, 0.5f, U::Hz, Log),
    P("depth", "Depth", 0, 100, 70, U::Percent, Lin),
    P("stages", "Stages", 0, 4, 2, U::Choice, Lin, kStages),
    P("feedback", "Feedback", -95, 95, 40, U::Percent, Lin),
    P("center", "Center", 100, 4000, 800, U::Hz, Log),
    P("mix", "Mix", 0, 100, 50, U::Percent, Lin),
};

// The id "bias" is shown as "Asymmetry"; lookups and labels use separate strings, so a label can
// change without touching the id. Tone starts at its upper end, 20000 Hz.
constexpr std::array<ParamInfo, 5> SAT_PARAMS = {
    P("drive", "Drive", 0, 36, 6, U::Db, Lin),
    P("bias", "Asymmetry", 0, 100, 0, U::Percent, Lin),
    P("tone", "Tone", 1000, 20000, 20000, U::Hz, Log),
    P("mix", "Mix", 0, 100, 100, U::Percent, Lin),
    P("output", "Output", -24, 12, 0, U::Db, Lin),
};

// Here bits is the number of bits itself, from 1 to 24, while the parameter of the same id in
// DITHER_PARAMS is a position in a list.
constexpr std::array<ParamInfo, 4> LOFI_PARAMS = {
    P("bits", "Bit Depth", 1, 24, 8, U::None, Lin),
    P("sample_rate", "Sample Rate", 500, 48000, 11025, U::Hz, Log),
    P("noise", "Noise", 0, 100, 0, U::Percent, Lin),
    P("mix", "Mix", 0, 100, 100, U::Percent, Lin),
};

// Mode 1, the default, is "Full Wave".
constexpr std::array<ParamInfo, 3> RECT_PARAMS = {
    P("mode", "Mode", 0, 1, 1, U::Choice, Lin, kRectModes),
    P("mix", "Mix", 0, 100, 100, U::Percent, Lin),
    P("output", "Output", -24, 12, 0, U::Db, Lin),
};

// A cent is a hundredth of a semitone, so the fine control spans one semitone each way.
constexpr std::array<ParamInfo, 3> PITCH_PARAMS = {
    P("semitones", "Semitones", -24, 24, 0, U::Semitones, Lin),
    P("cents", "Fine", -100, 100, 0, U::Cents, Lin),
    P("mix", "Mix", 0, 100, 100, U::Percent, Lin),
};

// The same kind of shift in two units, both starting at 0. How long a number of samples lasts
// depends on the rate: 10000 samples are about 208 ms at 48000 Hz.
constexpr std::array<ParamInfo, 2> SHIFT_PARAMS = {
    P("delay_ms", "Delay", 0, 1000, 0, U::Ms, Lin),
    P("delay_samples", "Samples", 0, 10000, 0, U::None, Lin),
};

constexpr std::array<ParamInfo, 1> GAIN_PARAMS = {
    P("gain", "Gain", -96, 24, 0, U::Db, Lin),
};

// Shares its first row's id with GAIN_PARAMS, and both plugins use the class Gain. The upper limit
// is 12 dB here and 24 dB there, and the invert switch is added after the shared row.
constexpr std::array<ParamInfo, 2> TRIM_PARAMS = {
    P("gain", "Trim", -96, 12, 0, U::Db, Lin),
    P("invert", "Phase Invert", 0, 1, 0, U::Toggle, Lin),
};

constexpr std::array<ParamInfo, 1> DC_PARAMS = {
    P("cutoff", "Cutoff", 1, 40, 5, U::Hz, Log),
};

// The defaults give a sine at 1000 Hz and -20 dB. Level stops at 0 dB, so this table allows no
// boost.
constexpr std::array<ParamInfo, 3> GEN_PARAMS = {
    P("waveform", "Waveform", 0, 5, 0, U::Choice, Lin, kGenWaves),
    P("freq", "Frequency", 20, 20000, 1000, U::Hz, Log),
    P("level", "Level", -96, 0, -20, U::Db, Lin),
};

// Values 0, 1 and 2 stand for "16", "20" and "24", so the default 0 means 16 bits.
constexpr std::array<ParamInfo, 2> DITHER_PARAMS = {
    P("bits", "Bit Depth", 0, 2, 0, U::Choice, Lin, kDitherBits),
    P("noise_shaping", "Noise Shaping", 0, 1, 0, U::Toggle, Lin),
};

// Both oscillators start as "Saw" with the second 7 cents higher. Sustain is a level in percent,
// while attack, decay and release are times; their minimums of 0.5 or 1 ms keep them usable with a
// Log taper. Glide has to reach 0 and is therefore Linear.
constexpr std::array<ParamInfo, 19> SYNTH_PARAMS = {
    P("osc1_wave", "Osc 1", 0, 3, 0, U::Choice, Lin, kWaves),
    P("osc2_wave", "Osc 2", 0, 3, 0, U::Choice, Lin, kWaves),
    P("osc2_semitones", "Osc 2 Pitch", -24, 24, 0, U::Semitones, Lin),
    P("osc2_detune", "Osc 2 Detune", -100, 100, 7, U::Cents, Lin),
    P("osc_mix", "Osc Mix", 0, 100, 50, U::Percent, Lin),
    P("cutoff", "Cutoff", 20, 20000, 2000, U::Hz, Log),
    P("resonance", "Resonance", 0, 100, 20, U::Percent, Lin),
    P("filter_env_amount", "Filter Env", -100, 100, 30, U::Percent, Lin),
    P("amp_attack", "Amp Attack", 0.5f, 5000, 5, U::Ms, Log),
    P("amp_decay", "Amp Decay", 1, 5000, 200, U::Ms, Log),
    P("amp_sustain", "Amp Sustain", 0, 100, 70, U::Percent, Lin),
    P("amp_release", "Amp Release", 1, 10000, 300, U::Ms, Log),
    P("filter_attack", "Filter Attack", 0.5f, 5000, 5, U::Ms, Log),
    P("filter_decay", "Filter Decay", 1, 5000, 300, U::Ms, Log),
    P("filter_sustain", "Filter Sustain", 0, 100, 30, U::Percent, Lin),
    P("filter_release", "Filter Release", 1, 10000, 300, U::Ms, Log),
    P("glide", "Glide", 0, 1000, 0, U::Ms, Lin),
    P("velocity", "Velocity Sens", 0, 100, 70, U::Percent, Lin),
    P("level", "Level", -48, 6, -6, U::Db, Lin),
};

// Tuning is limited to an octave either way. The open hat can ring for 3000 ms and the closed one
// for at most 500 ms.
constexpr std::array<ParamInfo, 11> DRUM_PARAMS = {
    P("level", "Level", -48, 6, -6, U::Db, Lin),
    P("kick_tune", "Kick Tune", -12, 12, 0, U::Semitones, Lin),
    P("kick_decay", "Kick Decay", 50, 2000, 450, U::Ms, Log),
    P("snare_tune", "Snare Tune", -12, 12, 0, U::Semitones, Lin),
    P("snare_snappy", "Snare Snappy", 0, 100, 60, U::Percent, Lin),
    P("snare_decay", "Snare Decay", 50, 1000, 220, U::Ms, Log),
    P("hat_decay", "Closed Hat Decay", 20, 500, 80, U::Ms, Log),
    P("open_hat_decay", "Open Hat Decay", 100, 3000, 600, U::Ms, Log),
    P("tom_tune", "Tom Tune", -12, 12, 0, U::Semitones, Lin),
    P("tom_decay", "Tom Decay", 50, 2000, 500, U::Ms, Log),
    P("cymbal_decay", "Cymbal Decay", 200, 6000, 2000, U::Ms, Log),
};

// Key and velocity limits start fully open. Velocity begins at 1 because a MIDI note-on with
// velocity 0 means note-off. Rows are bounded one by one, so nothing in this table keeps a low key
// below its high key or a loop start before its loop end.
constexpr std::array<ParamInfo, 19> SAMPLER_PARAMS = {
    P("root_note", "Root Note", 0, 127, 60, U::None, Lin),
    P("transpose", "Transpose", -48, 48, 0, U::Semitones, Lin),
    P("fine_tune", "Fine Tune", -100, 100, 0, U::Cents, Lin),
    P("key_track", "Key Tracking", 0, 1, 1, U::Toggle, Lin),
    P("key_low", "Lowest Key", 0, 127, 0, U::None, Lin),
    P("key_high", "Highest Key", 0, 127, 127, U::None, Lin),
    P("vel_low", "Lowest Velocity", 1, 127, 1, U::None, Lin),
    P("vel_high", "Highest Velocity", 1, 127, 127, U::None, Lin),
    P("velocity", "Velocity Sens", 0, 100, 70, U::Percent, Lin),
    P("attack", "Attack", 0.1f, 5000, 1, U::Ms, Log),
    P("decay", "Decay", 1, 10000, 300, U::Ms, Log),
    P("sustain", "Sustain", 0, 100, 100, U::Percent, Lin),
    P("release", "Release", 1, 10000, 150, U::Ms, Log),
    P("play_mode", "Play Mode", 0, 1, 0, U::Choice, Lin, kPlayModes),
    P("start", "Sample Start", 0, 100, 0, U::Percent, Lin),
    P("loop_mode", "Loop", 0, 2, 0, U::Choice, Lin, kLoopModes),
    P("loop_start", "Loop Start", 0, 100, 0, U::Percent, Lin),
    P("loop_end", "Loop End", 0, 100, 100, U::Percent, Lin),
    P("level", "Level", -48, 12, 0, U::Db, Lin),
};

using C = Category;

// The strings are the id used for lookup, the full name and a short label of at most eight
// characters. params is a view of the table above, not a copy. Ids must stay unique, as
// plugin_info stops at the first match.
constexpr PluginInfo EQ1_INFO{"eq_1band", "EQ 1-Band", "EQ1", EQ1_PARAMS, C::Eq, false};
constexpr PluginInfo EQ7_INFO{"eq_7band", "EQ 7-Band", "EQ7", EQ7_PARAMS, C::Eq, false};
constexpr PluginInfo COMP_INFO{"compressor", "Compressor/Limiter", "Comp", COMP_PARAMS, C::Dynamics, false};
constexpr PluginInfo GATE_INFO{"expander_gate", "Expander/Gate", "Gate", GATE_PARAMS, C::Dynamics, false};
constexpr PluginInfo DEESS_INFO{"de_esser", "De-Esser", "DeEss", DEESS_PARAMS, C::Dynamics, false};
constexpr PluginInfo MAX_INFO{"maximizer", "Maximizer", "Max", MAX_PARAMS, C::Dynamics, false};
constexpr PluginInfo STRIP_INFO{"channel_strip", "Channel Strip", "Strip", STRIP_PARAMS, C::Dynamics, false};
constexpr PluginInfo ROOM_INFO{"room_reverb", "Room Reverb", "Room", ROOM_PARAMS, C::Reverb, false};
constexpr PluginInfo PLATE_INFO{"plate_reverb", "Plate Reverb", "Plate", PLATE_PARAMS, C::Reverb, false};
constexpr PluginInfo DELAY_INFO{"mod_delay", "Mod Delay", "ModDly", DELAY_PARAMS, C::Delay, false};
constexpr PluginInfo CHORUS_INFO{"chorus", "Chorus", "Chorus", CHORUS_PARAMS, C::Modulation, false};
constexpr PluginInfo FLANGER_INFO{"flanger", "Flanger", "Flanger", FLANGER_PARAMS, C::Modulation, false};
constexpr PluginInfo PHASER_INFO{"phaser", "Phaser", "Phaser", PHASER_PARAMS, C::Modulation, false};
constexpr PluginInfo SAT_INFO{"saturator", "Saturator", "Satur", SAT_PARAMS, C::Harmonic, false};
constexpr PluginInfo LOFI_INFO{"lofi", "Lo-Fi", "LoFi", LOFI_PARAMS, C::Harmonic, false};
constexpr PluginInfo RECT_INFO{"rectifier", "Rectifier", "Rectify", RECT_PARAMS, C::Harmonic, false};
constexpr PluginInfo PITCH_INFO{"pitch_shifter", "Pitch Shifter", "Pitch", PITCH_PARAMS, C::PitchShift, false};
constexpr PluginInfo SHIFT_INFO{"time_shift", "Time Shift", "TShift", SHIFT_PARAMS, C::Other, false};
constexpr PluginInfo GAIN_INFO{"gain", "Gain", "Gain", GAIN_PARAMS, C::Other, false};
constexpr PluginInfo TRIM_INFO{"trim", "Trim", "Trim", TRIM_PARAMS, C::Other, false};
// Has no parameters, so its span is empty and code that walks params must accept a length of 0.
constexpr PluginInfo INVERT_INFO{"invert", "Invert", "Invert", {}, C::Other, false};
constexpr PluginInfo DC_INFO{"dc_offset_removal", "DC Offset Removal", "DC Rmv", DC_PARAMS, C::Other, false};
constexpr PluginInfo GEN_INFO{"signal_generator", "Signal Generator", "SigGen", GEN_PARAMS, C::Other, false};
constexpr PluginInfo DITHER_INFO{"dither", "Dither", "Dither", DITHER_PARAMS, C::Dither, false};
// The closing flag is true for exactly the three entries in the Instrument category.
constexpr PluginInfo SYNTH_INFO{"subtractive_synth", "Subtractive Synth", "SubSynth", SYNTH_PARAMS, C::Instrument, true};
constexpr PluginInfo DRUM_INFO{"drum_synth", "Drum Synth", "Drums", DRUM_PARAMS, C::Instrument, true};
constexpr PluginInfo SAMPLER_INFO{"sampler", "Sampler", "Sampler", SAMPLER_PARAMS, C::Instrument, true};

namespace {

// The length must equal the number of entries. One too many does not compile, and one too few
// would leave a null pointer at the end, which plugin_info would then dereference. An info left
// out of this list cannot be found or built by id.
constexpr std::array<const PluginInfo*, 27> kCatalogue = {
    &EQ1_INFO,   &EQ7_INFO,     &COMP_INFO,   &GATE_INFO,  &DEESS_INFO, &MAX_INFO,    &STRIP_INFO,
    &ROOM_INFO,  &PLATE_INFO,   &DELAY_INFO,  &CHORUS_INFO, &FLANGER_INFO, &PHASER_INFO, &SAT_INFO,
    &LOFI_INFO,  &RECT_INFO,    &PITCH_INFO,  &SHIFT_INFO, &GAIN_INFO,  &TRIM_INFO,   &INVERT_INFO,
    &DC_INFO,    &GEN_INFO,     &DITHER_INFO, &SYNTH_INFO, &DRUM_INFO,  &SAMPLER_INFO,
};

}  // namespace

// The span refers to the constant array itself, so callers may keep it, and its order is the order
// written above.
std::span<const PluginInfo* const> catalogue() noexcept { return kCatalogue; }

// Compares ids exactly, including case, in list order. The result points to a constant owned by
// this unit and must not be freed; an unknown or empty id gives nullptr.
const PluginInfo* plugin_info(std::string_view id) noexcept {
    for (const PluginInfo* info : kCatalogue)
        if (info->id == id) return info;
    return nullptr;
}

// The id text is compared once, in plugin_info; the branches then compare addresses, which works
// because the list holds pointers to these very objects. The caller owns the new plugin, and gets
// an empty pointer for an unknown id.
std::unique_ptr<Plugin> instantiate(std::string_view id) {
    const PluginInfo* info = plugin_info(id);
    if (info == nullptr) return nullptr;
    // The two equalisers are built by factory functions and passed on to make_unique, while the
    // other classes are constructed directly.
    if (info == &EQ1_INFO) return std::make_unique<plugins::Eq1>(plugins::make_eq1());
    if (info == &EQ7_INFO) return std::make_unique<plugins::Eq7>(plugins::make_eq7());
    if (info == &COMP_INFO) return std::make_unique<plugins::Compressor>();
    if (info == &GATE_INFO) return std::make_unique<plugins::ExpanderGate>();
    if (info == &DEESS_INFO) return std::make_unique<plugins::DeEsser>();
    if (info == &MAX_INFO) return std::make_unique<plugins::Maximizer>();
    if (info == &STRIP_INFO) return std::make_unique<plugins::ChannelStrip>();
    if (info == &PITCH_INFO) return std::make_unique<plugins::PitchShifter>();
    // Room and plate share one class, so the info and the voicing passed in are what tell them
    // apart; the two arguments must belong to the same plugin.
    if (info == &ROOM_INFO) return std::make_unique<plugins::reverb::Reverb>(ROOM_INFO, plugins::reverb::ROOM_VOICING);
    if (info == &PLATE_INFO) return std::make_unique<plugins::reverb::Reverb>(PLATE_INFO, plugins::reverb::PLATE_VOICING);
    if (info == &DELAY_INFO) return std::make_unique<plugins::modulation::ModDelay>();
    // One class serves both effects: false builds the chorus and true the flanger.
    if (info == &CHORUS_INFO) return std::make_unique<plugins::modulation::ModFx>(false);
    if (info == &FLANGER_INFO) return std::make_unique<plugins::modulation::ModFx>(true);
    if (info == &PHASER_INFO) return std::make_unique<plugins::modulation::Phaser>();
    if (info == &SAT_INFO) return std::make_unique<plugins::harmonic::Saturator>();
    if (info == &LOFI_INFO) return std::make_unique<plugins::harmonic::LoFi>();
    if (info == &RECT_INFO) return std::make_unique<plugins::harmonic::Rectifier>();
    if (info == &SHIFT_INFO) return std::make_unique<plugins::utility::TimeShift>();
    // Again one class with a flag, where false stands for gain and true for trim, the variant with
    // the invert switch.
    if (info == &GAIN_INFO) return std::make_unique<plugins::utility::Gain>(false);
    if (info == &TRIM_INFO) return std::make_unique<plugins::utility::Gain>(true);
    if (info == &INVERT_INFO) return std::make_unique<plugins::utility::Invert>();
    if (info == &DC_INFO) return std::make_unique<plugins::utility::DcRemoval>();
    if (info == &GEN_INFO) return std::make_unique<plugins::utility::SignalGenerator>();
    if (info == &DITHER_INFO) return std::make_unique<plugins::utility::Dither>();
    if (info == &SYNTH_INFO) return std::make_unique<plugins::synth::SubtractiveSynth>();
    if (info == &DRUM_INFO) return std::make_unique<plugins::drums::DrumSynth>();
    if (info == &SAMPLER_INFO) return std::make_unique<plugins::sampler::Sampler>();
    // Reached when an entry is in the list but has no branch above, so such a plugin can be looked
    // up yet not created.
    return nullptr;
}

// The names must stand in the order of the enum's values, since the value is used as the position.
// Ten names cover 0 to 9, and a value of 10 gives an empty view instead of reading past the array.
std::string_view to_string(Category category) noexcept {
    static constexpr std::string_view names[] = {"Eq",         "Dynamics", "PitchShift", "Reverb",     "Delay",
                                                 "Modulation", "Harmonic", "Dither",     "Instrument", "Other"};
    const auto i = static_cast<std::size_t>(category);
    return i < std::size(names) ? names[i] : std::string_view{};
}

// Works like the Category version, with eleven names for 0 to 10, so a new unit needs its name at
// the matching position or it reads as empty.
std::string_view to_string(Unit unit) noexcept {
    static constexpr std::string_view names[] = {"None",      "Db",    "Hz",      "Ms",     "Percent", "Ratio",
                                                 "Semitones", "Cents", "Seconds", "Toggle", "Choice"};
    const auto i = static_cast<std::size_t>(unit);
    return i < std::size(names) ? names[i] : std::string_view{};
}

// Unlike the two functions above, this one has no empty result: any value other than Log is
// reported as "Linear".
std::string_view to_string(Taper taper) noexcept { return taper == Taper::Log ? "Log" : "Linear"; }

}  // namespace quorvane::dsp
