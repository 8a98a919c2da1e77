#include "machine_load.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace plan_route_bench {
namespace {

TEST(MachineLoad, CountsTheBusyTicksOfTheWholeMachine) {
  struct Case {
    std::string_view proc_stat;
    std::optional<std::uint64_t> busy;
  };
  const std::vector<Case> cases = {
      // user nice system idle iowait irq softirq steal guest guest_nice: idle, I/O wait and guest are not added.
      {"cpu  100 2 30 5000 70 4 5 6 50 1\ncpu0 50 1 15 2500 35 2 2 3 25 0\n", 100 + 2 + 30 + 4 + 5 + 6},
      {"cpu 1 1 1 1 1 1 1 1\n", 6},
      {"cpu0 1 2 3 4 5 6 7 8\n", std::nullopt},
      {"cpu  1 2 3 4\n", std::nullopt},
      {"cpu  1 2 x 4 5 6 7 8\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto busy = machine_busy_ticks(c.proc_stat);
    ASSERT_EQ(busy.has_value(), c.busy.has_value()) << c.proc_stat;
    if (busy) {
      EXPECT_EQ(*busy, *c.busy) << c.proc_stat;
    }
  }
}

TEST(MachineLoad, AddsAProcesssUserAndSystemTime) {
  struct Case {
    std::string_view pid_stat;
    std::optional<std::uint64_t> ticks;
  };
  const std::vector<Case> cases = {
      {"1234 (keplo-router-se) S 1 1234 1234 0 -1 4194560 5000 0 0 0 700 80 0 0 20 0 9 0 100 0 0", 780},
      // A command name with spaces and parentheses of its own.
      {"77 (a (b) c) R 1 77 77 0 -1 0 0 0 0 0 12 3 0 0 20 0 1 0 5 0 0", 15},
      {"77 (short) R 1 77 77 0 -1 0 0 0 0 0 12", std::nullopt},
      {"77 (bad) R 1 77 77 0 -1 0 0 0 0 0 1x 3 0", std::nullopt},
      {"no name here", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto ticks = process_ticks(c.pid_stat);
    ASSERT_EQ(ticks.has_value(), c.ticks.has_value()) << c.pid_stat;
    if (ticks) {
      EXPECT_EQ(*ticks, *c.ticks) << c.pid_stat;
    }
  }
}

TEST(MachineLoad, OtherWorkIsTheMachinesTimeLessTheServersAndTheBenchmarks) {
  const CpuTicks before{.machine_busy = 1000, .server = 300, .benchmark = 50};
  // 10 s: 1,500 busy ticks, of which the server used 600 and the benchmark 100.
  const CpuTicks after{.machine_busy = 2500, .server = 900, .benchmark = 150};
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_DOUBLE_EQ(other_cpus(before, after, 10.0), 800.0 / ticks_per_second / 10.0);
  // Counters read at slightly different moments can make the difference negative.
  const CpuTicks quiet{.machine_busy = 1100, .server = 390, .benchmark = 70};
  EXPECT_EQ(other_cpus(before, quiet, 1.0), 0.0);
}

}  // namespace
}  // namespace plan_route_bench
