/*
 * Checks a list stored in chunks of 32 whose copies share chunks until one of them is written. The
 * same write runs on the list and on a plain vector, and the contents must agree while an earlier
 * copy keeps its old values. One table of writes feeds both this test and the test of chunk marks,
 * the numbers that tell a reader which chunks have changed. Further tests look at which chunks
 * stay shared, run a long random sequence, and compare the JSON with that of a vector.
 */
#include "model/chunked_list.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_helpers.h"
#include "model/markers.h"

namespace quorvane::model {
namespace {

using List = ChunkedList<std::string>;
using Plain = std::vector<std::string>;

std::vector<std::string> seen(const List& list) { return {list.begin(), list.end()}; }

// One write, run on a ChunkedList and on a std::vector holding the same values.
struct WriteCase {
    const char* name;
    // Must do the same operation as on_vector, since the two results are compared value by value.
    std::function<void(List&)> on_list;
    std::function<void(Plain&)> on_vector;
};

// Every way to write a list, at chunk edges, in the middle and at both ends,
// on a list of 70 values.
std::vector<WriteCase> write_cases() {
    // Generic, so the same index gives a position in either container.
    const auto at = [](auto& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
    // The 70 values lie in chunks 0 to 31, 32 to 63 and 64 to 69. Erasing 10 to 50 therefore
    // starts in one chunk and ends in the next, and erasing from 64 drops the last chunk whole.
    // The erase_if cases remove the seven values ending in 3, which leaves 63, so later values
    // move down and the third chunk disappears.
    return {
        {"push_back", [](List& v) { v.push_back("new"); }, [](Plain& v) { v.push_back("new"); }},
        {"pop_back", [](List& v) { v.pop_back(); }, [](Plain& v) { v.pop_back(); }},
        {"insert front", [](List& v) { v.insert(v.cbegin(), "new"); }, [](Plain& v) { v.insert(v.begin(), "new"); }},
        {"insert at a chunk edge", [at](List& v) { v.insert(at(v, 32), "new"); },
         [at](Plain& v) { v.insert(at(v, 32), "new"); }},
        {"insert at the end", [](List& v) { v.insert(v.cend(), "new"); }, [](Plain& v) { v.insert(v.end(), "new"); }},
        {"erase one", [at](List& v) { v.erase(at(v, 40)); }, [at](Plain& v) { v.erase(at(v, 40)); }},
        {"erase a range across chunks", [at](List& v) { v.erase(at(v, 10), at(v, 50)); },
         [at](Plain& v) { v.erase(at(v, 10), at(v, 50)); }},
        {"erase to the end", [at](List& v) { v.erase(at(v, 64), v.end()); },
         [at](Plain& v) { v.erase(at(v, 64), v.end()); }},
        {"erase_if", [](List& v) { erase_if(v, [](const std::string& s) { return s.back() == '3'; }); },
         [](Plain& v) { std::erase_if(v, [](const std::string& s) { return s.back() == '3'; }); }},
        {"write one", [](List& v) { v.mut(33) += "!"; }, [](Plain& v) { v[33] += "!"; }},
        {"write through iterators", [](List& v) { for (auto& s : v.mut_range()) s += "?"; },
         [](Plain& v) { for (auto& s : v) s += "?"; }},
        {"stable sort", [](List& v) { std::ranges::stable_sort(v.mut_range(), std::greater<>()); },
         [](Plain& v) { std::stable_sort(v.begin(), v.end(), std::greater<>()); }},
        {"emplace_back then write", [](List& v) { v.emplace_back("e") += "!"; },
         [](Plain& v) { v.emplace_back("e") += "!"; }},
        {"clear", [](List& v) { v.clear(); }, [](Plain& v) { v.clear(); }},
        {"assign", [](List& v) { v = {"a", "b"}; }, [](Plain& v) { v = {"a", "b"}; }},
    };
}

// The values are all different, so one that lands in the wrong place shows up in a comparison.
Plain seventy() {
    Plain values;
    for (int i = 0; i < 70; ++i) values.push_back("v" + std::to_string(i));
    return values;
}

std::vector<std::uint64_t> chunk_marks(const List& list) {
    std::vector<std::uint64_t> out;
    for (std::size_t c = 0; c < list.chunks(); ++c) out.push_back(list.chunk_mark(c));
    return out;
}

// Every write leaves the list as the same write leaves a vector, and a copy
// taken before it as it was.
TEST(ChunkedList, WritesMatchAVectorAndLeaveCopiesAlone) {
    const Plain values = seventy();
    for (const auto& c : write_cases()) {
        List list(values);
        // Copied before the write so that the chunks have two owners at that moment and the write
        // has to clone what it touches.
        const List before = list;
        Plain expect = values;
        c.on_list(list);
        c.on_vector(expect);
        EXPECT_EQ(seen(list), expect) << c.name;
        EXPECT_EQ(seen(before), values) << c.name << ": the copy changed";
        // Equality must go by value and give the same answer as the vectors do.
        EXPECT_EQ(list == before, expect == values) << c.name;
    }
}

// A reader keeping figures of every element looks only into the chunks whose
// mark moved: every write that changes a chunk's values gives that chunk a
// new mark, in place or through a copy, and leaves the copy's marks; a write
// to one element leaves every other chunk's mark.
TEST(ChunkedList, EveryWriteMovesTheMarkOfEachChunkItChanges) {
    const Plain values = seventy();
    for (const bool through_copy : {false, true}) {
        for (const auto& c : write_cases()) {
            SCOPED_TRACE(std::string(c.name) + (through_copy ? ", through a copy" : ", in place"));
            List list(values);
            const std::vector<std::uint64_t> before = chunk_marks(list);
            // Held across the write. With it the chunks have a second owner, without it the list
            // is their only one, so both cloning and writing in place are run.
            const List copy = through_copy ? list : List();
            c.on_list(list);
            const Plain now = seen(list);
            const std::vector<std::uint64_t> after = chunk_marks(list);
            // Rounds up, so chunks must stay packed: 71 values need 3, the 30 left after erasing
            // 10 to 50 need 1, and a cleared list has 0.
            ASSERT_EQ(after.size(), (now.size() + List::kChunk - 1) / List::kChunk);
            // A chunk that the write added or removed has no counterpart, so just those present on
            // both sides are compared.
            for (std::size_t k = 0; k < std::min(before.size(), after.size()); ++k) {
                const auto part = [k](const Plain& v) {
                    // The end is cut to the size because the last chunk can be short, as 64 to 69
                    // is here.
                    const std::size_t from = k * List::kChunk, to = std::min(v.size(), from + List::kChunk);
                    return Plain(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
                };
                // Tests one direction: changed values demand a new mark, while an unchanged chunk
                // may take one without failing here.
                if (part(now) != part(values)) {
                    EXPECT_NE(after[k], before[k]) << "chunk " << k << " changed under its mark";
                }
                EXPECT_NE(after[k], 0u) << "chunk " << k;
            }
            if (through_copy) {
                EXPECT_EQ(chunk_marks(copy), before) << "the write moved the copy's marks";
            }
        }
    }

    // One element written: its chunk's mark alone moves, and a copy made
    // after shares every mark until it is written.
    List list(values);
    const std::vector<std::uint64_t> before = chunk_marks(list);
    list.mut(40) += "!";
    const std::vector<std::uint64_t> after = chunk_marks(list);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
    const List copy = list;
    EXPECT_EQ(chunk_marks(copy), after);
    EXPECT_EQ(List().chunks(), 0u);
}

// A write clones the one chunk it lands in; the copy keeps sharing the rest.
TEST(ChunkedList, AWriteClonesOnlyItsChunk) {
    List list;
    for (int i = 0; i < 100; ++i) list.push_back(std::to_string(i));
    List copy = list;
    copy.mut(40) = "changed";
    EXPECT_EQ(list[40], "40");
    // Element 40 lies in chunk 1, so elements 32 to 63 must have separate storage and the others
    // the same.
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(copy.shares_chunk_with(list, i), i / List::kChunk != 1) << i;
    // Reading a list that is not const writes nothing, whichever way it reads.
    List reader = list;
    // Ten one-digit strings and ninety of two digits give 10 + 180 = 190 characters.
    std::size_t total = 0;
    for (auto& s : reader) total += s.size();
    EXPECT_EQ(total, 190u);
    EXPECT_EQ(reader[33], "33");
    EXPECT_EQ(reader.at(64), "64");
    EXPECT_EQ(reader.front(), "0");
    EXPECT_EQ(reader.back(), "99");
    EXPECT_EQ(*std::find(reader.begin(), reader.end(), "70"), "70");
    // With no match, erase_if must leave the chunks shared and not rewrite them with equal values.
    EXPECT_EQ(erase_if(reader, [](const std::string& s) { return s.empty(); }), 0u);
    EXPECT_TRUE(reader.shares_with(list));
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_TRUE(reader.shares_chunk_with(list, i)) << i;
    // Appending writes only the last chunk.
    List longer = list;
    // The 100 values fill three chunks and four places of a fourth, so the new one goes into the
    // chunk that starts at 96.
    longer.push_back("100");
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(longer.shares_chunk_with(list, i), i < 96) << i;
}

TEST(ChunkedList, RandomWritesMatchAVector) {
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(7);
    List list;
    Plain expect;
    std::vector<std::pair<List, Plain>> copies;
    for (int step = 0; step < 3000; ++step) {
        // The upper bound is included, so an insert passes size() to allow the end, while erase
        // and overwrite pass size() - 1. Those two need the check for empty first, as 0 - 1 would
        // wrap round to a huge index.
        const auto pos = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
        const std::string v = std::to_string(step);
        // Three of the five outcomes add a value and one removes, so the list tends to grow across
        // many chunks.
        switch (rng() % 5) {
            case 0:
            case 1: {
                const std::size_t i = pos(expect.size());
                list.insert(list.cbegin() + static_cast<std::ptrdiff_t>(i), v);
                expect.insert(expect.begin() + static_cast<std::ptrdiff_t>(i), v);
                break;
            }
            case 2:
                if (!expect.empty()) {
                    const std::size_t i = pos(expect.size() - 1);
                    list.erase(list.cbegin() + static_cast<std::ptrdiff_t>(i));
                    expect.erase(expect.begin() + static_cast<std::ptrdiff_t>(i));
                }
                break;
            case 3:
                if (!expect.empty()) {
                    const std::size_t i = pos(expect.size() - 1);
                    list.mut(i) = v;
                    expect[i] = v;
                }
                break;
            default: list.push_back(v); expect.push_back(v); break;
        }
        // Keeps 30 pairs that are compared after the last step, so a later write that leaks into a
        // shared chunk is caught.
        if (step % 100 == 0) copies.emplace_back(list, expect);
    }
    EXPECT_EQ(seen(list), expect);
    for (const auto& [l, e] : copies) EXPECT_EQ(seen(l), e);
}

TEST(ChunkedList, JsonFormIsAPlainArray) {
    ChunkedList<MemoryLocation> list;
    // Forty records fill one chunk and part of a second, so the array has to run on across the
    // boundary.
    for (std::uint64_t i = 1; i <= 40; ++i) {
        MemoryLocation m;
        m.id = MarkerId{i};
        m.number = static_cast<std::uint32_t>(i);
        m.name = "m" + std::to_string(i);
        list.push_back(m);
    }
    const std::vector<MemoryLocation> plain(list.begin(), list.end());
    EXPECT_EQ(test::compact(list), test::compact(plain));
    const auto back = test::read_text<ChunkedList<MemoryLocation>>(test::compact(plain));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, list);
    // An object is refused; some message is required, but its wording is left open.
    EXPECT_FALSE(test::read_error<ChunkedList<MemoryLocation>>("{}").empty());
}

}  // namespace
}  // namespace quorvane::model
