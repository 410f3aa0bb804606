// Feeds arbitrary bytes to the Standard MIDI File reader. Any crash, hang, leak
// or undefined behaviour is a finding, and so is a result that breaks what the
// reader promises (track and event limits, UTF-8 texts, notes within MIDI's
// ranges, file-wide events in tick order from tick 0) or a file read that the writer writes back into one that does not
// read again. (Track counts may differ: the writer always writes a conductor
// track, which a file without tracks of its own reads back as one.)
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/utf8.h"
#include "midi/smf.h"

namespace smf = quorvane::midi::smf;
using quorvane::midi::Smf;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_read(const Smf& s) {
    check(s.tracks.size() <= smf::kMaxTracks);
    std::size_t events = 0;
    for (const auto& t : s.tracks) {
        check(quorvane::base::is_valid_utf8(t.name));
        events += t.sequence.notes.size() + t.sequence.ctrls.size();
        for (const auto& n : t.sequence.notes) {
            check(n.pitch < 128 && n.channel < 16);
            check(n.start >= 0 && n.length >= 0);
        }
        for (const auto& c : t.sequence.ctrls) check(c.channel < 16 && c.tick >= 0);
    }
    check(events <= smf::kMaxEvents);
    for (const auto& m : s.markers) check(quorvane::base::is_valid_utf8(m.text));
    for (const auto& t : s.tempos) check(t.bpm > 0.0);
    // The file-wide lists reach the session's tempo map on import: in tick
    // order, never before tick 0.
    const auto in_order = [](const auto& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].tick < 0 || (i > 0 && list[i].tick < list[i - 1].tick)) return false;
        }
        return true;
    };
    check(in_order(s.tempos) && in_order(s.meters) && in_order(s.markers) && in_order(s.keys));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = smf::read_smf(std::span<const std::uint8_t>(data, size));
    if (!read) {
        check(!read.error().message().empty());
        return 0;
    }
    check_read(*read);

    auto written = smf::write_smf(*read);
    if (!written) return 0;  // more than a file can hold (chunk count, sizes): refused, not a finding
    auto back = smf::read_smf(*written);
    check(back.has_value());
    check_read(*back);
    return 0;
}
