#include "app/socket_owner.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvane::app {
namespace {

std::optional<std::uint32_t> parse_hex32(std::string_view s) {
    if (s.size() != 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
        else return std::nullopt;
    }
    return v;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints
// each 32-bit word of the address as a host-order number, so the word's bytes
// in memory are the address bytes in network order.
std::optional<Endpoint> parse_endpoint(std::string_view text, bool v6) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view addr = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (addr.size() != (v6 ? 32u : 8u) || port.size() != 4) return std::nullopt;
    Endpoint e;
    if (v6) {
        for (std::size_t w = 0; w < 4; ++w) {
            const auto word = parse_hex32(addr.substr(w * 8, 8));
            if (!word) return std::nullopt;
            std::memcpy(e.address.data() + w * 4, &*word, 4);
        }
    } else {
        const auto word = parse_hex32(addr);
        if (!word) return std::nullopt;
        e.address[10] = 0xFF;
        e.address[11] = 0xFF;
        std::memcpy(e.address.data() + 12, &*word, 4);
    }
    const auto p = parse_hex32(std::string("0000") + std::string(port));
    if (!p) return std::nullopt;
    e.port = static_cast<std::uint16_t>(*p);
    return e;
}

// TCP states as the kernel's tables print them.
constexpr std::string_view kEstablished = "01";
constexpr std::string_view kFinWait1 = "04";
constexpr std::string_view kFinWait2 = "05";

std::optional<unsigned long> parse_decimal(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    return v;
}

std::string_view next_field(std::string_view& line) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    const std::size_t end = line.find(' ');
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

std::optional<uid_t> owner_from_file(const char* path, bool v6, const Endpoint& local, const Endpoint& remote) {
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) return std::nullopt;
    std::optional<uid_t> found;
    char* line = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    while (!found && (n = ::getline(&line, &cap, f)) > 0) {
        found = find_socket_owner(std::string_view(line, static_cast<std::size_t>(n)), v6, local, remote);
    }
    std::free(line);
    std::fclose(f);
    return found;
}

}  // namespace

std::optional<Endpoint> endpoint_from(const sockaddr_storage& address) {
    Endpoint e;
    if (address.ss_family == AF_INET) {
        sockaddr_in a;
        std::memcpy(&a, &address, sizeof a);
        e.address[10] = 0xFF;
        e.address[11] = 0xFF;
        std::memcpy(e.address.data() + 12, &a.sin_addr, 4);
        e.port = ntohs(a.sin_port);
        return e;
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 a;
        std::memcpy(&a, &address, sizeof a);
        std::memcpy(e.address.data(), &a.sin6_addr, 16);
        e.port = ntohs(a.sin6_port);
        return e;
    }
    return std::nullopt;
}

std::optional<uid_t> find_socket_owner(std::string_view table, bool v6, const Endpoint& local, const Endpoint& remote) {
    while (!table.empty()) {
        const std::size_t eol = table.find('\n');
        std::string_view line = table.substr(0, eol);
        table.remove_prefix(eol == std::string_view::npos ? table.size() : eol + 1);

        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
        next_field(line);
        const auto l = parse_endpoint(next_field(line), v6);
        const auto r = parse_endpoint(next_field(line), v6);
        if (!l || !r || *l != local || *r != remote) continue;
        const std::string_view state = next_field(line);
        for (int i = 0; i < 3; ++i) next_field(line);
        const auto uid = parse_decimal(next_field(line));
        next_field(line);
        const auto inode = parse_decimal(next_field(line));
        if (!uid || !inode) continue;
        // Once its process has closed it, a socket lingers in the table with uid
        // 0 and inode 0, which would pass for root's: only a socket still open in
        // some process (a non-zero inode) tells its owner; an old closed
        // connection on the same ports may still be listed beside the live one. Its write side may
        // be shut down already, having sent its last line.
        if (*inode == 0 || (state != kEstablished && state != kFinWait1 && state != kFinWait2)) continue;
        return static_cast<uid_t>(*uid);
    }
    return std::nullopt;
}

std::optional<uid_t> peer_owner(int fd) {
    sockaddr_storage ours{}, theirs{};
    socklen_t ours_len = sizeof ours, theirs_len = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0) return std::nullopt;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0) return std::nullopt;
    const auto server_end = endpoint_from(ours);
    const auto client_end = endpoint_from(theirs);
    if (!server_end || !client_end) return std::nullopt;
    // The client's socket has the client's address as its local end.
    if (auto uid = owner_from_file("/proc/net/tcp", false, *client_end, *server_end)) return uid;
    return owner_from_file("/proc/net/tcp6", true, *client_end, *server_end);
}

}  // namespace quorvane::app
