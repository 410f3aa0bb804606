#include "app/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/fd.h"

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

// `state` as the kernel numbers TCP states (1 established, 4 and 5 the
// FIN_WAIT states).
bool usable(std::uint8_t state, std::uint64_t inode) {
    // Once its process has closed it, a socket lingers with uid 0 and inode 0,
    // which would pass for root's: only a socket still open in some process (a
    // non-zero inode) tells its owner. Its write side may be shut down already,
    // having sent its last line.
    constexpr std::uint8_t kEstablishedState = 1, kFinWait1State = 4, kFinWait2State = 5;
    return inode != 0 && (state == kEstablishedState || state == kFinWait1State || state == kFinWait2State);
}

bool is_v4_mapped(const Endpoint& e) {
    for (std::size_t i = 0; i < 10; ++i)
        if (e.address[i] != 0) return false;
    return e.address[10] == 0xFF && e.address[11] == 0xFF;
}

// NLMSG_OK's test, with the header's unsigned length compared to an unsigned
// count: the macro compares it with the signed one.
bool whole_message(const nlmsghdr* h, int len) {
    return len >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(len);
}

using Kind = OwnerAnswer::Kind;

}  // namespace

OwnerAnswer ask_socket_owner(const Endpoint& local, const Endpoint& remote) {
    const base::Fd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!socket.valid()) return {Kind::Unavailable};
    const int nl = socket.get();
    // The kernel answers while the request is sent; the bound only guards
    // against a kernel that never does.
    timeval tv{1, 0};
    ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    inet_diag_req_v2& r = message.request;
    const bool v4 = is_v4_mapped(local) && is_v4_mapped(remote);
    r.sdiag_family = v4 ? AF_INET : AF_INET6;
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = ~0u;
    r.id.idiag_sport = htons(local.port);
    r.id.idiag_dport = htons(remote.port);
    if (v4) {
        std::memcpy(r.id.idiag_src, local.address.data() + 12, 4);
        std::memcpy(r.id.idiag_dst, remote.address.data() + 12, 4);
    } else {
        std::memcpy(r.id.idiag_src, local.address.data(), 16);
        std::memcpy(r.id.idiag_dst, remote.address.data(), 16);
    }
    r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent = base::retry_eintr([&] {
        return ::sendto(nl, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    });
    if (sent != static_cast<ssize_t>(sizeof message)) return {Kind::Unavailable};

    alignas(nlmsghdr) char buffer[8192];
    const ssize_t n = base::retry_eintr([&] { return ::recv(nl, buffer, sizeof buffer, 0); });
    if (n <= 0) return {Kind::Unavailable};
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); whole_message(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {Kind::Unavailable};
            const int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
            // No such socket (gone already) is an answer; anything else means
            // this kernel cannot be asked this way.
            return {err == ENOENT ? Kind::Missing : Kind::Unavailable};
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (!usable(found->idiag_state, found->idiag_inode)) return {Kind::Missing};
        return {Kind::Found, static_cast<uid_t>(found->idiag_uid)};
    }
    return {Kind::Missing};
}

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
        // An old closed connection on the same ports may still be listed beside the live one.
        const auto code = state.size() == 2 ? parse_hex32(std::string("000000") + std::string(state)) : std::nullopt;
        if (!code || !usable(static_cast<std::uint8_t>(*code), *inode)) continue;
        return static_cast<uid_t>(*uid);
    }
    return std::nullopt;
}

namespace {

// The two ends of connected socket `fd`: (the peer's, ours).
std::optional<std::pair<Endpoint, Endpoint>> ends_of(int fd) {
    sockaddr_storage ours{}, theirs{};
    socklen_t ours_len = sizeof ours, theirs_len = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0) return std::nullopt;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0) return std::nullopt;
    const auto server_end = endpoint_from(ours);
    const auto client_end = endpoint_from(theirs);
    if (!server_end || !client_end) return std::nullopt;
    return std::pair{*client_end, *server_end};
}

}  // namespace

OwnerAnswer ask_peer_owner(int fd) {
    const auto ends = ends_of(fd);
    if (!ends) return {Kind::Missing};
    // The client's socket has the client's address as its local end.
    return ask_socket_owner(ends->first, ends->second);
}

std::optional<uid_t> peer_owner(int fd) {
    const auto ends = ends_of(fd);
    if (!ends) return std::nullopt;
    const auto& [client_end, server_end] = *ends;
    if (const OwnerAnswer asked = ask_socket_owner(client_end, server_end); asked.kind != Kind::Unavailable)
        return asked.owner();
    // Without the diagnostics socket the whole tables are read: slow on a
    // machine with many sockets, which is why it is only the fallback.
    if (auto uid = owner_from_file("/proc/net/tcp", false, client_end, server_end)) return uid;
    return owner_from_file("/proc/net/tcp6", true, client_end, server_end);
}

}  // namespace quorvane::app
