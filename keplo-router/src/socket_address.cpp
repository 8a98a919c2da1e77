/*
 * Parses "ip:port" text into a SocketAddress and formats one back. A leading bracket selects the
 * IPv6 form "[addr]:port": the address goes through inet_pton and is stored as the canonical text
 * that inet_ntop produces. Any other text must have a strict dotted-quad IPv4 host before its last
 * colon. Every malformed input, whatever the cause, yields the same syntax error.
 */
#include <keplo_router/socket_address.hpp>

#include <charconv>

#include <arpa/inet.h>

#include <fmt/format.h>

namespace keplo_router {
namespace {

constexpr std::string_view kSyntaxError = "invalid socket address syntax";

// Accepts one to five ASCII digits, so the value fits in unsigned before from_chars runs. Leading
// zeros pass ("00080" gives 80), and "65536" passes the digit check but fails the range check.
bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Strict dotted quad: four decimal octets, no leading zeros, nothing else.
bool is_strict_ipv4(std::string_view text) {
  int octets = 0;
  while (true) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
      if (digits > 3) return false;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return false;
    ++octets;
    text.remove_prefix(digits);
    if (text.empty()) return octets == 4;
    // Text left after the fourth octet, or any separator other than a dot, fails the whole
    // address.
    if (text[0] != '.' || octets == 4) return false;
    text.remove_prefix(1);
  }
}

}  // namespace

std::string SocketAddress::to_string() const {
  return is_ipv6 ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
}

keplo_support::Result<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress address;
  std::string_view host;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // The closing bracket must be followed by ':' and at least one more character, so "[::1]" and
    // "[::1]:" both fail before any port parsing.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return keplo_support::fail("{}", kSyntaxError);
    }
    host = text.substr(1, close - 1);
    if (!parse_port(text.substr(close + 2), address.port)) return keplo_support::fail("{}", kSyntaxError);
    in6_addr binary{};
    const std::string host_text(host);
    if (inet_pton(AF_INET6, host_text.c_str(), &binary) != 1) return keplo_support::fail("{}", kSyntaxError);
    // inet_ntop writes the compressed form, so "0:0:0:0:0:0:0:1" is stored as "::1" and equal
    // addresses print alike.
    char canonical[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &binary, canonical, sizeof canonical);
    address.ip = canonical;
    address.is_ipv6 = true;
    return address;
  }
  // The last colon splits host from port, so an unbracketed IPv6 address leaves colons in the
  // host, and the IPv4 check rejects it.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return keplo_support::fail("{}", kSyntaxError);
  host = text.substr(0, colon);
  if (!is_strict_ipv4(host) || !parse_port(text.substr(colon + 1), address.port)) {
    return keplo_support::fail("{}", kSyntaxError);
  }
  address.ip = std::string(host);
  return address;
}

}  // namespace keplo_router
