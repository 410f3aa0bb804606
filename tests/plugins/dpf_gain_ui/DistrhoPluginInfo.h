// The DPF gain of ../dpf_gain with an editor: a window of one known colour
// above a bar showing the gain, whose idle calls are counted in a file and
// whose clicks set the gain, for the Xvfb tests of editor windows.
#ifndef DISTRHO_PLUGIN_INFO_H_INCLUDED
#define DISTRHO_PLUGIN_INFO_H_INCLUDED

#define DISTRHO_PLUGIN_BRAND "Quorvane Tests"
#define DISTRHO_PLUGIN_NAME "DPF Gain UI"
#define DISTRHO_PLUGIN_URI "urn:quorvane:tests:dpf-gain-ui"
#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_UI_USER_RESIZABLE 0
#define DISTRHO_UI_DEFAULT_WIDTH 180
#define DISTRHO_UI_DEFAULT_HEIGHT 110
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Dynamics"
#define DISTRHO_PLUGIN_CLAP_ID "org.quorvane.tests.dpf-gain-ui"
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "stereo"

#endif
