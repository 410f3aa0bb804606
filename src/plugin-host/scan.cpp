/*
 * Turns names and paths into text for sorting and messages, and reads single fields of a scanner's
 * record, giving none when one is missing, mistyped or badly encoded.
 */
#include "plugin-host/scan.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace quorvane::plugin_host {

std::string sort_key(std::string_view name) { return base::unicode_lower(name); }

std::string text_of(const std::filesystem::path& p) { return base::utf8_lossy(std::string_view(p.native())); }

std::optional<std::string> text_field(const json::Value& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    const auto& t = it->get_ref<const std::string&>();
    // NUL is itself valid UTF-8, so the encoding check alone would let it through.
    if (t.find('\0') != std::string::npos || !base::is_valid_utf8(t)) return std::nullopt;
    return t;
}

std::optional<std::vector<std::string>> words_field(const json::Value& record, const char* key, std::size_t most) {
    const auto it = record.find(key);
    // Exactly `most` words still pass; a longer array is refused before anything is copied.
    if (it == record.end() || !it->is_array() || it->size() > most) return std::nullopt;
    std::vector<std::string> words;
    for (const auto& w : *it) {
        // One bad word refuses the whole list, while an empty array gives an empty list, not none.
        if (!w.is_string() || !base::is_valid_utf8(w.get_ref<const std::string&>())) return std::nullopt;
        words.push_back(w.get<std::string>());
    }
    return words;
}

}  // namespace quorvane::plugin_host
