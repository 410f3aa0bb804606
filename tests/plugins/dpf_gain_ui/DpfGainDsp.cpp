// The same processing as the gain without an editor.
#include "../dpf_gain/DpfGain.cpp"
