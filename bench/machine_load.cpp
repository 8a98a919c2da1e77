/*
 * Measures how much CPU time other work took during a benchmark, from /proc counters.
 * machine_busy_ticks sums the busy fields of the aggregate cpu line, and process_ticks sums utime
 * and stime from a process stat line. read_cpu_ticks takes both kinds of counter at one moment for
 * the machine, the server and this process. other_cpus turns two such readings into CPUs' worth of
 * other work. The parsers take text rather than files, and each read failure comes back as an
 * error.
 */
#include "machine_load.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

namespace plan_route_bench {
namespace {

using keplo_support::fail;

// A file that cannot be read yields an empty string, which the parsers then reject.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The numbers of a list separated by spaces or tabs; false when one is not a number.
bool parse_numbers(std::string_view text, std::vector<std::uint64_t>& numbers) {
  // Every word must be entirely a number: "1x" fails because from_chars stops before its end.
  // Empty or blank text succeeds with no numbers.
  numbers.clear();
  while (true) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return true;
    text.remove_prefix(begin);
    const auto end = std::min(text.find_first_of(" \t"), text.size());
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + end, value);
    if (error != std::errc{} || stop != text.data() + end) return false;
    numbers.push_back(value);
    text.remove_prefix(end);
  }
}

}  // namespace

keplo_support::Result<std::uint64_t> machine_busy_ticks(std::string_view proc_stat) {
  constexpr std::string_view kPrefix = "cpu ";
  // The trailing space rejects per-CPU lines such as "cpu0"; the aggregate line must come first.
  if (!proc_stat.starts_with(kPrefix)) return fail("no aggregate cpu line in /proc/stat");
  std::vector<std::uint64_t> fields;
  // The line is taken up to the first newline, or to the end when there is none. Fewer than eight
  // fields is an error.
  if (!parse_numbers(proc_stat.substr(kPrefix.size(), proc_stat.find('\n') - kPrefix.size()), fields) ||
      fields.size() < 8) {
    return fail("unreadable cpu line in /proc/stat");
  }
  // user nice system idle iowait irq softirq steal [guest guest_nice]: guest
  // time is counted in user already.
  return fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7];
}

keplo_support::Result<std::uint64_t> process_ticks(std::string_view pid_stat) {
  // The command name in parentheses may hold spaces; the fields after it start with the state (field 3).
  const auto name_end = pid_stat.rfind(')');
  if (name_end == std::string_view::npos) return fail("unreadable process stat line");
  std::string_view rest = pid_stat.substr(name_end + 1);
  // utime and stime are fields 14 and 15: the 12th and 13th after the state.
  std::vector<std::string_view> words;
  // words[0] is the state, so words[11] and words[12] are utime and stime. A line that ends sooner
  // fails.
  while (words.size() < 13) {
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return fail("short process stat line");
    rest.remove_prefix(begin);
    const auto end = std::min(rest.find(' '), rest.size());
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  std::uint64_t user = 0;
  std::uint64_t system = 0;
  const auto number = [](std::string_view word, std::uint64_t& value) {
    const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc{} && stop == word.data() + word.size();
  };
  if (!number(words[11], user) || !number(words[12], system)) return fail("unreadable process times");
  return user + system;
}

keplo_support::Result<CpuTicks> read_cpu_ticks(pid_t server) {
  auto busy = machine_busy_ticks(read_text("/proc/stat"));
  if (!busy) return std::unexpected(busy.error());
  auto server_ticks = process_ticks(read_text(fmt::format("/proc/{}/stat", server)));
  if (!server_ticks) return std::unexpected(server_ticks.error());
  auto own_ticks = process_ticks(read_text("/proc/self/stat"));
  if (!own_ticks) return std::unexpected(own_ticks.error());
  return CpuTicks{*busy, *server_ticks, *own_ticks};
}

// Differences are taken as doubles, so a counter that reads lower later gives a negative value
// rather than wrapping. That value is clamped to zero. Example: 800 other ticks over 10 s at 100
// ticks per second give 0.8 CPUs.
double other_cpus(const CpuTicks& before, const CpuTicks& after, double wall_s) {
  const auto delta = [](std::uint64_t from, std::uint64_t to) { return static_cast<double>(to) - static_cast<double>(from); };
  const double other_ticks = delta(before.machine_busy, after.machine_busy) - delta(before.server, after.server) -
                             delta(before.benchmark, after.benchmark);
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return std::max(other_ticks, 0.0) / ticks_per_second / wall_s;
}

}  // namespace plan_route_bench
