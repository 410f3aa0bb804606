#pragma once
// Scanning the bundles of a format that lives in files, written once for every
// such format: in this process (the scanner's side) or each bundle in a child
// process of the scanner program (the program's side), and the answer the
// scanner gives for one bundle.
//
// Besides what the registry needs (registry.h), such a format says:
//   kExtension, kScannerHost                its bundles' extension and the
//                                           scanner's word for the format
//   bundle_binary(bundle) -> optional<path> the binary inside a bundle
//   load_bundle(bundle) -> expected<vector<Descriptor>, Error>   in this process
//   read_records(records, bundle) -> optional<vector<Descriptor>>   a scanner's
//                                           answer, none when it is nonsense
// and its Error has the static `load(path, reason)` and a `Load` alternative.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/value.h"
#include "log/log.h"
#include "plugin-host/plugin_scan.h"
#include "plugin-host/bundles.h"
#include "plugin-host/registry.h"

namespace quorvane::plugin_host {

// A path as text, bad bytes shown as U+FFFD.
std::string text_of(const std::filesystem::path& p);

// A record's text field: a string without NUL bytes, in UTF-8.
std::optional<std::string> text_field(const json::Value& record, const char* key);
// A record's list of words: an array of at most `most` UTF-8 strings.
std::optional<std::vector<std::string>> words_field(const json::Value& record, const char* key, std::size_t most);

// The scanner's answer for one bundle: {"plugins": records}, or {"error":
// reason} where the reason is a load error's own, else the error's message.
template <class Error>
json::Value scan_answer(std::expected<json::Value, Error> records) {
    json::Value answer = json::Value::object();
    if (!records) {
        const auto* load = std::get_if<typename Error::Load>(&records.error().kind);
        answer["error"] = load ? load->reason : records.error().message();
        return answer;
    }
    answer["plugins"] = std::move(*records);
    return answer;
}

// Loads every bundle below the roots in this process; a bundle that does not
// load is left out with a warning.
template <class Format>
std::vector<typename Format::Descriptor> scan_paths(const std::vector<std::filesystem::path>& roots) {
    std::vector<typename Format::Descriptor> list;
    for (const auto& bundle : find_bundles(roots, Format::kExtension)) {
        auto found = Format::load_bundle(bundle);
        if (!found) {
            log::warn(Format::kLogTarget, "{}", found.error().message());
            continue;
        }
        add_unseen(list, std::move(*found));
    }
    return sorted_by_name(std::move(list));
}

// Scans every bundle below the roots in child processes of `scanner` (or
// from `cache`), several at once and all within the scanner's total limit; a
// bundle whose child crashes, hangs or answers nonsense is a failure, logged
// with its path, and none of its code runs here. A bundle the total limit
// left unscanned is listed among the failures as such and not remembered, so
// the next scan tries it. `progress`, when given, follows the scan.
template <class Format>
Scanned<typename Format::Descriptor> scan_paths_isolated(const std::vector<std::filesystem::path>& roots,
                                                         plugin_scan::Cache& cache,
                                                         const plugin_scan::Scanner& scanner, bool retry_failed,
                                                         plugin_scan::Progress* progress = nullptr) {
    using Descriptor = typename Format::Descriptor;
    Scanned<Descriptor> out;
    const auto bundles = find_bundles(roots, Format::kExtension);
    if (progress) {
        progress->done = 0;
        progress->total = bundles.size();
        progress->running = true;
    }
    std::vector<std::optional<std::string>> no_binary(bundles.size());
    std::vector<plugin_scan::Job> jobs;
    std::vector<std::size_t> job_of(bundles.size(), 0);
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        const auto binary = Format::bundle_binary(bundles[i]);
        if (!binary) {
            no_binary[i] = "no loadable binary";
            if (progress) progress->done.fetch_add(1);
            continue;
        }
        job_of[i] = jobs.size();
        jobs.push_back({bundles[i], *binary});
    }
    const auto accept = [](const std::filesystem::path& bundle, const json::Value& records) {
        return Format::read_records(records, bundle).has_value();
    };
    auto probes = plugin_scan::probe_all(cache, scanner, Format::kScannerHost, jobs, accept, retry_failed, progress);

    // In the bundles' order, whatever order the children ended in.
    std::vector<Descriptor> list;
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        const auto fail = [&](std::string reason) {
            log::warn(Format::kLogTarget, "{}", Format::Error::load(text_of(bundles[i]), reason).message());
            out.failures.push_back(ScanFailure{bundles[i], std::move(reason)});
        };
        if (no_binary[i]) {
            fail(std::move(*no_binary[i]));
            continue;
        }
        auto& probe = probes[job_of[i]];
        if (probe.unscanned) {
            // Not a load error: nothing is known of the bundle yet.
            log::warn(Format::kLogTarget, "{}: {}", text_of(bundles[i]), probe.reason);
            out.failures.push_back(ScanFailure{bundles[i], std::move(probe.reason)});
            continue;
        }
        std::optional<std::vector<Descriptor>> found;
        if (probe.plugins) found = Format::read_records(*probe.plugins, bundles[i]);
        if (!found) {
            fail(probe.plugins ? std::string("the scan answered nonsense") : std::move(probe.reason));
            continue;
        }
        add_unseen(list, std::move(*found));
    }
    cache.save();
    out.plugins = sorted_by_name(std::move(list));
    if (progress) progress->running = false;
    return out;
}

// The program's scan: the format's own search paths, through the shared
// cache, scanner and progress.
template <class Format>
Scanned<typename Format::Descriptor> scan_default(bool retry_failed) {
    return scan_paths_isolated<Format>(Format::default_search_paths(), plugin_scan::shared_cache(),
                                       plugin_scan::shared_scanner(), retry_failed,
                                       &plugin_scan::shared_progress(Format::kScannerHost));
}

}  // namespace quorvane::plugin_host
