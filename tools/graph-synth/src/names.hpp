#pragma once

// Place and street names that read like the country they are in. A name is a
// pure function of its key, so the same city always gets the same name.

#include <cstdint>
#include <string>

#include "countries.hpp"

namespace graph_synth {

std::string city_name(Language language, std::uint64_t key);

// Main streets get names from the short list every town has (Hauptstraße, Via Roma).
std::string street_name(Language language, std::uint64_t key, bool main_street);

}  // namespace graph_synth
