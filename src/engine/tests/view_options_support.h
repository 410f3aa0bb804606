#pragma once
// An engine on a new 48 kHz session that runs rows by id for the view,
// options and setup command tests, with the history counters they compare.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"

namespace quorvane::engine::test {

struct Runner {
    Engine engine{model::Session::make_default()};

    const model::EditState& edit() const { return engine.session().edit; }
    model::EditState& edit_w() { return edit_mut(engine.session_mut()); }

    // The answer of a row that must succeed; a failure fails the test.
    json::Value run(std::string_view id, const std::string& params = "{}") {
        auto r = engine.execute(id, json::Value::parse(params));
        EXPECT_TRUE(r) << id << " " << params << ": " << (r ? "" : r.error().message());
        return r ? *r : json::Value();
    }
    // The error text of a row that must fail.
    std::string fail(std::string_view id, const std::string& params) {
        auto r = engine.execute(id, json::Value::parse(params));
        EXPECT_FALSE(r) << id << " " << params << " succeeded with " << (r ? r->dump() : "");
        return r ? std::string("<succeeded>") : r.error().message();
    }
};

// What the engine's history looked like at one moment.
struct History {
    std::uint64_t revision = 0;
    std::size_t journal = 0;
    std::size_t undo = 0;
    Snapshot session;

    explicit History(const Engine& e)
        : revision(e.revision()), journal(e.journal().size()), undo(e.undo_entries().size()), session(e.snapshot()) {}
};

}  // namespace quorvane::engine::test
