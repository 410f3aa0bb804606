#pragma once
// Descriptions of hosted plug-ins (VST3, CLAP, Audio Unit). A description is
// handed out as a plain pointer and read for the rest of the run, so each is
// made once with the texts its views point into and never freed.
#include <string>
#include <vector>

#include "dsp/plugin.h"

namespace quorvane::dsp {

// One parameter's description with the texts it owns.
struct HostedParam {
    std::string id;
    std::string name;
    std::vector<std::string> choice_texts;
    ParamInfo info;  // id, name and choices are filled in by make_hosted_info
};

// A description allocated for the rest of the process; its short name is the
// first eight characters of the name.
const PluginInfo* make_hosted_info(std::string id, std::string name, Category category, bool is_instrument,
                                   std::vector<HostedParam> params);

}  // namespace quorvane::dsp
