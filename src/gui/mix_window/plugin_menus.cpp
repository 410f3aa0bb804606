// Processor descriptions for the slots, the built-in effect groups and the
// hosted plug-in submenus (one per host, one submenu per vendor).
#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <utility>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "dsp/catalog.h"
#include "engine/engine.h"
#include "engine/plugin_failures.h"
#include "engine/services.h"
#include "gui/shell/app.h"
#include "gui/shell/background_scan.h"
#include "gui/mix_window/mix_window.h"
#include "gui/mix_window/sections.h"
#include "imx/ui.h"

namespace quorvane::gui::mix_window {

namespace {

// Hosted lookups take the registries' locks: once per id per frame is enough.
// The answers hold for one toolkit frame of one context over the same
// registries; anything else starts afresh.
struct DescriptionCache {
    const void* context = nullptr;
    int frame = -1;
    // Weak, so the cache does not keep a registry alive. The order is clap, vst3, au, and
    // same_registries and describe must agree on it.
    std::array<std::weak_ptr<engine::PluginRegistry>, 3> registries;
    // An empty optional records a lookup that found nothing, so misses are not repeated within the
    // frame either. The transparent comparison lets a string_view be looked up without building a
    // string.
    std::map<std::string, std::optional<dsp::PluginInfo>, std::less<>> known;

    bool same_registries(const engine::Services& s) const {
        const std::shared_ptr<engine::PluginRegistry>* now[] = {&s.clap, &s.vst3, &s.au};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& held = registries[i];
            const auto& current = *now[i];
            // Compares ownership and not addresses: the weak pointer keeps the old control block
            // in existence, so a new registry cannot pass for a destroyed one. Two empty pointers
            // count as equal.
            if (held.owner_before(current) || current.owner_before(held)) return false;
            // A non-null pointer that owns nothing would match an empty weak pointer above; this
            // test makes it count as changed.
            if (current && held.expired()) return false;
        }
        return true;
    }
};

struct HostMenu {
    PluginHost host;
    std::string_view title;
    std::string_view empty;
    std::string_view listing;  // the command that lists them, "" for none
    std::string_view scanning;
};
// Audio Units have no listing command, so list_ready lets them through at once and hosted_menus
// calls scan() directly.
constexpr HostMenu kHostMenus[] = {
    {PluginHost::Clap, "CLAP", "No CLAP plugins found", "engine.clap_plugins", "Scanning CLAP plug-ins\u2026"},
    {PluginHost::Vst3, "VST3", "No VST3 plugins found", "engine.vst3_plugins", "Scanning VST3 plug-ins\u2026"},
    {PluginHost::AudioUnit, "Audio Units", "No Audio Units found", "", ""},
};

const std::shared_ptr<engine::PluginRegistry>& registry_of(const engine::Services& services, PluginHost host) {
    switch (host) {
    case PluginHost::Clap: return services.clap;
    case PluginHost::Vst3: return services.vst3;
    case PluginHost::AudioUnit: break;
    }
    return services.au;
}

std::string text_of(const json::Value& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A child that is as tall as its rows and at most `limit` points; it scrolls
// past that. ImGui cannot size a child from its content, so the rows are
// measured here.
void list_child(const char* salt, const std::vector<std::string_view>& labels, float extra_width, float limit,
                const std::function<void()>& body) {
    // The size comes from the labels alone, so a caller must pass one label for each row the body
    // draws.
    const ImGuiStyle& st = ImGui::GetStyle();
    float widest = 0.0f;
    for (const auto label : labels)
        widest = std::max(widest, ImGui::CalcTextSize(label.data(), label.data() + label.size()).x);
    const float rows = static_cast<float>(labels.size());
    // n rows have n - 1 gaps, but the line height used here includes a gap for each: three rows of
    // 13 points with 4 of spacing take 3 * 17 - 4 = 47.
    const float content = rows * ImGui::GetTextLineHeightWithSpacing() - st.ItemSpacing.y;
    const float full = content + st.WindowPadding.y * 2.0f;
    const float height = std::min(full, limit);
    float width = widest + extra_width + st.WindowPadding.x * 2.0f;
    if (full > limit) width += st.ScrollbarSize;
    // ImGui gives a borderless child no padding unless this flag is set, and the size above counts
    // the padding. EndChild is due whatever BeginChild returns.
    if (ImGui::BeginChild(salt, {width, height}, false, ImGuiWindowFlags_AlwaysUseWindowPadding)) body();
    ImGui::EndChild();
}

// Whether the host's list can be asked for without waiting. The first scan
// runs plug-in code for up to a minute: it runs beside the window instead,
// started once, and the menu says so meanwhile.
bool list_ready(QuorvaneApp& app, engine::PluginRegistry& registry, const HostMenu& menu) {
    auto* progress = dynamic_cast<engine::ScanProgress*>(&registry);
    // The list may be asked for directly when the registry reports no scan progress, the host has
    // no listing command, background scans are off, or the scan state already says it is listed.
    if (!progress || menu.listing.empty() || !app.background_scans || progress->scan_state().listed) return true;
    // A menu that stays open asks again while the scan runs; without this check each pass would
    // start another.
    const bool started = std::ranges::any_of(app.plugin_scans.running,
                                             [&](const PluginScan& s) { return s.id == menu.listing; });
    if (!started) start_plugin_scan(app, menu.listing, json::Value::object(), {});
    return false;
}

}  // namespace

std::optional<dsp::PluginInfo> describe(const QuorvaneApp& app, std::string_view plugin) {
    // Built-in processors answer first, so a hosted one with the same id is not reached.
    if (const dsp::PluginInfo* built_in = dsp::plugin_info(plugin)) return *built_in;
    // Kept for the toolkit frame being drawn (GUI thread only); outside a
    // frame nothing is kept.
    const void* context = ImGui::GetCurrentContext();
    const engine::Services& services = app.engine->services;
    // GetFrameCount needs a context, so this return has to come before it.
    if (!context) return engine::find_processor(services, plugin);
    static DescriptionCache cache;
    const int frame = ImGui::GetFrameCount();
    if (cache.context != context || cache.frame != frame || !cache.same_registries(services)) {
        cache.context = context;
        cache.frame = frame;
        cache.registries = {services.clap, services.vst3, services.au};
        cache.known.clear();
    }
    if (auto it = cache.known.find(plugin); it != cache.known.end()) return it->second;
    auto info = engine::find_processor(app.engine->services, plugin);
    cache.known.emplace(std::string(plugin), info);
    return info;
}

std::optional<dsp::PluginInfo> describe(const QuorvaneApp& app, imx::Context& /*ctx*/, std::string_view plugin) {
    return describe(app, plugin);
}

// Each component, alpha included, grows by 30 percent and stops at 255: 100 gives 130, while 200
// would give 260 and is held at 255. The cap comes before the cast because a float outside the
// range of uint8_t has no defined conversion.
imx::Color32 brighter(imx::Color32 c) {
    const auto up = [](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::min(255.0f, std::round(static_cast<float>(v) * 1.3f)));
    };
    return {up(c.r), up(c.g), up(c.b), up(c.a)};
}

// Built once, on first use. Categories stand in the order of their first effect in the catalogue,
// and the entries are pointers to its descriptions, not copies.
const std::vector<EffectCategory>& effect_categories() {
    static const std::vector<EffectCategory> groups = [] {
        std::vector<EffectCategory> out;
        for (const dsp::PluginInfo* info : dsp::catalogue()) {
            if (info->is_instrument) continue;
            auto it = std::ranges::find(out, info->category, &EffectCategory::category);
            // Inserting may move the vector's storage, so the iterator is taken anew from the
            // result.
            if (it == out.end()) it = out.insert(out.end(), EffectCategory{info->category, {}});
            it->effects.push_back(info);
        }
        return out;
    }();
    return groups;
}

std::vector<MenuPlugin> menu_plugins(const json::Value& listing, PluginHost host, bool instruments) {
    std::vector<MenuPlugin> out;
    if (!listing.is_array()) return out;
    for (const auto& d : listing) {
        if (!d.is_object()) continue;
        const auto flag = d.find("is_instrument");
        // A missing or non-boolean flag counts as false, which puts such a plug-in among the
        // effects.
        const bool is_instrument = flag != d.end() && flag->is_boolean() && flag->get<bool>();
        if (is_instrument != instruments) continue;
        MenuPlugin p{text_of(d, "id"), text_of(d, "name"),
                     text_of(d, host == PluginHost::AudioUnit ? "manufacturer" : "vendor")};
        // The id is what a pick returns, so an entry without one could not be chosen.
        if (p.id.empty()) continue;
        out.push_back(std::move(p));
    }
    return out;
}

void sort_menu_plugins(std::vector<MenuPlugin>& entries) {
    std::vector<std::pair<std::string, std::string>> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.emplace_back(base::unicode_lower(e.vendor), base::unicode_lower(e.name));
    // Sorting indices lets the lower-cased keys be made once per entry and stay in place while
    // they are compared. Entries with equal keys keep the listing's order because the sort is
    // stable.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::string compares bytes as unsigned values, the UTF-8 byte order.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<MenuPlugin> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

// Compares neighbours only, so entries of one vendor must already stand together.
std::vector<std::string> vendor_list(const std::vector<MenuPlugin>& sorted) {
    std::vector<std::string> out;
    for (const auto& e : sorted)
        if (out.empty() || out.back() != e.vendor) out.push_back(e.vendor);
    return out;
}

// A height of 800 gives 720; 200 would give 120 and is raised to 160, which is also the answer for
// a non-finite height.
float menu_list_height(float content_height) {
    const float h = std::isfinite(content_height) ? content_height - 80.0f : 0.0f;
    return std::max(h, 160.0f);
}

// Takes the entries by value because it sorts them and rewrites their texts. The answer is the id
// of the plug-in clicked during this call, if any.
std::optional<std::string> vendor_menus(imx::Ui& ui, std::vector<MenuPlugin> entries, std::string_view empty_text) {
    if (entries.empty()) {
        ui.label(empty_text);
        // ImGui reports the rectangle of the last item, so it must be read straight after the
        // label.
        const ImVec2 lo = ImGui::GetItemRectMin();
        const ImVec2 hi = ImGui::GetItemRectMax();
        ui.ctx().access().set(imx::AccessNode::make(imx::Id::of("vendor-menus").with(empty_text), imx::Role::Label,
                                                    std::string(empty_text), {{lo.x, lo.y}, {hi.x, hi.y}}));
        return std::nullopt;
    }
    sort_menu_plugins(entries);
    // Plug-ins name themselves and their makers: each shows on one line.
    for (MenuPlugin& e : entries) {
        e.name = base::screen_line(e.name);
        e.vendor = base::screen_line(e.vendor);
    }
    // Taken after the rewriting above, because rows are matched to vendors by the text as shown.
    // The labels below are views into this vector, which must stay unchanged until the menus are
    // drawn.
    const std::vector<std::string> vendors = vendor_list(entries);
    const float limit = menu_list_height(ImGui::GetMainViewport()->WorkSize.y);
    std::optional<std::string> picked;
    std::vector<std::string_view> labels;
    labels.reserve(vendors.size());
    for (const auto& v : vendors) labels.push_back(v.empty() ? std::string_view("Unknown vendor") : v);
    const imx::Id scope = imx::Id::of("vendor-menus").with(empty_text);
    list_child("vendors", labels, imx::submenu_arrow_room(), limit, [&] {
        for (std::size_t v = 0; v < vendors.size(); ++v) {
            const std::string& vendor = vendors[v];
            ui.submenu(labels[v], scope.with(vendor), [&](imx::Ui& inner) {
                std::vector<std::string_view> names;
                for (const auto& e : entries)
                    if (e.vendor == vendor) names.push_back(e.name);
                list_child("plugins", names, 0.0f, limit, [&] {
                    for (const auto& e : entries) {
                        if (e.vendor != vendor) continue;
                        // The item's id is built from the plug-in's id and not its name, so two
                        // plug-ins of one name under a vendor stay separate items.
                        if (inner.menu_item(e.name, scope.with(vendor).with(e.id))) {
                            picked = e.id;
                            inner.close_menu();
                        }
                    }
                });
            });
        }
    });
    return picked;
}

std::optional<std::string> hosted_menus(QuorvaneApp& app, imx::Ui& ui, bool instruments) {
    std::optional<std::string> picked;
    for (const HostMenu& menu : kHostMenus) {
        // The instruments flag is part of the id, so a host's effect menu and its instrument menu
        // do not share one.
        ui.submenu(menu.title, imx::Id::of("hosted").with(menu.title).with(instruments), [&](imx::Ui& inner) {
            json::Value listing = json::Value::array();
            const auto& registry = registry_of(app.engine->services, menu.host);
            // A null registry skips this and leaves the listing an empty array, which shows the
            // host's line for nothing found.
            if (registry && !list_ready(app, *registry, menu)) {
                (void)vendor_menus(inner, {}, menu.scanning);  // the line shown for an empty list
                return;
            }
            if (registry) listing = registry->scan();
            if (auto id = vendor_menus(inner, menu_plugins(listing, menu.host, instruments), menu.empty))
                picked = std::move(id);
        });
    }
    return picked;
}

}  // namespace quorvane::gui::mix_window
