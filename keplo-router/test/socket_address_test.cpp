/*
 * Checks that `parse_socket_address` accepts only a numeric IPv4 or a bracketed IPv6 address
 * followed by a port from 0 to 65535, and prints it in canonical form. Any other text fails with
 * the same single error message.
 */
#include <keplo_router/socket_address.hpp>

#include <gtest/gtest.h>

namespace keplo_router {
namespace {

TEST(SocketAddress, ParsesNumericIpv4AndBracketedIpv6) {
  struct Case {
    std::string_view text;
    std::string_view canonical;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"0.0.0.0:50052", "0.0.0.0:50052", 50052},
      {"127.0.0.1:0", "127.0.0.1:0", 0},
      {"[::1]:65535", "[::1]:65535", 65535},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80", 80},
  };
  for (const auto& c : cases) {
    const auto address = parse_socket_address(c.text);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->to_string(), c.canonical);
    EXPECT_EQ(address->port, c.port);
  }
}

TEST(SocketAddress, RejectsEverythingElseWithOneMessage) {
  // Rejected inputs include hostnames, a missing or out-of-range port, leading zeros, octets above
  // 255, unbracketed IPv6 and surrounding spaces.
  for (const std::string_view text :
       {"", "not-an-address", "localhost:50052", "0.0.0.0", "0.0.0.0:", "0.0.0.0:65536", "0.0.0.0:-1",
        "1.2.3:80", "1.2.3.4.5:80", "01.2.3.4:80", "256.0.0.1:80", "::1:80", "[::1]", "[::1]80", "[nope]:80",
        " 1.2.3.4:80", "1.2.3.4:80 "}) {
    const auto address = parse_socket_address(text);
    ASSERT_FALSE(address) << text;
    EXPECT_EQ(address.error().to_string(), "invalid socket address syntax");
  }
}

}  // namespace
}  // namespace keplo_router
