#pragma once
// Saving a session and opening it again: what an import put into the session
// must survive both, its audio included.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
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
        const auto& want = audio->audio().channels;
        const auto& got = back->audio().channels;
        ASSERT_EQ(got.size(), want.size()) << "source " << id.value;
        // The saved file holds the samples at its own resolution (and within
        // full scale), so they come back to within a small step.
        float worst = 0.0f;
        for (std::size_t c = 0; c < want.size(); ++c) {
            ASSERT_EQ(got[c].size(), want[c].size()) << "source " << id.value;
            for (std::size_t i = 0; i < want[c].size(); ++i) worst = std::max(worst, std::abs(got[c][i] - want[c][i]));
        }
        EXPECT_LT(worst, 1e-4f) << "source " << id.value;
    }
    a.pool = {};
    b.pool = {};
    EXPECT_TRUE(a == b);
}

}  // namespace quorvane::engine::test
