#pragma once
// Scripted input for the harness, out of line: g++ 12 misreads the event
// variant's storage (-Wmaybe-uninitialized) when the harness's pushes are
// inlined into a test with a known alternative.
#include "imx/harness.h"

namespace wexel_ui::testing {

void send(quorvane::imx::Harness& h, quorvane::imx::Event e);
void move_to(quorvane::imx::Harness& h, quorvane::imx::Vec2 p);
void press(quorvane::imx::Harness& h, quorvane::imx::Vec2 p);
void release(quorvane::imx::Harness& h, quorvane::imx::Vec2 p);
void key(quorvane::imx::Harness& h, quorvane::imx::Key k, bool pressed, quorvane::imx::Modifiers m = {});

}  // namespace wexel_ui::testing
