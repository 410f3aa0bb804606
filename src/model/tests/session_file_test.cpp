/*
 * Tests the session file as a whole: the text to_json writes, what from_json accepts, and the
 * message for each kind of broken input. The helpers at the top turn a session into text or a
 * parsed JSON value, and a text into its error message. Many tests take a good session, change one
 * spot in its text or value, and read it again. Others send default, golden or generated sessions
 * through both directions and compare the value and the text. The warning log is shared between
 * tests, so those that count warnings empty it first.
 */
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/b64.h"
#include "model/session.h"
#include "model/text_utf8.h"
#include "golden_session.h"
#include "session_gen.h"
#include "test_records.h"

namespace quorvane::model {
namespace {

// Returns an empty string after a failed write, because a GoogleTest ASSERT cannot be used in a
// function that returns a value. The caller runs on, and its own comparisons then fail too.
std::string text_of(const Session& s) {
    auto text = s.to_json();
    EXPECT_TRUE(text) << text.error().message();
    return text ? *text : std::string();
}

// The message of a text that must fail to read.
std::string error_of(std::string_view text) {
    auto s = Session::from_json(text);
    // A text that reads by mistake gives "(read)", which matches no expected message, so the
    // caller's comparison fails and shows why.
    return s ? std::string("(read)") : s.error().message();
}

json::Value value_of(const Session& s) { return json::Value::parse(text_of(s)); }

// Goes through text again, so the change made to the value is seen by the same reader that opens
// files.
std::string value_error_of(const json::Value& v) { return error_of(v.dump()); }

std::string read_file(const std::string& path) {
    // Binary mode keeps line endings untouched, which the byte-for-byte comparison needs. A file
    // that cannot be opened gives an empty string, so the caller has to check for that.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(SessionFile, VersionAndSyntaxErrors) {
    // The cases also fix the order of the checks. Syntax comes first: the stray x is reported at
    // column 23 although name is missing too. Then comes the version, so version 2 is refused
    // without a word about the other absent keys. Only version 1 gets as far as the missing name.
    // A version too large for 32 bits is reported as 4294967295, the largest value that fits.
    const std::pair<std::string, std::string> cases[] = {
        {"", "not a Quorvane session: EOF while parsing a value at line 1 column 0"},
        {"x", "not a Quorvane session: expected value at line 1 column 1"},
        {"[]", "not a Quorvane session: missing format_version"},
        {"{}", "not a Quorvane session: missing format_version"},
        {R"({"format_version": -1})", "not a Quorvane session: missing format_version"},
        {R"({"format_version": 1.0})", "not a Quorvane session: missing format_version"},
        {R"({"format_version": "1"})", "not a Quorvane session: missing format_version"},
        {R"({"format_version": null})", "not a Quorvane session: missing format_version"},
        {R"({"format_version": 2})", "session file version 2 is newer than this Quorvane supports"},
        {R"({"format_version": 99999999999})", "session file version 4294967295 is newer than this Quorvane supports"},
        {R"({"format_version": 1})", "not a Quorvane session: missing field `name`"},
        {R"({"format_version": 1} x)", "not a Quorvane session: trailing characters at line 1 column 23"},
        {"17", "not a Quorvane session: missing format_version"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

TEST(SessionFile, DefaultSessionTextAndRoundTrip) {
    const Session s = Session::make_default();
    const std::string text = text_of(s);
    EXPECT_TRUE(text.starts_with("{\n  \"format_version\": 1,\n  \"name\": \"Untitled\",\n  \"sample_rate\": 48000,\n"))
        << text;
    EXPECT_NE(text.find("\n  \"tracks\": [],\n  \"sources\": [],\n  \"videos\": [],\n  \"busses\": [],\n"),
              std::string::npos);
    EXPECT_NE(text.find("\"outputs\": [\n    {\n      \"name\": \"Out 1-2\",\n      \"first_channel\": 0,\n"),
              std::string::npos);
    // The text ends at the closing brace, with no newline after it.
    EXPECT_TRUE(text.ends_with("  \"next_id\": 1,\n  \"comments\": \"\",\n  \"midi_originals\": {}\n}")) << text;
    auto back = Session::from_json(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, s);
    EXPECT_EQ(text_of(*back), text);
}

TEST(SessionFile, KeysInFileOrderAndDefaultedKeys) {
    json::Value v = value_of(Session::make_default());
    const std::vector<std::string> order = {
        "format_version", "name", "sample_rate", "bit_depth", "frame_rate", "timecode_start", "tempo",
        "key_signatures", "tracks", "sources", "videos", "busses", "outputs", "markers", "groups", "edit",
        "next_id", "comments", "midi_originals"};
    EXPECT_EQ(v.size(), order.size());
    // Written in declaration order.
    const std::string text = text_of(Session::make_default());
    std::size_t at = 0;
    for (const auto& key : order) {
        // Top-level keys stand after a newline and exactly two spaces, so a nested "name" cannot
        // match. Each search starts where the last key was found, so a key written too early is
        // not found and the assertion fails.
        const auto found = text.find("\n  \"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    // The four defaulted keys may be missing; the next write has all 19 again.
    for (const char* key : {"videos", "key_signatures", "comments", "midi_originals"}) v.erase(key);
    auto s = Session::from_json(v.dump());
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_TRUE(s->videos.empty() && s->key_signatures.empty() && s->comments.empty() && s->midi_originals->empty());
    // Reading without the four keys must not make the next write shorter.
    EXPECT_EQ(value_of(*s).size(), 19u);
    // Every other key is required.
    const json::Value full = value_of(Session::make_default());
    for (const auto& key : order) {
        // format_version is left out of this loop because its absence has a message of its own,
        // without the word field; the other four have defaults.
        if (key == "format_version" || key == "videos" || key == "key_signatures" || key == "comments" ||
            key == "midi_originals") {
            continue;
        }
        // A fresh copy each time, so exactly one key is missing and the message can only name that
        // one.
        json::Value less = full;
        less.erase(key);
        EXPECT_EQ(value_error_of(less), "not a Quorvane session: missing field `" + key + "`");
    }
}

TEST(SessionFile, VersionZeroIsKept) {
    json::Value v = value_of(Session::make_default());
    v["format_version"] = 0;
    auto s = Session::from_json(v.dump());
    ASSERT_TRUE(s) << s.error().message();
    // An older version number is neither refused nor raised to 1, and the next write repeats it.
    EXPECT_EQ(s->format_version, 0u);
    EXPECT_TRUE(text_of(*s).starts_with("{\n  \"format_version\": 0,"));
}

TEST(SessionFile, DuplicateAndUnknownKeys) {
    std::string text = text_of(Session::make_default());
    // The first "name" in the text is the session's own, as it directly follows format_version.
    // After the insertion the key stands there twice, and the later value, Second, must win. The
    // unknown key is skipped and not carried into the next write.
    text.insert(text.find("\"name\""), "\"name\": \"First\",\n  \"future_feature\": {\"x\": [1, 2]},\n  ");
    // 10 is the length of "Untitled" with its two quotes.
    text.replace(text.find("\"Untitled\""), 10, "\"Second\"");
    auto s = Session::from_json(text);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->name, "Second");
    EXPECT_EQ(text_of(*s).find("future_feature"), std::string::npos);
}

TEST(SessionFile, StoredPerformances) {
    Session base = Session::make_default();
    base.add_track(TrackKind::Midi, ChannelFormat::Mono);
    Clip c = Clip::midi("m", 10, midi::Sequence{});
    c.id = ClipId{7};
    // Adds a second playlist beside the track's own, so the clip can only be found by a search
    // that goes past the active one.
    base.tracks.mut(0).mut().playlists.push_back(Cow<Playlist>(Playlist{"alt", {c}}));
    json::Value v = value_of(base);
    // The clip's id 7 was set by hand, so the next id is moved past it.
    v["next_id"] = 8;
    v["midi_originals"] = json::Value::parse(R"({"7": {"notes": [], "ctrls": []}, "10": {"notes": [], "ctrls": []},
                                                 "2": {"notes": [[1, 2, 3, 4, 5, 6]], "ctrls": []}})");
    auto s = Session::from_json(v.dump());
    ASSERT_TRUE(s) << s.error().message();
    // Only clip 7 exists (on an inactive playlist); the others were dropped by the repair.
    ASSERT_EQ(s->midi_originals->size(), 1u);
    EXPECT_TRUE(s->midi_originals->contains(7));

    // Written in numeric order of the ids.
    Session many = base;
    // Inserted out of order, with ids whose text order differs from their numeric order: sorted as
    // strings, 10 would come before 2 and 7.
    for (std::uint64_t id : {10u, 2u, 7u}) many.midi_originals.mut()[id] = Cow<midi::Sequence>();
    const std::string text = text_of(many);
    EXPECT_LT(text.find("\"2\": {"), text.find("\"7\": {"));
    EXPECT_LT(text.find("\"7\": {"), text.find("\"10\": {"));

    // Keys that are not plainly a number, through a letter or a leading space, get one message.
    // Keys that are numbers but not unsigned integers get another that quotes the number.
    const std::pair<std::string, std::string> bad[] = {
        {"x7", "invalid value: expected key to be a number in quotes"},
        {"7x", "invalid value: expected key to be a number in quotes"},
        {" 7", "invalid value: expected key to be a number in quotes"},
        {"-1", "invalid value: integer `-1`, expected u64"},
        {"1.5", "invalid type: floating point `1.5`, expected u64"},
    };
    for (const auto& [key, message] : bad) {
        json::Value w = v;
        w["midi_originals"] = json::Value::object();
        // The stored value is well formed, so only the key can cause the error.
        w["midi_originals"][key] = json::Value::parse(R"({"notes": [], "ctrls": []})");
        EXPECT_EQ(value_error_of(w), "not a Quorvane session: " + message) << key;
    }
}

TEST(SessionFile, RecordErrorsComeWithThePrefix) {
    const json::Value base = value_of(testing::golden_session());
    // Applies one change to a copy of the golden session and returns the read error, so the cases
    // do not affect each other.
    const auto with = [&](const std::function<void(json::Value&)>& change) {
        json::Value v = base;
        change(v);
        return value_error_of(v);
    };
    EXPECT_EQ(with([](json::Value& v) { v["bit_depth"] = "Int20"; }),
              "not a Quorvane session: unknown variant `Int20`, expected one of `Int16`, `Int24`, `Float32`");
    EXPECT_EQ(with([](json::Value& v) { v["tracks"][0]["playlists"][0]["clips"][0]["gain_db"] = nullptr; }),
              "not a Quorvane session: invalid type: null, expected f32");
    EXPECT_EQ(with([](json::Value& v) { v["edit"]["tool"] = "Hand"; }),
              "not a Quorvane session: unknown variant `Hand`, expected one of `Zoom`, `Trim`, `Selector`, "
              "`Grabber`, `Scrubber`, `Pencil`, `Smart`");
    // The letter is stored as a string but must hold a single character; two are refused, not cut
    // to the first.
    EXPECT_EQ(with([](json::Value& v) { v["groups"][0]["letter"] = "ab"; }),
              "not a Quorvane session: invalid value: string \"ab\", expected a character");
    EXPECT_EQ(with([](json::Value& v) { v["key_signatures"][0] = json::Value::parse("[0]"); }),
              "not a Quorvane session: invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(with([](json::Value& v) { v["next_id"] = -3; }),
              "not a Quorvane session: invalid value: integer `-3`, expected u64");
    EXPECT_EQ(with([](json::Value& v) { v["sources"][0].erase("format"); }),
              "not a Quorvane session: missing field `format`");
}

// Every value of a full session, replaced by one of another JSON type, fails
// the read with a message: none is taken silently, none crashes.
TEST(SessionFile, WrongTypeAnywhereFails) {
    const json::Value base = value_of(testing::golden_session());
    std::vector<json::Value::json_pointer> paths;
    // A std::function, because the lambda has to call itself by name. It records objects and
    // arrays as well as the values inside them, so whole containers are replaced too.
    const std::function<void(const json::Value&, const json::Value::json_pointer&)> walk =
        [&](const json::Value& node, const json::Value::json_pointer& at) {
            // The root has an empty pointer and is left out: replacing it would test the document,
            // not a value within it.
            if (!at.empty()) paths.push_back(at);
            if (node.is_object()) {
                for (const auto& [k, child] : node.items()) walk(child, at / k);
            } else if (node.is_array()) {
                for (std::size_t i = 0; i < node.size(); ++i) walk(node[i], at / i);
            }
        };
    walk(base, json::Value::json_pointer());
    // Guards against a golden session that has shrunk so far that the loop below would prove
    // little.
    ASSERT_GT(paths.size(), 500u);
    std::size_t failed = 0;
    for (const auto& at : paths) {
        const json::Value& old = base[at];
        // A value of a different kind: texts become numbers, nulls (absent optional
        // values, which texts would fill) booleans, everything else a text.
        json::Value replacement = old.is_string() ? json::Value(12) : json::Value("wrong");
        // Must come after the line above, which has already chosen a text for null. A text could
        // be a valid value for an empty optional string, and the read would then succeed.
        if (old.is_null()) replacement = true;
        json::Value v = base;
        v[at] = replacement;
        const std::string message = value_error_of(v);
        // The version is checked before the records, so a text there is reported as a missing
        // version and not as a wrong type.
        if (at.to_string() == "/format_version") {
            EXPECT_EQ(message, "not a Quorvane session: missing format_version");
        } else {
            EXPECT_TRUE(message.starts_with("not a Quorvane session: ")) << at.to_string() << ": " << message;
        }
        if (message != "(read)") ++failed;
    }
    EXPECT_EQ(failed, paths.size());
}

TEST(SessionFile, TruncatedTextsFail) {
    const std::string text = text_of(testing::golden_session());
    // Steps of 7 keep the number of reads down while the cuts still fall inside keys, numbers and
    // strings. As the text ends with its closing brace, every shorter piece is incomplete.
    for (std::size_t n = 0; n < text.size(); n += 7) {
        const std::string message = error_of(std::string_view(text).substr(0, n));
        ASSERT_TRUE(message.starts_with("not a Quorvane session: ")) << n << ": " << message;
        // A position in the message shows that the cut was caught as a syntax error, not later as
        // a missing field.
        EXPECT_NE(message.find(" at line "), std::string::npos) << n << ": " << message;
    }
}

TEST(SessionFile, HugeAndDeepInputsFailWithMessages) {
    const std::string base = text_of(Session::make_default());
    // A 100 MB name.
    {
        std::string text = base;
        text.replace(text.find("\"Untitled\""), 10, "\"" + std::string(100'000'000, 'a') + "\"");
        EXPECT_EQ(error_of(text), "not a Quorvane session: a string longer than 94371840 bytes at line 3 column 11");
    }
    // A string just under the limit reads, and an escaped quote does not end it early.
    {
        std::string long_name(1'000'000, 'b');
        // In the file these are four characters, an escaped quote and an escaped backslash. They
        // decode to two, hence the size of 1,000,002 below.
        long_name += "\\\"\\\\";
        std::string text = base;
        text.replace(text.find("\"Untitled\""), 10, "\"" + long_name + "\"");
        auto s = Session::from_json(text);
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(s->name.size(), 1'000'002u);
        EXPECT_TRUE(s->name.ends_with("\"\\"));
    }
    // Deep nesting where any value is ignored.
    {
        std::string text = base;
        const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
        text.insert(1, "\"unknown\": " + deep + ",");
        const std::string message = error_of(text);
        EXPECT_TRUE(message.starts_with("not a Quorvane session: recursion limit exceeded at line 1 column "))
            << message.substr(0, 200);
    }
    // A million tracks that are not tracks.
    {
        std::string text = base;
        std::string zeros = "[";
        for (int i = 0; i < 1'000'000; ++i) zeros += i == 0 ? "0" : ",0";
        zeros += "]";
        // 12 is the length of the replaced text, from the quote before tracks to the closing
        // bracket. The first element already fails, and the message speaks of that one only.
        text.replace(text.find("\"tracks\": []"), 12, "\"tracks\": " + zeros);
        EXPECT_EQ(error_of(text), "not a Quorvane session: invalid type: integer `0`, expected struct Track");
    }
    // A long wrong-typed text gives a bounded message that is still valid UTF-8.
    {
        json::Value v = value_of(Session::make_default());
        std::string long_text;
        // Each é takes two bytes in UTF-8, so the text is 800,000 bytes long and a cut at a fixed
        // byte count could split a character.
        for (int i = 0; i < 400'000; ++i) long_text += "é";
        v["sample_rate"] = long_text;
        const std::string message = value_error_of(v);
        EXPECT_TRUE(message.starts_with("not a Quorvane session: invalid type: string \"ééé")) << message.substr(0, 80);
        EXPECT_LE(message.size(), 4200u);
        EXPECT_TRUE(message.ends_with("…"));
        EXPECT_EQ(first_chars(message, message.size()).size(), message.size());
        // Every byte belongs to a whole character.
        std::size_t i = 0;
        while (i < message.size()) {
            // Bytes of the form 10xxxxxx continue a character, so k stops at the next first byte.
            // For é, which is C3 A9, i stands on C3, k steps over A9, and the piece checked is two
            // bytes long.
            std::size_t k = i + 1;
            while (k < message.size() && (static_cast<unsigned char>(message[k]) & 0xC0) == 0x80) ++k;
            ASSERT_TRUE(single_scalar(std::string_view(message).substr(i, k - i))) << "at byte " << i;
            i = k;
        }
    }
}

// A processor's saved state as large as the base64 reader takes (about 64 MiB
// of bytes) is a string of up to 89478488 characters in the file; a session that
// holds one must open again.
TEST(SessionFile, LargeProcessorStatesReadBack) {
    // Base64 writes four characters for every three bytes: 64 MiB is 67,108,864 bytes, or
    // 22,369,622 groups when rounded up, which gives 89,478,488 characters. If the string limit
    // fell below that, a state could be saved and then not be opened.
    static_assert(kMaxSessionStringBytes >= 89478488);
    Session s = Session::make_default();
    s.add_track(TrackKind::Instrument, ChannelFormat::Stereo);
    // 50 MiB, or 52,428,800 bytes, becomes 69,905,068 characters of base64, which is well within
    // the string limit.
    std::vector<std::uint8_t> bytes(50u << 20);
    // The multiplication binds before the shift, so each byte is bits 24 to 31 of the product:
    // index 1 gives 158 and index 2 gives 60. The data varies but is the same on every run.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    Insert synth = Insert::make("vst3:0123456789ABCDEF0123456789ABCDEF");
    synth.set_state_bytes(bytes);
    s.tracks.mut(0).mut().instrument = std::move(synth);
    const std::string text = text_of(s);
    auto back = Session::from_json(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, s);
    // Checks the bytes themselves, as the comparison above would also hold if both sessions had
    // the same wrong text.
    EXPECT_EQ(b64::decode(**back->tracks[0]->instrument->state), bytes);
}

// A state text longer than any the reader takes is left out of the file with a
// warning, so the rest of the session still opens.
TEST(SessionFile, StateTooLongForTheReaderIsLeftOut) {
    auto& log = testing::WarningLog::instance();
    // Throws away warnings left by earlier tests, so the count at the end belongs to this test
    // alone.
    log.take();
    Session s = Session::make_default();
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
    Insert eq = Insert::make("eq");
    // One character over the limit, and set directly instead of through set_state_bytes.
    eq.state = Cow<std::string>(std::string(kMaxSessionStringBytes + 1, 'A'));
    s.tracks.mut(0).mut().mixer.inserts[3] = eq;
    const std::string text = text_of(s);
    // Proves that the state of over 94 million characters was not written at all.
    EXPECT_LT(text.size(), 100'000u);
    auto back = Session::from_json(text);
    ASSERT_TRUE(back) << back.error().message();
    const auto& read = back->tracks[0]->mixer.inserts[3];
    ASSERT_TRUE(read);
    EXPECT_EQ(read->plugin, "eq");
    // Only the state is lost; the insert keeps its slot and its plugin name.
    EXPECT_FALSE(read->state);
    EXPECT_EQ(log.take().size(), 1u);
}

TEST(SessionFile, NonFiniteNumbersNeverReachTheFile) {
    auto& log = testing::WarningLog::instance();
    log.take();
    Session s = testing::golden_session();
    Clip& c = s.tracks.mut(0).mut().playlists[0].mut().clips[0];
    c.gain_db = std::numeric_limits<float>::quiet_NaN();
    c.stretch = std::numeric_limits<double>::infinity();
    s.tempo.tempos.mut()[1].bpm = std::numeric_limits<double>::quiet_NaN();
    s.videos[0].duration = -std::numeric_limits<double>::infinity();
    s.edit.zoom.samples_per_px = std::numeric_limits<double>::quiet_NaN();
    s.tracks.mut(0).mut().mixer.volume_db = std::numeric_limits<float>::infinity();
    const std::string text = text_of(s);
    auto back = Session::from_json(text);
    ASSERT_TRUE(back) << back.error().message();
    const Clip& read = back->tracks[0]->playlists[0]->clips[0];
    // Each field has its own replacement: a gain becomes 0, but a stretch becomes 1 and a tempo
    // 120, since zero would make no sense there.
    EXPECT_EQ(read.gain_db, 0.0f);
    EXPECT_EQ(read.stretch, 1.0);
    EXPECT_EQ(back->tempo.tempos[1].bpm, 120.0);
    EXPECT_EQ(back->videos[0].duration, 0.0);
    EXPECT_EQ(back->edit.zoom.samples_per_px, 1024.0);
    // What was written is what the repair makes of the damaged value.
    Session repaired = s;
    repaired.sanitize();
    EXPECT_EQ(read.gain_db, repaired.tracks[0]->playlists[0]->clips[0].gain_db);
    EXPECT_EQ(back->edit.zoom.samples_per_px, repaired.edit.zoom.samples_per_px);
    EXPECT_EQ(back->tracks[0]->mixer.volume_db, repaired.tracks[0]->mixer.volume_db);
    EXPECT_GE(log.take().size(), 5u);
}

TEST(SessionFile, GoldenFixtureRoundTripsByteForByte) {
    const std::string path = std::string(QUORVANE_SOURCE_DIR) + "/tests/data/every_record.swexel";
    const std::string fixture = read_file(path);
    // read_file reports a missing fixture only as an empty string; without this check the failure
    // would look like a syntax error.
    ASSERT_FALSE(fixture.empty()) << path;
    auto s = Session::from_json(fixture);
    ASSERT_TRUE(s) << s.error().message();
    // Ties three things together: the fixture, the session built in code and the writer. A new
    // field or a changed golden session needs a matching change to the fixture file.
    EXPECT_EQ(*s, testing::golden_session());
    EXPECT_EQ(text_of(*s), fixture);
    EXPECT_EQ(text_of(testing::golden_session()), fixture);
}

TEST(SessionFile, RandomSessionsRoundTripExactly) {
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        // Every third seed, 20 of the 60, builds a damaged session, so the repair is exercised as
        // well.
        testing::SessionGen gen(seed, /*damaged=*/seed % 3 == 0);
        Session s = gen.session({.tracks = 4, .clips_per_playlist = 4, .notes_per_midi_clip = 5, .points_per_lane = 4});
        // Reading repairs what it loads, so an unrepaired session could come back different.
        // Repairing it first makes exact equality a fair demand.
        s.sanitize();
        const std::string text = text_of(s);
        auto back = Session::from_json(text);
        ASSERT_TRUE(back) << "seed " << seed << ": " << back.error().message();
        // Equal as values (pool and path aside, which no file holds), and the
        // same text again, so every float came back bit for bit.
        EXPECT_TRUE(back->pool.empty());
        EXPECT_FALSE(back->path);
        ASSERT_EQ(*back, s) << "seed " << seed;
        ASSERT_EQ(text_of(*back), text) << "seed " << seed;
    }
}

TEST(SessionFile, PoolAndPathAreNeverWrittenOrRead) {
    Session s = Session::make_default();
    s.pool.insert(SourceId{1}, SourceAudio::make_shared(audio_io::AudioBuffer{{{0.5f}}, 48000}));
    s.path = "/sessions/song";
    const std::string text = text_of(s);
    EXPECT_EQ(text, text_of(Session::make_default()));
    auto back = Session::from_json(text);
    ASSERT_TRUE(back);
    // Pool and path do count in the comparison, so the sessions differ until both are copied over.
    // That also shows that nothing else was lost.
    EXPECT_NE(*back, s);
    back->pool = s.pool;
    back->path = s.path;
    EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace quorvane::model
