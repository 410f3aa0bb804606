#pragma once
// The error of the ProRes module; its display texts reach users.
#include <cstdint>
#include <expected>
#include <string>

namespace quorvane::video::prores {

struct Error {
    enum class Kind : std::uint8_t { Truncated, Invalid, Unsupported, CorruptSlice };
    Kind kind = Kind::Truncated;
    const char* text = "";       // Invalid / Unsupported: a fixed text
    std::uint32_t picture = 0;   // CorruptSlice
    std::uint32_t slice = 0;     // CorruptSlice

    static Error truncated() { return Error{Kind::Truncated, "", 0, 0}; }
    static Error invalid(const char* t) { return Error{Kind::Invalid, t, 0, 0}; }
    static Error unsupported(const char* t) { return Error{Kind::Unsupported, t, 0, 0}; }
    static Error corrupt_slice(std::uint32_t picture, std::uint32_t slice) {
        return Error{Kind::CorruptSlice, "", picture, slice};
    }
    std::string message() const;
    bool operator==(const Error& o) const;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace quorvane::video::prores
