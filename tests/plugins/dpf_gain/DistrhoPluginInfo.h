// An independent gain plug-in for the VST3 and CLAP host tests, built at test
// time on the DPF framework (its own plug-in declarations, not ours).
#ifndef DISTRHO_PLUGIN_INFO_H_INCLUDED
#define DISTRHO_PLUGIN_INFO_H_INCLUDED

#define DISTRHO_PLUGIN_BRAND "Quorvane Tests"
#define DISTRHO_PLUGIN_NAME "DPF Gain"
#define DISTRHO_PLUGIN_URI "urn:quorvane:tests:dpf-gain"
#define DISTRHO_PLUGIN_HAS_UI 0
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Dynamics"
#define DISTRHO_PLUGIN_CLAP_ID "org.quorvane.tests.dpf-gain"
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "stereo"

#endif
