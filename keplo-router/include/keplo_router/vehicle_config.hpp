#pragma once

// Loading the vehicle energy configuration from YAML, by path or by vehicle name.

#include <filesystem>
#include <string_view>

#include <keplo_support/error.hpp>
#include <tolvane_routing/config.hpp>

namespace keplo_router {

// Decodes one YAML document whose top level is a mapping of EvConfig keys.
// Unknown keys are skipped; duplicate keys, wrong types, empty text and several
// documents are errors whose text is the YAML reader's own message.
keplo_support::Result<tolvane_routing::EvConfig> decode_ev_config_yaml(std::string_view text);

// Reads the whole file as UTF-8 and decodes it. Errors: "read vehicle YAML {path}"
// or "parse vehicle YAML {path}" over the cause.
keplo_support::Result<tolvane_routing::EvConfig> load_ev_config_yaml(const std::filesystem::path& path);

// Loads <config_dir>/vehicles/<vehicle_name>.yaml.
keplo_support::Result<tolvane_routing::EvConfig> load_ev_config_named(
    const std::filesystem::path& config_dir, std::string_view vehicle_name);

}  // namespace keplo_router
