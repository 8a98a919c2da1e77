#pragma once

// The compute node's address as the settings give it: a URI such as
// "http://127.0.0.1:50051". Parsing only checks the form; whether the scheme
// is one we can speak is decided when connecting.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace keplo_router {

struct EndpointUri {
  std::string scheme;  // lower case
  std::string host;    // without brackets for IPv6
  std::uint16_t port = 0;
  bool has_port = false;

  // "host:port" (an IPv6 host in brackets) as gRPC channels take it; port 80
  // when the URI names none, as for any http URI.
  std::string grpc_target() const;
};

// The URI, or what is wrong with it.
std::expected<EndpointUri, std::string> parse_endpoint_uri(std::string_view text);

}  // namespace keplo_router
