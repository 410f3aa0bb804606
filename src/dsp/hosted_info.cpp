/*
 * Builds a plug-in description whose views point into one heap object, working from the inside
 * out: strings and parameters first, then views of them, and last the outer info that is returned.
 */
#include "dsp/hosted_info.h"

#include <string_view>

#include "base/utf8.h"

namespace quorvane::dsp {

namespace {

// The owned storage behind one description.
struct Description {
    std::string id, name, short_name;
    std::vector<HostedParam> params;
    std::vector<std::vector<std::string_view>> choice_views;
    std::vector<ParamInfo> infos;
    PluginInfo info;
};

}  // namespace

const PluginInfo* make_hosted_info(std::string id, std::string name, Category category, bool is_instrument,
                                   std::vector<HostedParam> params) {
    auto* desc = new Description();  // lives for the rest of the process
    desc->id = std::move(id);
    desc->name = std::move(name);
    desc->short_name = std::string(base::first_chars(desc->name, 8));
    // The parameters settle here before the loop takes views of their texts; changing the list or
    // its strings afterwards could leave those views dangling.
    desc->params = std::move(params);
    // Sized once, and each inner list is filled before info.choices refers to it, so no list moves
    // under its view.
    desc->choice_views.resize(desc->params.size());
    desc->infos.reserve(desc->params.size());
    for (std::size_t i = 0; i < desc->params.size(); ++i) {
        auto& p = desc->params[i];
        for (const auto& t : p.choice_texts) desc->choice_views[i].push_back(t);
        ParamInfo info = p.info;
        info.id = p.id;
        info.name = p.name;
        info.choices = desc->choice_views[i];
        desc->infos.push_back(info);
    }
    desc->info.id = desc->id;
    desc->info.name = desc->name;
    desc->info.short_name = desc->short_name;
    desc->info.params = desc->infos;
    desc->info.category = category;
    desc->info.is_instrument = is_instrument;
    return &desc->info;
}

}  // namespace quorvane::dsp
