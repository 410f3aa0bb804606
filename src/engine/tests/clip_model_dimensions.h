#pragma once
// What the clip model offers, read from the model itself so a test that sweeps
// it follows the model when it grows: the kinds of clip content (the content
// variant's alternatives), the track kind that holds each, and the lock flags
// a clip carries (its boolean "..._locked" fields, as its JSON writer names
// them). A content alternative added later fails to compile here until it
// gets a maker and a track; a lock flag added later is swept without a word.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/writer.h"
#include "model/clip.h"
#include "model/track.h"

namespace quorvane::engine::test {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using ContentVariant = decltype(model::ClipContent::value);
inline constexpr std::size_t kContentKinds = std::variant_size_v<ContentVariant>;

namespace detail {
template <std::size_t... I>
ContentVariant alternative_at(std::size_t index, std::index_sequence<I...>) {
    ContentVariant out;
    ((I == index ? (void)out.template emplace<I>() : void()), ...);
    return out;
}
}  // namespace detail

// A default value of the content alternative with this index.
inline ContentVariant content_alternative(std::size_t index) {
    return detail::alternative_at(index, std::make_index_sequence<kContentKinds>{});
}

inline model::ClipContent as_content(ContentVariant v) {
    model::ClipContent out;
    out.value = std::move(v);
    return out;
}

// Every kind of clip content, in the variant's order.
inline std::vector<model::ClipContent::Kind> clip_kinds() {
    std::vector<model::ClipContent::Kind> out;
    for (std::size_t i = 0; i < kContentKinds; ++i) out.push_back(as_content(content_alternative(i)).kind());
    return out;
}

// What stands for one piece of material in a clip of any kind: a source for
// audio, a movie for video, a pitch and a note count for MIDI.
struct Material {
    model::SourceId source;
    model::SourceId movie;
    std::uint8_t pitch = 60;
    int notes = 0;
};

// Content of the given kind playing the material: MIDI holds a note on each
// beat (960 ticks), half a beat long.
inline model::ClipContent make_content(model::ClipContent::Kind kind, const Material& m) {
    auto v = content_alternative(static_cast<std::size_t>(kind));
    std::visit(Overloaded{[&](model::AudioContent& a) { a = model::AudioContent{m.source, 0}; },
                          [&](model::MidiContent& c) {
                              midi::Sequence seq;
                              for (int k = 0; k < m.notes; ++k) {
                                  midi::Note n;
                                  n.pitch = m.pitch;
                                  n.start = k * 960;
                                  n.length = 480;
                                  seq.notes.push_back(n);
                              }
                              c = model::MidiContent{model::Cow<midi::Sequence>(std::move(seq))};
                          },
                          [&](model::VideoContent& c) { c = model::VideoContent{m.movie, 0}; }},
               v);
    return as_content(std::move(v));
}

// The track kind whose tracks hold clips of this kind.
inline model::TrackKind track_kind_for(model::ClipContent::Kind kind) {
    const auto v = content_alternative(static_cast<std::size_t>(kind));
    return std::visit(Overloaded{[](const model::AudioContent&) { return model::TrackKind::Audio; },
                                 [](const model::MidiContent&) { return model::TrackKind::Instrument; },
                                 [](const model::VideoContent&) { return model::TrackKind::Video; }},
                      v);
}

// Every track kind whose tracks hold clips of this kind: MIDI lies on
// instrument tracks and on MIDI tracks alike.
inline std::vector<model::TrackKind> track_kinds_for(model::ClipContent::Kind kind) {
    const auto v = content_alternative(static_cast<std::size_t>(kind));
    return std::visit(
        Overloaded{[](const model::AudioContent&) { return std::vector{model::TrackKind::Audio}; },
                   [](const model::MidiContent&) {
                       return std::vector{model::TrackKind::Instrument, model::TrackKind::Midi};
                   },
                   [](const model::VideoContent&) { return std::vector{model::TrackKind::Video}; }},
        v);
}

inline std::string kind_name(model::ClipContent::Kind kind) {
    json::Value v;
    {
        json::Writer w(v);
        model::write_json(w, as_content(content_alternative(static_cast<std::size_t>(kind))));
    }
    return v.is_object() && !v.empty() ? v.begin().key() : "?";
}

// The clip's lock flags: its boolean fields whose JSON name ends in "_locked".
inline std::vector<std::string> lock_flags() {
    json::Value v;
    {
        json::Writer w(v);
        model::write_json(w, model::Clip{});
    }
    std::vector<std::string> out;
    for (const auto& [key, value] : v.items())
        if (value.is_boolean() && key.ends_with("_locked")) out.push_back(key);
    return out;
}

// Sets one flag of the clip through its JSON form; false when the clip does
// not read back.
inline bool set_flag(model::Clip& clip, const std::string& flag) {
    json::Value v;
    {
        json::Writer w(v);
        model::write_json(w, clip);
    }
    v[flag] = true;
    model::Clip back;
    if (!model::read_json(v, back)) return false;
    clip = std::move(back);
    return true;
}

}  // namespace quorvane::engine::test
