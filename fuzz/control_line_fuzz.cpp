// Feeds arbitrary bytes to the control connection's reading side as a peer
// would send them, in reads of sizes the input's first byte chooses: the line
// framing, the HTTP check and the request envelope. Any crash, hang, leak or
// undefined behaviour is a finding, and so is a line that is not exactly what
// was sent between two line feeds, a request taken from something that reads
// as HTTP, or a reply without "ok" false and a "bad JSON: " error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/control_line.h"

namespace control = quorvane::app::control_server;
using control::LineAction;
using control::LineReader;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Runs one line as the connection does; false when the connection would end.
bool handle(std::string_view line) {
    check(line.find('\n') == std::string_view::npos);
    const LineAction action = control::read_line(line);
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    switch (action.kind) {
        case LineAction::Kind::Close:
            check(!action.why.empty());
            return false;
        case LineAction::Kind::Skip:
            check(!control::looks_like_http(bare));
            return true;
        case LineAction::Kind::Reply: {
            check(!control::looks_like_http(bare));
            check(action.reply.is_object() && action.reply.size() == 2);
            check(action.reply.at("ok") == false);
            const auto& error = action.reply.at("error");
            check(error.is_string() && error.get_ref<const std::string&>().starts_with("bad JSON: "));
            return true;
        }
        case LineAction::Kind::Forward:
            check(!control::looks_like_http(bare));
            check(!action.params.is_discarded());
            return true;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Read sizes from 1 to 256 bytes, as a socket may hand them over.
    const std::size_t step = static_cast<std::size_t>(data[0]) + 1;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    LineReader reader;
    std::string framed;  // what the lines and the rest give back
    for (std::size_t at = 0; at < input.size(); at += step) {
        reader.append(input.substr(at, step));
        std::string_view line;
        LineReader::Next next;
        while ((next = reader.next(line)) == LineReader::Next::Line) {
            framed.append(line);
            framed += '\n';
            if (!handle(line)) return 0;
        }
        check(next == LineReader::Next::NeedMore);  // inputs are far below the line limit
        check(reader.capacity() <= control::kMaxLineBytes + control::kReadBufferBytes + 1);
    }
    framed.append(reader.rest());
    check(framed == input);
    if (!reader.rest().empty()) (void)handle(reader.rest());
    return 0;
}
