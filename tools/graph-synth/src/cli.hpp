#pragma once

// The graph-synth command line: one table of options, parsed by hand.

#include <span>
#include <string>
#include <string_view>

#include <graph_synth/synth.hpp>
#include <keplo_support/error.hpp>

namespace graph_synth {

inline constexpr std::string_view kUsage =
    "Usage: graph-synth --out <GRAPH.bin> [--nodes N] [--extent-km K] [--seed S] [--center LAT,LON]\n";

inline constexpr std::string_view kHelp =
    "Generates a made-up road network (towns, streets, motorways, several countries)\n"
    "and writes it as a graph file (format version 7). The same options give the same file.\n"
    "\n"
    "Options:\n"
    "  --out <PATH>         where to write the graph (required)\n"
    "  --nodes <N>          node count to aim for, within a few percent; a k or M suffix\n"
    "                       multiplies by a thousand or a million (default 200000)\n"
    "  --extent-km <K>      side of the square the network covers (default 400)\n"
    "  --seed <S>           seed of the generator (default 1)\n"
    "  --center <LAT,LON>   centre of the square in degrees (default 47.0,9.5)\n"
    "  -h, --help           print this help\n";

struct CommandLine {
  SynthOptions options;
  std::string output;
  bool help = false;
};

// A failure is a command-line error: its message goes above the usage line.
keplo_support::Result<CommandLine> parse_command_line(std::span<const std::string> args);

}  // namespace graph_synth
