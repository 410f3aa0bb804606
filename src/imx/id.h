#pragma once
// Widget identifiers: 64-bit values combined from a parent identifier and any
// hashable value (texts, numbers, enumerations, pairs of them). The same inputs
// give the same id in every frame and every run.
#include <concepts>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorvane::imx {

class Id {
public:
    constexpr Id() = default;
    static constexpr Id from_raw(std::uint64_t v) { return Id(v); }
    // The id of a text on its own (the root of a widget tree).
    static constexpr Id of(std::string_view text) { return Id(0x9e3779b97f4a7c15ull).with(text); }

    constexpr std::uint64_t value() const { return v_; }
    // ImGui keeps 32-bit ids.
    constexpr std::uint32_t imgui() const {
        auto f = static_cast<std::uint32_t>(v_ ^ (v_ >> 32));
        return f == 0 ? 1u : f;
    }

    constexpr Id with(std::string_view text) const {
        std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a over the bytes
        for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        return Id(mix(v_ ^ mix(h + 0x7f4a7c15ull)));
    }
    template <class T>
        requires(std::integral<T> || std::is_enum_v<T>)
    constexpr Id with(T value) const {
        return Id(mix(v_ ^ mix(static_cast<std::uint64_t>(value) + 0x2545f4914f6cdd1dull)));
    }
    template <class A, class B>
    constexpr Id with(const std::pair<A, B>& p) const {
        return with(p.first).with(p.second);
    }
    template <class T>
        requires(!std::integral<T> && !std::is_enum_v<T> && !std::convertible_to<T, std::string_view> &&
                 requires(const T& t) { std::hash<T>{}(t); })
    Id with(const T& value) const {
        return with(static_cast<std::uint64_t>(std::hash<T>{}(value)));
    }

    friend constexpr bool operator==(Id, Id) = default;
    friend constexpr auto operator<=>(Id, Id) = default;

private:
    explicit constexpr Id(std::uint64_t v) : v_(v) {}
    // splitmix64 finaliser: spreads every input bit over the whole value.
    static constexpr std::uint64_t mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::uint64_t v_ = 0;
};

}  // namespace quorvane::imx

template <>
struct std::hash<quorvane::imx::Id> {
    std::size_t operator()(quorvane::imx::Id id) const noexcept { return static_cast<std::size_t>(id.value()); }
};
