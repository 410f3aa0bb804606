#pragma once
// Plug-in listings whose scans run on a thread of their own: a scan runs
// plug-in code in child processes, each allowed many seconds, so the window
// goes on drawing and answering meanwhile, the status line shows how far the
// scan got (QuorvaneApp::scan_step), and the listing answers from the new
// list once it is there.
#include <string_view>

#include "gui/shell/app.h"

namespace quorvane::gui {

// Whether `id` lists plug-ins found by a scan ("engine.clap_plugins",
// "engine.vst3_plugins").
bool is_plugin_listing(std::string_view id);

// Starts the listing's scan (a rescan with "rescan": true) off this thread;
// `waiter` gets the listing once it is done.
void start_plugin_scan(QuorvaneApp& app, std::string_view id, json::Value params, CommandWaiter waiter);

}  // namespace quorvane::gui
