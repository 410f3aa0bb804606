// Feeds arbitrary texts to the readers of plug-in ids that session files
// carry: the CLAP host's `parse_id` and the Audio Unit host's id reader. Any
// crash or undefined behaviour is a finding, and so is a CLAP id whose
// plug-in id is not the text after the prefix, or an Audio Unit id that does
// not format to a text reading back to the same codes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "au-host/lib.h"
#include "clap-host/lib.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto plugin_id = quorvane::clap_host::parse_id(text)) {
        check(text.starts_with("clap:"));
        check(!plugin_id->empty() && plugin_id->find('\0') == std::string_view::npos);
        check(*plugin_id == text.substr(5));
    }

    namespace au = quorvane::au_host;
    if (const auto id = au::parse_id(text)) {
        const auto again = au::format_id(id->type, id->subtype, id->manufacturer);
        const auto back = au::parse_id(again);
        check(back.has_value() && *back == *id);
        check(au::format_id(back->type, back->subtype, back->manufacturer) == again);
    }
    // Every field read gives a code whose text reads back to it.
    if (const auto field = au::parse_field(text)) {
        const auto code = au::fourcc_string(field->first);
        const auto read = au::parse_field(code);
        check(read.has_value() && read->first == field->first && read->second.empty());
        check(field->second.size() < text.size());
    }
    return 0;
}
