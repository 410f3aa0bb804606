#pragma once
// Saving a session and opening it again: what an import put into the session
// must survive both, its audio included.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/open.h"
#include "engine/save.h"
#include "model/session.h"

namespace quorvane::engine::test {

// Saves the engine's session to `file` and opens it in a second engine: the
// two sessions are equal apart from the in-memory pool, which must hold the
// same sources with the same samples.
inline void expect_save_and_open_equal(Engine& engine, const std::filesystem::path& file) {
    auto saved = io::save_session(engine, file);
    ASSERT_TRUE(saved) << saved.error().message();
    Engine other(model::Session::make_default());
    auto missing = io::open_session(other, file);
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_TRUE(missing->empty()) << missing->front();

    model::Session a = engine.session();
    model::Session b = other.session();
    ASSERT_EQ(a.pool.size(), b.pool.size());
    for (const auto& [id, audio] : a.pool.entries()) {
        const model::SourceAudio* back = b.pool.find(id);
        ASSERT_NE(back, nullptr) << "source " << id.value;
        EXPECT_EQ(back->audio().channels.size(), audio->audio().channels.size());
        EXPECT_EQ(back->audio().channels, audio->audio().channels) << "source " << id.value;
    }
    a.pool = {};
    b.pool = {};
    EXPECT_TRUE(a == b);
}

}  // namespace quorvane::engine::test
