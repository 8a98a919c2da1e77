#pragma once

// "address:port" with a numeric IPv4 address, or "[address]:port" with IPv6.
// Host names are not resolved: the listener binds exactly what it is given.

#include <cstdint>
#include <string>
#include <string_view>

#include <keplo_support/error.hpp>

namespace keplo_router {

struct SocketAddress {
  std::string ip;  // canonical text, without brackets
  std::uint16_t port = 0;
  bool is_ipv6 = false;

  // "1.2.3.4:80" or "[::1]:80", which is also what the gRPC listener takes.
  std::string to_string() const;
};

keplo_support::Result<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace keplo_router
