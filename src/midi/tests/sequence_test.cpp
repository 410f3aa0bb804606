#include <gtest/gtest.h>

#include <vector>

#include "midi/sequence.h"

namespace quorvane::midi {
namespace {

Note make_note(std::int64_t start, std::uint8_t pitch, std::uint8_t channel, std::int64_t length,
               std::uint8_t velocity = 100, std::uint8_t release = 64) {
    return Note{pitch, velocity, release, channel, start, length};
}

TEST(Sequence, EmptySequence) {
    Sequence seq;
    seq.sort();
    EXPECT_EQ(seq, Sequence{});
    EXPECT_EQ(seq.remove_duplicates(), 0u);
    EXPECT_EQ(seq, Sequence{});
}

TEST(Sequence, SortOrdersNotesByFullKeyAndKeepsTies) {
    Sequence seq;
    seq.notes = {
        make_note(10, 60, 0, 5),
        make_note(0, 62, 0, 5),
        make_note(0, 60, 1, 5),
        make_note(0, 60, 0, 9),
        make_note(0, 60, 0, 5, 90),
        make_note(0, 60, 0, 5, 80, 1),  // equal key to the next one: list order stays
        make_note(0, 60, 0, 5, 80, 2),
        make_note(-5, 127, 15, 1),
    };
    seq.sort();
    const std::vector<Note> expected = {
        make_note(-5, 127, 15, 1),      make_note(0, 60, 0, 5, 80, 1), make_note(0, 60, 0, 5, 80, 2),
        make_note(0, 60, 0, 5, 90),     make_note(0, 60, 0, 9),        make_note(0, 60, 1, 5),
        make_note(0, 62, 0, 5),         make_note(10, 60, 0, 5),
    };
    EXPECT_EQ(seq.notes, expected);
}

TEST(Sequence, SortOrdersControllersByTickOnly) {
    Sequence seq;
    seq.ctrls = {{10, 0, CtrlKind::cc(7), 1}, {0, 5, CtrlKind::program(), 2}, {10, 0, CtrlKind::cc(1), 3},
                 {0, 1, CtrlKind::pitch_bend(), 4}, {-3, 0, CtrlKind::cc(7), 5}};
    seq.sort();
    const std::vector<CtrlEvent> expected = {{-3, 0, CtrlKind::cc(7), 5}, {0, 5, CtrlKind::program(), 2},
                                             {0, 1, CtrlKind::pitch_bend(), 4}, {10, 0, CtrlKind::cc(7), 1},
                                             {10, 0, CtrlKind::cc(1), 3}};
    EXPECT_EQ(seq.ctrls, expected);
}

TEST(Sequence, RemoveDuplicateNotes) {
    struct Case {
        const char* name;
        std::vector<Note> in;
        std::vector<Note> out;
        std::size_t removed;
    };
    const std::vector<Case> cases = {
        {"longer survives (short first)", {make_note(0, 60, 0, 240), make_note(0, 60, 0, 480)},
         {make_note(0, 60, 0, 480)}, 1},
        {"longer survives (long first)", {make_note(0, 60, 0, 480), make_note(0, 60, 0, 240)},
         {make_note(0, 60, 0, 480)}, 1},
        {"equal lengths: the earlier in the list", {make_note(0, 60, 0, 480, 30, 1), make_note(0, 60, 0, 480, 90, 2)},
         {make_note(0, 60, 0, 480, 30, 1)}, 1},
        {"other channel is no duplicate", {make_note(0, 60, 1, 480), make_note(0, 60, 0, 480)},
         {make_note(0, 60, 0, 480), make_note(0, 60, 1, 480)}, 0},
        {"other start or pitch is no duplicate", {make_note(1, 60, 0, 480), make_note(0, 61, 0, 480),
                                                   make_note(0, 60, 0, 480)},
         {make_note(0, 60, 0, 480), make_note(0, 61, 0, 480), make_note(1, 60, 0, 480)}, 0},
        {"three stacked, apart in the list",
         {make_note(0, 60, 0, 100), make_note(5, 62, 0, 10), make_note(0, 60, 0, 300), make_note(0, 60, 0, 200)},
         {make_note(0, 60, 0, 300), make_note(5, 62, 0, 10)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sequence seq;
        seq.notes = c.in;
        EXPECT_EQ(seq.remove_duplicates(), c.removed);
        EXPECT_EQ(seq.notes, c.out);
    }
}

TEST(Sequence, RemoveDuplicateControllers) {
    struct Case {
        const char* name;
        std::vector<CtrlEvent> in;
        std::vector<CtrlEvent> out;
        std::size_t removed;
    };
    const std::vector<Case> cases = {
        {"later value wins", {{0, 0, CtrlKind::cc(7), 10}, {0, 0, CtrlKind::cc(7), 90}}, {{0, 0, CtrlKind::cc(7), 90}}, 1},
        {"other controller numbers stay", {{0, 0, CtrlKind::cc(7), 10}, {0, 0, CtrlKind::cc(10), 90}},
         {{0, 0, CtrlKind::cc(7), 10}, {0, 0, CtrlKind::cc(10), 90}}, 0},
        {"other poly pressure notes stay",
         {{0, 0, CtrlKind::poly_pressure(60), 1}, {0, 0, CtrlKind::poly_pressure(61), 2}},
         {{0, 0, CtrlKind::poly_pressure(60), 1}, {0, 0, CtrlKind::poly_pressure(61), 2}}, 0},
        {"pitch bend", {{0, 3, CtrlKind::pitch_bend(), -100}, {0, 3, CtrlKind::pitch_bend(), 300}},
         {{0, 3, CtrlKind::pitch_bend(), 300}}, 1},
        {"other channel stays", {{0, 3, CtrlKind::program(), 1}, {0, 4, CtrlKind::program(), 2}},
         {{0, 3, CtrlKind::program(), 1}, {0, 4, CtrlKind::program(), 2}}, 0},
        {"other tick stays", {{1, 0, CtrlKind::channel_pressure(), 1}, {0, 0, CtrlKind::channel_pressure(), 2}},
         {{0, 0, CtrlKind::channel_pressure(), 2}, {1, 0, CtrlKind::channel_pressure(), 1}}, 0},
        {"value lands at the place of the first",
         {{0, 0, CtrlKind::cc(7), 1}, {0, 0, CtrlKind::cc(1), 2}, {0, 0, CtrlKind::cc(7), 3}, {0, 0, CtrlKind::cc(7), 4}},
         {{0, 0, CtrlKind::cc(7), 4}, {0, 0, CtrlKind::cc(1), 2}}, 2},
        {"unsorted input", {{5, 0, CtrlKind::cc(7), 1}, {0, 0, CtrlKind::cc(7), 2}, {5, 0, CtrlKind::cc(7), 3}},
         {{0, 0, CtrlKind::cc(7), 2}, {5, 0, CtrlKind::cc(7), 3}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sequence seq;
        seq.ctrls = c.in;
        EXPECT_EQ(seq.remove_duplicates(), c.removed);
        EXPECT_EQ(seq.ctrls, c.out);
    }
}

TEST(Sequence, RemoveDuplicatesLeavesTheSortOrderAndCountsBoth) {
    Sequence seq;
    seq.notes = {make_note(480, 64, 0, 10), make_note(0, 60, 0, 5, 70), make_note(0, 60, 0, 9),
                 make_note(0, 60, 0, 5, 20), make_note(0, 59, 2, 5)};
    seq.ctrls = {{9, 0, CtrlKind::cc(1), 1}, {0, 0, CtrlKind::cc(1), 2}, {9, 0, CtrlKind::cc(1), 3}};
    EXPECT_EQ(seq.remove_duplicates(), 3u);
    Sequence sorted = seq;
    sorted.sort();
    EXPECT_EQ(seq, sorted);
    EXPECT_EQ(seq.notes.size(), 3u);
    EXPECT_EQ(seq.ctrls.size(), 2u);
}

TEST(CtrlKind, ComparesVariantAndNumber) {
    EXPECT_EQ(CtrlKind::cc(7), CtrlKind::cc(7));
    EXPECT_NE(CtrlKind::cc(7), CtrlKind::cc(10));
    EXPECT_NE(CtrlKind::cc(60), CtrlKind::poly_pressure(60));
    EXPECT_EQ(CtrlKind::pitch_bend(), (CtrlKind{CtrlKind::Type::PitchBend, 5}));
    EXPECT_NE(CtrlKind::program(), CtrlKind::channel_pressure());
}

}  // namespace
}  // namespace quorvane::midi
