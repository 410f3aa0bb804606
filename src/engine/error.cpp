/*
 * Builds the errors that commands return and turns them into text. Each factory fixes the kind and
 * stores its arguments unformatted; the sentence is put together only when message() is called, so
 * callers can still read the id and the reason apart. kind_name gives the bare word for a kind,
 * without either of them.
 */
#include "engine/error.h"

#include <fmt/format.h>

namespace quorvane::engine {

// The id is stored twice, as command and as detail, so detail() has content for this kind too.
EngineError EngineError::unknown_command(std::string_view id) { return {Kind::UnknownCommand, id, id}; }
EngineError EngineError::not_available(std::string_view id, std::string_view reason) {
    return {Kind::NotAvailable, id, reason};
}
EngineError EngineError::bad_params(std::string_view id, std::string_view message) {
    return {Kind::BadParams, id, message};
}
EngineError EngineError::failed(std::string_view message) { return {Kind::Failed, {}, message}; }
EngineError EngineError::io(std::string_view message) { return {Kind::Io, {}, message}; }
EngineError EngineError::unsupported(std::string_view message) { return {Kind::Unsupported, {}, message}; }
EngineError EngineError::internal(std::string_view id, std::string_view message) {
    return {Kind::Internal, id, message};
}

// For example, not_available("edit.cut", "no selection") reads "`edit.cut` is not available: no
// selection", while Failed and Io return their text as it was given.
std::string EngineError::message() const {
    switch (kind_) {
        case Kind::UnknownCommand: return fmt::format("unknown command `{}`", command_);
        case Kind::NotAvailable: return fmt::format("`{}` is not available: {}", command_, message_);
        case Kind::BadParams: return fmt::format("bad parameters for `{}`: {}", command_, message_);
        case Kind::Failed: return message_;
        case Kind::Io: return message_;
        case Kind::Unsupported: return fmt::format("unsupported: {}", message_);
        case Kind::Internal: return fmt::format("internal error in `{}`: {}", command_, message_);
    }
    return message_;
}

std::string_view kind_name(EngineError::Kind kind) noexcept {
    switch (kind) {
        case EngineError::Kind::UnknownCommand: return "UnknownCommand";
        case EngineError::Kind::NotAvailable: return "NotAvailable";
        case EngineError::Kind::BadParams: return "BadParams";
        case EngineError::Kind::Failed: return "Failed";
        case EngineError::Kind::Io: return "Io";
        case EngineError::Kind::Unsupported: return "Unsupported";
        case EngineError::Kind::Internal: return "Internal";
    }
    // Reached only by a value that is none of the enumerators.
    return "Failed";
}

}  // namespace quorvane::engine
