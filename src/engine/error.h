#pragma once
// EngineError: the error of every command, shown to users by its text alone.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::engine {

class EngineError {
public:
    enum class Kind : std::uint8_t { UnknownCommand, NotAvailable, BadParams, Failed, Io, Unsupported, Internal };

    static EngineError unknown_command(std::string_view id);
    static EngineError not_available(std::string_view id, std::string_view reason);
    static EngineError bad_params(std::string_view id, std::string_view message);
    static EngineError failed(std::string_view message);
    static EngineError io(std::string_view message);
    static EngineError unsupported(std::string_view message);
    static EngineError internal(std::string_view id, std::string_view message);

    Kind kind() const noexcept { return kind_; }
    // The command id carried by UnknownCommand, NotAvailable, BadParams and Internal (empty otherwise).
    const std::string& command() const noexcept { return command_; }
    // The reason or message part (the id for UnknownCommand).
    const std::string& detail() const noexcept { return message_; }
    // What users see: "unknown command `x`", "bad parameters for `x`: …", …
    std::string message() const;

    friend bool operator==(const EngineError&, const EngineError&) = default;

private:
    EngineError(Kind kind, std::string_view command, std::string_view message)
        : kind_(kind), command_(command), message_(message) {}

    Kind kind_;
    std::string command_;
    std::string message_;
};

std::string_view kind_name(EngineError::Kind kind) noexcept;

}  // namespace quorvane::engine
