#pragma once
// Finds which user owns the far end of a loopback TCP connection: asked of
// the kernel for that one socket (socket diagnostics over netlink), or, where
// the kernel cannot be asked, read from its socket tables (/proc/net/tcp and
// /proc/net/tcp6). The control server serves only processes of its own user.
#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::app {

// An address as 16 bytes (IPv4 as IPv4-mapped IPv6) and a port.
struct Endpoint {
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

std::optional<Endpoint> endpoint_from(const sockaddr_storage& address);

// The uid of the socket in one table's text whose local end is `local` and
// remote end is `remote`; `v6` tells the table's address format. Only a socket
// that is connected (or has just shut down its write side) and still open in
// a process counts; a closed one is listed with uid 0 and tells nothing.
std::optional<uid_t> find_socket_owner(std::string_view table, bool v6, const Endpoint& local, const Endpoint& remote);

// What the kernel answered when asked who owns one socket.
struct OwnerAnswer {
    enum class Kind : std::uint8_t {
        Found,        // a socket still open in a process has those ends: `uid` owns it
        Missing,      // asked, and no socket still open in a process has those ends
        Unavailable,  // the kernel cannot be asked this way
    };
    Kind kind = Kind::Unavailable;
    uid_t uid = 0;  // for Found only

    // The owner when one was found.
    std::optional<uid_t> owner() const { return kind == Kind::Found ? std::optional<uid_t>(uid) : std::nullopt; }
    friend bool operator==(const OwnerAnswer&, const OwnerAnswer&) = default;
};

// The kernel's answer for the one socket whose local end is `local` and remote
// end is `remote`.
OwnerAnswer ask_socket_owner(const Endpoint& local, const Endpoint& remote);

// ask_socket_owner for the far end of connected socket `fd`; Missing when
// `fd` has no two ends to ask about.
OwnerAnswer ask_peer_owner(int fd);

// The uid of the process-side socket at the other end of connected socket `fd`.
std::optional<uid_t> peer_owner(int fd);

}  // namespace quorvane::app
