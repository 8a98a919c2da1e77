#pragma once

// How busy the machine was with other work while a benchmark ran: the CPU
// time all processes used (from /proc/stat) less that of the server and of
// the benchmark itself (from /proc/<pid>/stat), over the wall time. On a
// shared two-core machine a compiler running beside the benchmark doubles the
// latencies of two concurrent clients; this figure shows when that happened.

#include <cstdint>
#include <string_view>

#include <sys/types.h>

#include <keplo_support/error.hpp>

namespace plan_route_bench {

// CPU time in clock ticks (USER_HZ) at one moment.
struct CpuTicks {
  std::uint64_t machine_busy = 0;  // every CPU, every process, idle and I/O wait left out
  std::uint64_t server = 0;
  std::uint64_t benchmark = 0;
};

keplo_support::Result<CpuTicks> read_cpu_ticks(pid_t server);

// The CPUs' worth of time that other processes used between two readings
// `wall_s` seconds apart.
double other_cpus(const CpuTicks& before, const CpuTicks& after, double wall_s);

// The busy ticks on the aggregate "cpu" line of /proc/stat.
keplo_support::Result<std::uint64_t> machine_busy_ticks(std::string_view proc_stat);

// utime + stime of a /proc/<pid>/stat line.
keplo_support::Result<std::uint64_t> process_ticks(std::string_view pid_stat);

}  // namespace plan_route_bench
