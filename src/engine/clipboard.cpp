#include "engine/clipboard.h"

#include "engine/tick_timebase.h"
#include "model/session.h"

namespace quorvane::engine {

bool operator==(const Clipboard::Source& a, const Clipboard::Source& b) {
    if (a.origin != b.origin) return false;
    if (a.tempo == b.tempo) return true;
    if (a.tempo == nullptr || b.tempo == nullptr) return false;
    if (a.tempo->rate != b.tempo->rate) return false;
    // One mark is one written state of a list; lists read or written apart
    // may still hold the same tempos.
    return a.tempo->tempos.mark() == b.tempo->tempos.mark() || a.tempo->tempos == b.tempo->tempos;
}

const edit::TickMap& Clipboard::Source::map() const { return tempo->map; }

Clipboard::Source copy_source(const model::Session& session, std::int64_t origin) {
    auto tempo = std::make_shared<const CopiedTempo>(
        CopiedTempo{session.tempo.tempos, session.sample_rate.hz, edit::TickMap(session)});
    return Clipboard::Source{std::move(tempo), origin};
}

}  // namespace quorvane::engine
