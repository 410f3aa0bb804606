#pragma once
// Checks every command module's tests share: a refused call changes nothing
// (session, revision, clipboard, undo list), and a changing command is one undo
// step whose undo and redo give back exactly the sessions before and after.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "fixture.h"

namespace quorvane::engine::test {

struct Refusal {
    std::string id;
    std::string params;
    std::string error;
    // The handler refuses only after taking the session for change; the engine
    // then puts it back, which moves the revision twice.
    bool fails_after_change = false;
};

inline void expect_refusal_changes_nothing(Engine& engine, const Refusal& c) {
    SCOPED_TRACE(c.id + " " + c.params);
    const auto before = engine.snapshot();
    const model::Session frozen = deep_copy(*before);
    const auto revision = engine.revision();
    const auto board = engine.clipboard;
    const auto undo = engine.undo_entries().size();
    const auto journal = engine.journal().size();
    auto r = engine.execute(c.id, J(c.params.c_str()));
    ASSERT_FALSE(r) << "succeeded";
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(engine.snapshot(), before);
    EXPECT_TRUE(engine.session() == frozen) << "the snapshot itself was written";
    // A handler that took the session for change before refusing its
    // parameters would move the revision even though the engine rolls back.
    EXPECT_EQ(engine.revision(), revision + (c.fails_after_change ? 2 : 0));
    EXPECT_EQ(engine.clipboard, board);
    EXPECT_EQ(engine.undo_entries().size(), undo);
    EXPECT_EQ(engine.journal().size(), journal);
}

// Runs the command, which must succeed and add one undo step labelled with its
// row's label; then undo must restore the very snapshot from before and redo
// a session equal to the one after.
inline void expect_one_undo_step(Engine& engine, std::string_view id, const std::string& params) {
    SCOPED_TRACE(std::string(id) + " " + params);
    const model::Session before = deep_copy(engine.session());
    const auto old = engine.snapshot();
    const auto steps = engine.undo_entries().size();
    auto r = engine.execute(id, J(params.c_str()));
    ASSERT_TRUE(r) << r.error().message();
    const model::Session after = deep_copy(engine.session());
    ASSERT_EQ(engine.undo_entries().size(), steps + 1);
    EXPECT_EQ(engine.undo_history().back(), std::string(cmd::find_command(id)->label));
    ASSERT_TRUE(engine.undo());
    EXPECT_TRUE(engine.session() == before) << "undo";
    EXPECT_EQ(engine.snapshot(), old) << "the very snapshot from before";
    ASSERT_TRUE(engine.redo());
    EXPECT_TRUE(engine.session() == after) << "redo";
}

}  // namespace quorvane::engine::test
