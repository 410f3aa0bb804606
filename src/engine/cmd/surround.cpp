// Registry rows of the surround module.
#include "engine/cmd/surround.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::surround {

using namespace rows;

std::vector<CommandSpec> specs() {
    return {
        row(none, "mix.surround_pan", "Set Surround Pan", {},
            "{tracks?, x?: -1..1 (left..right), y?: -1..1 (back..front), z?: 0..1 (height), divergence?: 0..1, "
            "center?: 0..100, lfe_db?: -144..12, clear?: bool}",
            has_selection, JU),
        row(none, "mix.send_surround_pan", "Set Send Surround Pan", {},
            "{track?, slot: 0..9|a..j, x?, y?, z?, divergence?, center?, lfe_db?, clear?: bool}", has_selection, JU),
        row(none, "setup.main_format", "Main Output Format", {},
            "{format: stereo|LCR|Quad|5.0|5.1|6.1|7.0|7.1|7.1.2|5.1.4|7.1.4|9.1.6|1st Order Ambisonics…}", always,
            JU),
    };
}

}  // namespace quorvane::engine::cmd::surround
