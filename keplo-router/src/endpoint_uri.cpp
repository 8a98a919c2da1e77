#include <keplo_router/endpoint_uri.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace keplo_router {
namespace {

// A scheme character after the first: a letter, digit, '+', '-' or '.'. The cast to unsigned char
// keeps isalnum defined for negative chars.
bool scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Letters, digits and the few marks a host name or IPv4 address may hold.
bool host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_'; }

}  // namespace

std::string EndpointUri::grpc_target() const {
  // No port given means 80, so the IPv6 host "::1" without a port yields "[::1]:80".
  const std::uint16_t effective_port = has_port ? port : 80;
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, effective_port)
                                             : fmt::format("{}:{}", host, effective_port);
}

std::expected<EndpointUri, std::string> parse_endpoint_uri(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::unexpected("invalid format: no scheme (as in http://host:port)");
  const std::string_view scheme = text.substr(0, separator);
  if (scheme.empty() || std::isalpha(static_cast<unsigned char>(scheme.front())) == 0 ||
      !std::ranges::all_of(scheme, scheme_char)) {
    return std::unexpected("invalid scheme");
  }
  std::string_view rest = text.substr(separator + 3);
  // Everything from the first '/', '?' or '#' is cut off. When there is none, npos keeps the whole
  // rest as the authority.
  const std::size_t path = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, path);
  if (authority.empty()) return std::unexpected("empty host");
  if (authority.find('@') != std::string_view::npos) return std::unexpected("user information is not allowed");

  EndpointUri uri;
  uri.scheme.resize(scheme.size());
  std::ranges::transform(scheme, uri.scheme.begin(),
                         [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  std::string_view port_text;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed [ in the host");
    const std::string_view host = authority.substr(1, close - 1);
    if (host.empty() || !std::ranges::all_of(host, [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
        })) {
      return std::unexpected("invalid IPv6 host");
    }
    uri.host = host;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid character after the host");
      port_text = after.substr(1);
      uri.has_port = true;
    }
  } else {
    // The last colon splits host from port, so "example:8080" gives host "example" and port text
    // "8080". With no colon, npos keeps the whole authority as host and has_port stays false.
    const std::size_t colon = authority.rfind(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) return std::unexpected("empty host");
    if (!std::ranges::all_of(host, host_char)) return std::unexpected("invalid character in the host");
    uri.host = host;
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      uri.has_port = true;
    }
  }
  if (uri.has_port) {
    unsigned value = 0;
    // from_chars into an unsigned rejects signs and overflow. The checks below also refuse an
    // empty port (as in "host:"), trailing characters such as "80x", and values above 65535.
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || value > 65535) {
      return std::unexpected("invalid port");
    }
    uri.port = static_cast<std::uint16_t>(value);
  }
  return uri;
}

}  // namespace keplo_router
