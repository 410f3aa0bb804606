// The objects the host hands to plug-ins, and the stored-state framing.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "vst3-host/ffi.h"
#include "vst3-host/host_objects.h"

using namespace quorvane::vst3_host;
namespace a = quorvane::vst3_host::abi;

namespace {

// Calls the host's objects directly, as a plug-in would, and checks result codes together with
// what is written through the output pointers. The objects carry state from call to call: edits
// wait until taken, a stream keeps its position, and lists fill up to a fixed limit, so the order
// of calls within a test matters. The last tests join component and controller state into one blob
// and split it again, including blobs with wrong lengths.
TEST(Vst3HostObjects, HostContextNameQueriesAndLatencyFlag) {
    auto host = HostContext::make();
    a::String128 name;
    // The fill makes untouched units read 0x5555. The eight letters take units 0 to 7 and the
    // terminator unit 8, so unit 9 must still hold the fill.
    std::memset(name, 0x55, sizeof name);
    EXPECT_EQ(host->getName(name), a::kResultOk);
    EXPECT_EQ(std::u16string(name), u"Quorvane");
    EXPECT_EQ(name[8], 0);
    EXPECT_EQ(name[9], 0x5555);  // nothing written past the terminator
    EXPECT_EQ(host->getName(nullptr), a::kInvalidArgument);

    // Starts non-null to prove that a refusal also clears the output pointer.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(host->createInstance(nullptr, nullptr, &obj), a::kResultFalse);
    EXPECT_EQ(obj, nullptr);

    void* handler = nullptr;
    ASSERT_EQ(host->queryInterface(a::iid_text(a::IComponentHandler::iid), &handler), a::kResultOk);
    // The caller casts the void pointer straight to the interface, so it must hold the address of
    // that base, which can differ from the address of the whole object.
    EXPECT_EQ(handler, static_cast<a::IComponentHandler*>(host.get()));
    // A successful query hands out a reference that the caller has to give back.
    static_cast<a::IComponentHandler*>(handler)->release();
    EXPECT_EQ(host->queryInterface(a::iid_text(a::IBStream::iid), &obj), a::kNoInterface);

    // The argument is a set of bits: 1 alone leaves the latency flag down, while 9 raises it
    // because it contains 8.
    host->restartComponent(1);
    EXPECT_FALSE(host->latency_changed.load());
    host->restartComponent(8 | 1);
    EXPECT_TRUE(host->latency_changed.load());
}

// A plug-in whose editor talks to its controller through connection points
// has the host make its messages: the message keeps its id, its attribute
// list keeps each kind of value under its name, and what was not set, or was
// set as another kind, is not found.
TEST(Vst3HostObjects, HostMakesMessagesWithAttributeLists) {
    auto host = HostContext::make();
    // The ids are constant, but createInstance takes them as non-const char pointers.
    auto iid = [](const a::Iid& id) { return const_cast<char*>(a::iid_text(id)); };
    void* obj = nullptr;
    ASSERT_EQ(host->createInstance(iid(a::IMessage::iid), iid(a::IMessage::iid), &obj), a::kResultOk);
    ASSERT_NE(obj, nullptr);
    auto* message = static_cast<a::IMessage*>(obj);
    EXPECT_EQ(message->getMessageID(), nullptr);
    message->setMessageID("parameter-set");
    EXPECT_STREQ(message->getMessageID(), "parameter-set");
    a::IAttributeList* list = message->getAttributes();
    ASSERT_NE(list, nullptr);

    a::int64 i = 0;
    double f = 0.0;
    EXPECT_EQ(list->setInt("rindex", 17), a::kResultOk);
    EXPECT_EQ(list->setFloat("value", 0.25), a::kResultOk);
    EXPECT_EQ(list->setInt("rindex", 18), a::kResultOk);  // replaced
    EXPECT_EQ(list->getInt("rindex", i), a::kResultOk);
    EXPECT_EQ(i, 18);
    EXPECT_EQ(list->getFloat("value", f), a::kResultOk);
    EXPECT_EQ(f, 0.25);
    EXPECT_EQ(list->getFloat("rindex", f), a::kResultFalse);  // an integer, not a float
    EXPECT_EQ(list->getInt("missing", i), a::kResultFalse);
    EXPECT_EQ(list->getInt(nullptr, i), a::kInvalidArgument);

    const a::TChar text[] = u"gain";
    EXPECT_EQ(list->setString("name", text), a::kResultOk);
    // The size argument counts bytes, not characters: this buffer passes 16, and the small one
    // below passes 6, which is room for two letters and the terminator.
    a::TChar out[8];
    EXPECT_EQ(list->getString("name", out, sizeof out), a::kResultOk);
    EXPECT_EQ(std::u16string(out), u"gain");
    a::TChar small[3];
    EXPECT_EQ(list->getString("name", small, sizeof small), a::kResultOk);  // cut, terminated
    EXPECT_EQ(std::u16string(small), u"ga");

    // The zero in the middle shows that the given size, not a terminator, decides how much is
    // kept.
    const unsigned char bytes[] = {1, 2, 0, 255};
    EXPECT_EQ(list->setBinary("blob", bytes, 4), a::kResultOk);
    // getBinary hands out a pointer instead of filling a caller's buffer, so the bytes are
    // compared before the message is released.
    const void* data = nullptr;
    a::uint32 size = 0;
    ASSERT_EQ(list->getBinary("blob", data, size), a::kResultOk);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(data, bytes, 4), 0);
    message->release();

    // A bare attribute list, and kinds of object the host does not make.
    ASSERT_EQ(host->createInstance(iid(a::IAttributeList::iid), iid(a::IAttributeList::iid), &obj), a::kResultOk);
    static_cast<a::IAttributeList*>(obj)->release();
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(host->createInstance(iid(a::IBStream::iid), iid(a::IBStream::iid), &obj), a::kResultFalse);
    EXPECT_EQ(obj, nullptr);
    // The class is one the host makes, but the interface asked for is not one a message offers, so
    // this is refused and the pointer cleared too.
    EXPECT_EQ(host->createInstance(iid(a::IMessage::iid), iid(a::IBStream::iid), &obj), a::kResultFalse);
    EXPECT_EQ(obj, nullptr);
}

// beginEdit … endEdit brackets one gesture per parameter; gestures on two
// parameters overlap, and forgetting them (a closed editor) ends them all.
TEST(Vst3HostObjects, EditGesturesOpenAndClose) {
    auto host = HostContext::make();
    EXPECT_FALSE(host->gesture_open());
    host->beginEdit(4);
    host->performEdit(4, 0.5);
    EXPECT_TRUE(host->gesture_open());
    host->beginEdit(5);
    // Closing 4 leaves 5 open, so the host still reports a gesture.
    host->endEdit(4);
    EXPECT_TRUE(host->gesture_open());
    host->endEdit(9);  // never begun: changes nothing
    EXPECT_TRUE(host->gesture_open());
    host->endEdit(5);
    EXPECT_FALSE(host->gesture_open());
    host->beginEdit(4);
    // Ends the gestures only; the value sent for parameter 4 is still pending and is taken below.
    host->end_gestures();
    EXPECT_FALSE(host->gesture_open());
    EXPECT_EQ(host->take_edits(), (std::vector<std::pair<a::ParamID, double>>{{4, 0.5}}));
}

// Pending edits are keyed by parameter id and come out in the order in which each id first
// arrived. A later value replaces the earlier one in its slot, and taking the edits empties the
// store.
TEST(Vst3HostObjects, EditsKeepOneEntryPerIdUpTo256) {
    auto host = HostContext::make();
    const double inf = std::numeric_limits<double>::infinity();
    // Values that are not finite are dropped, not clamped, so no entry appears for id 1.
    host->performEdit(1, std::nan(""));
    host->performEdit(1, inf);
    EXPECT_TRUE(host->take_edits().empty());
    // 0.25 replaces the first value for id 1 without moving it behind id 2, and -3 is raised to
    // the lower bound 0.0.
    host->performEdit(1, 1.7);
    host->performEdit(2, -3);
    host->performEdit(1, 0.25);
    EXPECT_EQ(host->take_edits(), (std::vector<std::pair<a::ParamID, double>>{{1, 0.25}, {2, 0.0}}));

    // Ids 0 to 255 fill the store, and the 44 new ids after them are dropped. Being full blocks
    // new ids only, not updates to pending ones.
    for (a::ParamID id = 0; id < 300; ++id) host->performEdit(id, 0.5);
    host->performEdit(3, 0.75);  // pending id: still updated
    const auto edits = host->take_edits();
    ASSERT_EQ(edits.size(), 256u);
    EXPECT_EQ(edits[3], (std::pair<a::ParamID, double>{3, 0.75}));
    EXPECT_EQ(edits.back().first, 255u);
    EXPECT_TRUE(host->take_edits().empty());
}

// The list holds 1024 events, at indices 0 to 1023. A full list answers kResultFalse, while a null
// event is an invalid argument even when the list is full.
TEST(Vst3HostObjects, EventListLimitsAndIndices) {
    auto list = EventList::make();
    a::Event e{};
    e.type = a::kNoteOnEvent;
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(list->addEvent(&e), a::kResultOk);
    EXPECT_EQ(list->addEvent(&e), a::kResultFalse);
    EXPECT_EQ(list->addEvent(nullptr), a::kInvalidArgument);
    EXPECT_EQ(list->getEventCount(), 1024);
    a::Event out{};
    EXPECT_EQ(list->getEvent(1023, &out), a::kResultOk);
    EXPECT_EQ(list->getEvent(1024, &out), a::kInvalidArgument);
    EXPECT_EQ(list->getEvent(-1, &out), a::kInvalidArgument);
    EXPECT_EQ(list->getEvent(0, nullptr), a::kInvalidArgument);
    // A busy lock: answers empty or refused, never waits.
    std::lock_guard lock(list->mutex);
    // This same thread holds the lock, so a call that waited for it would never return.
    EXPECT_EQ(list->getEventCount(), 0);
    EXPECT_EQ(list->addEvent(&e), a::kResultFalse);
}

// There is one queue per parameter id, and each queue keeps only its latest point. Asking again
// for a known id returns the same queue and index.
TEST(Vst3HostObjects, ParameterChangesAndQueues) {
    auto changes = ParamChanges::make();
    a::int32 index = -1;
    EXPECT_EQ(changes->addParameterData(nullptr, &index), nullptr);
    const a::ParamID seven = 7;
    auto* q = changes->addParameterData(&seven, &index);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(q->getPointCount(), 0);
    // The second point replaces the first, so the queue ends with one point at offset 9 and index
    // 1 is out of range.
    q->addPoint(3, 0.25, &index);
    q->addPoint(9, 0.75, &index);
    EXPECT_EQ(q->getPointCount(), 1);
    a::int32 offset = 0;
    double value = 0;
    EXPECT_EQ(q->getPoint(0, &offset, &value), a::kResultOk);
    EXPECT_EQ(offset, 9);
    EXPECT_EQ(value, 0.75);
    EXPECT_EQ(q->getPoint(1, &offset, &value), a::kInvalidArgument);
    EXPECT_EQ(q->getPoint(0, nullptr, &value), a::kInvalidArgument);
    EXPECT_EQ(changes->addParameterData(&seven, &index), q);
    EXPECT_EQ(index, 0);

    // Ids 100 to 1122 add 1023 queues to the one for id 7, which reaches the limit of 1024.
    for (a::ParamID id = 100; id < 1123; ++id) ASSERT_NE(changes->addParameterData(&id, &index), nullptr);
    EXPECT_EQ(changes->getParameterCount(), 1024);
    const a::ParamID fresh = 5000;
    EXPECT_EQ(changes->addParameterData(&fresh, &index), nullptr);
    EXPECT_EQ(changes->getParameterData(1024), nullptr);
    EXPECT_EQ(changes->getParameterData(-1), nullptr);
    // The pointer from the first call still matches after 1023 more queues, so growth must not
    // move existing ones.
    EXPECT_EQ(changes->getParameterData(0), q);
}

// Seeking clamps to the range from 0 to the size: -5 lands on 0, and 100 past that lands on 6. An
// unknown seek mode is an error, but reading at the end succeeds with a count of 0.
TEST(Vst3HostObjects, MemoryStreamReadsWritesAndSeeks) {
    auto s = MemoryStream::make();
    char data[] = "abcdef";
    a::int32 n = -1;
    EXPECT_EQ(s->write(data, 6, &n), a::kResultOk);
    EXPECT_EQ(n, 6);
    a::int64 pos = -1;
    EXPECT_EQ(s->seek(-5, a::kIBSeekSet, &pos), a::kResultOk);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(s->seek(100, a::kIBSeekCur, &pos), a::kResultOk);
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(s->seek(0, 7, &pos), a::kInvalidArgument);
    char buf[8] = {};
    EXPECT_EQ(s->read(buf, 8, &n), a::kResultOk);
    EXPECT_EQ(n, 0);
    // Two before the end is position 4, so a request for 8 bytes yields only the last two. The
    // null result pointer is allowed here.
    s->seek(-2, a::kIBSeekEnd, nullptr);
    EXPECT_EQ(s->read(buf, 8, &n), a::kResultOk);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(s->tell(nullptr), a::kInvalidArgument);
    s->seek(2, a::kIBSeekSet, nullptr);
    EXPECT_EQ(s->read(nullptr, 3, &n), a::kResultOk);  // counts without copying or moving
    EXPECT_EQ(n, 3);
    EXPECT_EQ(s->tell(&pos), a::kResultOk);
    EXPECT_EQ(pos, 2);
    // Writing past the end pads with zeros.
    s->seek(0, a::kIBSeekEnd, nullptr);
    // The position is the end, 6, so this byte is appended and the stream grows to seven.
    EXPECT_EQ(s->write(data, 1, &n), a::kResultOk);
    EXPECT_EQ(s->take(), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'a'}));

    // A write ending past 64 MiB is refused whole (the count is checked before any byte is read).
    auto big = MemoryStream::make();
    big->write(data, 2, &n);
    // 2 + 67108863 is 67108865, one byte over the limit of 67108864. Position and contents stay as
    // they were.
    EXPECT_EQ(big->write(data, 67108863, &n), a::kResultFalse);
    EXPECT_EQ(big->tell(&pos), a::kResultOk);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(big->take().size(), 2u);
}

// A literal passed here ends at its first zero byte, so blobs with zeros inside are written out as
// vectors.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The layout is a four-byte tag, then each part behind its 32-bit length, lowest byte first. For
// "abc" and "zz" that is 4 + 4 + 3 + 4 + 2 = 17 bytes.
TEST(Vst3State, FramingIsByteExact) {
    const auto blob = frame_state(bytes("abc"), bytes("zz"));
    ASSERT_TRUE(blob);
    EXPECT_EQ(*blob, (std::vector<std::uint8_t>{'S', 'W', 'V', '3', 3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 'z', 'z'}));
    const auto parts = unframe_state(*blob);
    ASSERT_TRUE(parts);
    EXPECT_EQ(std::string(parts->component.begin(), parts->component.end()), "abc");
    EXPECT_EQ(std::string(parts->controller.begin(), parts->controller.end()), "zz");

    // An empty controller part still writes its length, giving 13 bytes.
    EXPECT_EQ(*frame_state(bytes("q"), {}), (std::vector<std::uint8_t>{'S', 'W', 'V', '3', 1, 0, 0, 0, 'q', 0, 0, 0, 0}));
}

// The two lengths must account for the blob exactly, so one byte more or less is refused.
TEST(Vst3State, UnframingRefusesBadLengths) {
    auto blob = *frame_state(bytes("abc"), bytes("zz"));
    auto longer = blob;
    longer.push_back(0);
    auto shorter = blob;
    shorter.pop_back();
    EXPECT_FALSE(unframe_state(longer));
    EXPECT_FALSE(unframe_state(shorter));
    EXPECT_FALSE(unframe_state({}));
    // The tag is complete but only one byte of the length follows, so this is refused and not
    // taken as foreign state.
    EXPECT_FALSE(unframe_state(bytes("SWV3\x01")));
    // Lengths near 2^32 must not wrap when added.
    std::vector<std::uint8_t> wrap = {'S', 'W', 'V', '3', 0xF4, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_FALSE(unframe_state(wrap));
    const std::vector<std::uint8_t> empty_parts = {'S', 'W', 'V', '3', 0, 0, 0, 0, 0, 0, 0, 0};
    auto parts = unframe_state(empty_parts);
    ASSERT_TRUE(parts);
    EXPECT_TRUE(parts->component.empty());
    // Foreign or short state is all component state.
    for (auto text : {"ab", "abcdef", "SWV"}) {
        // "SWV" is only part of the tag, so it counts as foreign like the others.
        const auto b = bytes(text);
        parts = unframe_state(b);
        ASSERT_TRUE(parts) << text;
        EXPECT_EQ(parts->component.size(), b.size());
        EXPECT_TRUE(parts->controller.empty());
    }
}

}  // namespace
