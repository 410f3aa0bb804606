#pragma once
// Table checks every command family shares: a refused command leaves
// session, snapshot, revision and undo list exactly as they were, and a
// changing command is one undo step whose undo and redo restore equal sessions.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "model/session.h"

// `Refusal` is the harness's: every engine test program must see one layout.
#include "command_harness.h"

namespace quorvane::engine::test {

inline void expect_refusals_change_nothing(Engine& engine, const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
        const auto before = engine.snapshot();
        const model::Session frozen = deep_copy(*before);
        const auto revision = engine.revision();
        const auto undo = engine.undo_entries().size();
        const auto requests = engine.transport_requests.size();
        auto r = engine.execute(c.id, json::Value::parse(c.params));
        EXPECT_EQ(r ? std::string("<ok>") : r.error().message(), c.error) << c.id << " " << c.params;
        EXPECT_EQ(engine.snapshot(), before) << c.id << " " << c.params;
        EXPECT_TRUE(engine.session() == frozen) << c.id << ": the snapshot itself was not written";
        EXPECT_EQ(engine.revision(), revision + (c.fails_after_change ? 2 : 0))
            << c.id << " " << c.params << (c.fails_after_change ? "" : ": refused before taking the session");
        EXPECT_EQ(engine.undo_entries().size(), undo) << c.id;
        EXPECT_EQ(engine.transport_requests.size(), requests) << c.id;
    }
}

// Runs the command on a fresh engine over `session`: one undo step with the
// row's label; undo gives back the very snapshot from before, redo an equal
// copy of the edited session.
inline void expect_one_undo_step(const model::Session& session, const char* id, const std::string& params) {
    Engine engine(session);
    const model::Session before = deep_copy(engine.session());
    const auto old = engine.snapshot();
    auto r = engine.execute(id, json::Value::parse(params));
    ASSERT_TRUE(r) << id << " " << params << ": " << r.error().message();
    const model::Session after = deep_copy(engine.session());
    ASSERT_EQ(engine.undo_entries().size(), 1u) << id << " " << params;
    EXPECT_EQ(engine.undo_history().back(), std::string(cmd::find_command(id)->label)) << id;
    ASSERT_TRUE(engine.undo());
    EXPECT_TRUE(engine.session() == before) << id << " " << params;
    EXPECT_EQ(engine.snapshot(), old) << id << ": the very snapshot from before";
    ASSERT_TRUE(engine.redo());
    EXPECT_TRUE(engine.session() == after) << id << " " << params;
}

// The session survives its file form unchanged.
inline void expect_round_trip(const model::Session& session, const std::string& what) {
    auto text = session.to_json();
    ASSERT_TRUE(text) << what << ": " << text.error().message();
    auto back = model::Session::from_json(*text);
    ASSERT_TRUE(back) << what << ": " << back.error().message();
    model::Session expected = session;
    expected.pool = {};
    expected.path = std::nullopt;
    back->pool = {};
    back->path = std::nullopt;
    EXPECT_TRUE(*back == expected) << what;
}

}  // namespace quorvane::engine::test
