/*
 * Times the Routino library on given coordinate queries as a baseline. It first runs the
 * planetsplitter program to build a database from the extract, then loads that database along with
 * the profiles and translations tables. Next it snaps each query's two ends to waypoints and times
 * one shortest-route calculation per query. The motorcar profile and English translation can only
 * be fetched once the tables are loaded, and the profile is validated against the loaded database
 * before any waypoint is found. Each timed route is followed by an untimed listing run that yields
 * its length, so lengths_m keeps one entry per query.
 */
#include "routino_baseline.hpp"

#include <routino.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// Passed to posix_spawn so that planetsplitter inherits this process's environment.
extern char** environ;

namespace route_bench {

namespace {

using keplo_support::fail;
using keplo_support::Result;

// The planetsplitter path and Routino's data directory come from build-time settings. The data
// directory holds the tagging, profiles and translations files.
constexpr const char* kPlanetsplitter = KEPLO_ROUTINO_PLANETSPLITTER;
const std::filesystem::path kRoutinoDataDir = KEPLO_ROUTINO_DATA_DIR;
constexpr const char* kProfileName = "motorcar";
constexpr const char* kLanguage = "en";

double seconds_since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Runs planetsplitter with its output going to `log`.
Result<void> run_planetsplitter(const std::filesystem::path& extract, const std::filesystem::path& work_dir,
                                const std::string& name, const std::filesystem::path& log) {
  // planetsplitter writes its database into work_dir under the name prefix, and
  // Routino_LoadDatabase later reads it back with the same directory and name.
  std::vector<std::string> args{kPlanetsplitter, "--dir=" + work_dir.string(), "--prefix=" + name,
                                "--tagging=" + (kRoutinoDataDir / "tagging.xml").string(), extract.string()};
  // argv points into the strings of args, so args must stay alive and unchanged until the spawn
  // has happened.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the log is opened as standard output, replacing any older log, and is then
  // duplicated onto standard error so both streams go to one file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, kPlanetsplitter, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) return keplo_support::os_error(spawned).context("run {}", kPlanetsplitter);

  int status = 0;
  // A wait interrupted by a signal is retried, and any other failure is reported.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return keplo_support::os_error(errno).context("wait for {}", kPlanetsplitter);
  }
  // Death by a signal or a nonzero exit status is reported as an error that points to the log.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail("{} did not finish cleanly (wait status {}); its output is in {}", kPlanetsplitter, status,
                log.string());
  }
  return {};
}

// routino.h offers no way to release a waypoint. They are small; this list keeps
// them reachable until the process ends, so leak checkers do not report them.
std::vector<Routino_Waypoint*>& kept_waypoints() {
  // The list is allocated and never deleted, so it is not destroyed at exit and the waypoints stay
  // reachable.
  static auto* kept = new std::vector<Routino_Waypoint*>;
  return *kept;
}

// Accepts the null that a route calculation can return.
void delete_route(Routino_Output* output) {
  if (output != nullptr) Routino_DeleteRoute(output);
}

struct DatabaseUnloader {
  void operator()(Routino_Database* database) const { Routino_UnloadDatabase(database); }
};

// The profiles and translations files, loaded into Routino's process-wide tables while this lives.
class RoutinoTables {
 public:
  // If loading translations fails, the early return destroys tables, and its destructor frees the
  // profiles already loaded. The two flags ensure that only what was loaded gets freed.
  static Result<std::unique_ptr<RoutinoTables>> load() {
    auto tables = std::unique_ptr<RoutinoTables>(new RoutinoTables);
    const std::filesystem::path profiles = kRoutinoDataDir / "profiles.xml";
    if (Routino_ParseXMLProfiles(profiles.c_str()) != ROUTINO_ERROR_NONE) {
      return fail("Routino could not load {} (error {})", profiles.string(), Routino_errno);
    }
    tables->profiles_loaded_ = true;
    const std::filesystem::path translations = kRoutinoDataDir / "translations.xml";
    if (Routino_ParseXMLTranslations(translations.c_str()) != ROUTINO_ERROR_NONE) {
      return fail("Routino could not load {} (error {})", translations.string(), Routino_errno);
    }
    tables->translations_loaded_ = true;
    return tables;
  }

  RoutinoTables(const RoutinoTables&) = delete;
  RoutinoTables& operator=(const RoutinoTables&) = delete;
  // Tables are freed in the reverse order of loading.
  ~RoutinoTables() {
    if (translations_loaded_) Routino_FreeXMLTranslations();
    if (profiles_loaded_) Routino_FreeXMLProfiles();
  }

 private:
  RoutinoTables() = default;
  bool profiles_loaded_ = false;
  bool translations_loaded_ = false;
};

}  // namespace

Result<RoutinoFigures> time_routino(const std::filesystem::path& extract,
                                    const std::filesystem::path& work_dir, const std::string& name,
                                    std::span<const RoutinoQuery> queries, std::size_t warm_up) {
  if (Routino_CheckAPIVersion() != ROUTINO_ERROR_NONE) {
    return fail("the Routino library does not speak the API version of its header ({})", ROUTINO_API_VERSION);
  }
  RoutinoFigures figures;
  figures.queries = queries.size();

  const auto prepare_begin = std::chrono::steady_clock::now();
  const std::filesystem::path log = work_dir / (name + "-planetsplitter.log");
  if (auto prepared = run_planetsplitter(extract, work_dir, name, log); !prepared) {
    return std::move(prepared.error()).context("prepare Routino's database for {}", extract.string());
  }
  // prepare_s covers only the planetsplitter run, not the database loading that follows.
  figures.prepare_s = seconds_since(prepare_begin);

  // The unique_ptr unloads the database on every return path, including the failures below.
  const std::unique_ptr<Routino_Database, DatabaseUnloader> database(
      Routino_LoadDatabase(work_dir.c_str(), name.c_str()));
  if (!database) return fail("Routino could not load its database {} (error {})", name, Routino_errno);
  auto tables = RoutinoTables::load();
  if (!tables) return std::move(tables.error());
  Routino_Profile* profile = Routino_GetProfile(kProfileName);
  if (profile == nullptr) return fail("Routino's profiles have no {} profile", kProfileName);
  if (Routino_ValidateProfile(database.get(), profile) != ROUTINO_ERROR_NONE) {
    return fail("Routino's {} profile does not suit the database (error {})", kProfileName, Routino_errno);
  }
  // The library reads the translation even when it writes no route description.
  Routino_Translation* translation = Routino_GetTranslation(kLanguage);
  if (translation == nullptr) return fail("Routino's translations have no language {}", kLanguage);

  // Each query becomes a start and end waypoint. An end that could not be placed stays null and is
  // counted as no_waypoint later.
  std::vector<std::array<Routino_Waypoint*, 2>> waypoints;
  waypoints.reserve(queries.size());
  for (const RoutinoQuery& query : queries) {
    waypoints.push_back({Routino_FindWaypoint(database.get(), profile, query.start_lat, query.start_lon),
                         Routino_FindWaypoint(database.get(), profile, query.end_lat, query.end_lon)});
    // Both waypoints of every query are kept, nulls included.
    kept_waypoints().insert(kept_waypoints().end(), waypoints.back().begin(), waypoints.back().end());
  }

  const auto calculate = [&](std::array<Routino_Waypoint*, 2>& ends, int options) {
    return Routino_CalculateRoute(database.get(), profile, translation, ends.data(), 2, options, nullptr);
  };
  // The warm-up skips queries missing a waypoint and frees each route it calculates.
  for (std::size_t i = 0; i < std::min(warm_up, waypoints.size()); ++i) {
    if (waypoints[i][0] == nullptr || waypoints[i][1] == nullptr) continue;
    delete_route(calculate(waypoints[i], ROUTINO_ROUTE_SHORTEST));
  }

  figures.latencies_ms.reserve(queries.size());
  figures.lengths_m.reserve(queries.size());
  for (auto& ends : waypoints) {
    // Queries without waypoints add a NaN length but no latency, which keeps lengths_m aligned
    // with query order.
    if (ends[0] == nullptr || ends[1] == nullptr) {
      ++figures.no_waypoint;
      figures.lengths_m.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    // The shortest route and no output: a null result with no error is a route found. The
    // library sets its error number only on failure, so it is cleared before each call.
    Routino_errno = ROUTINO_ERROR_NONE;
    const auto begin = std::chrono::steady_clock::now();
    Routino_Output* output = calculate(ends, ROUTINO_ROUTE_SHORTEST);
    const auto end = std::chrono::steady_clock::now();
    const int error = Routino_errno;
    delete_route(output);
    // Error numbers from ROUTINO_ERROR_NO_ROUTE_1 upward count as no route. Any other nonzero
    // error ends the whole run with a failure.
    if (error >= ROUTINO_ERROR_NO_ROUTE_1) {
      ++figures.no_route;
      figures.lengths_m.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    if (error != ROUTINO_ERROR_NONE) return fail("Routino could not calculate a route (error {})", error);
    // Latency is recorded only for routed queries, so latencies_ms may be shorter than lengths_m.
    figures.latencies_ms.push_back(std::chrono::duration<double, std::milli>(end - begin).count());

    // The length, from a second, untimed calculation that lists every point with its distance so far.
    Routino_Output* listed = calculate(ends, ROUTINO_ROUTE_SHORTEST | ROUTINO_ROUTE_LIST_TEXT_ALL);
    double length_m = std::numeric_limits<double>::quiet_NaN();
    // The loop keeps the last point's distance so far, which is the route's total. It is
    // multiplied by 1000 to give metres, and an empty listing leaves NaN.
    for (const Routino_Output* point = listed; point != nullptr; point = point->next) {
      length_m = static_cast<double>(point->dist) * 1000.0;
    }
    delete_route(listed);
    figures.lengths_m.push_back(length_m);
  }
  return figures;
}

}  // namespace route_bench
