/*
 * Shared GDAL helpers: one-time driver registration, a scope that hides GDAL's error output while
 * keeping its last message, and reading that message.
 */
#include "gdal_errors.hpp"

#include <mutex>

#include <cpl_error.h>
#include <gdal.h>

namespace graph_build {

void register_gdal_drivers() {
  static std::once_flag registered;
  std::call_once(registered, [] { GDALAllRegister(); });
}

QuietGdalErrors::QuietGdalErrors() {
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // Clearing the last error here means last_gdal_error reports only errors raised inside this
  // scope.
  CPLErrorReset();
}

QuietGdalErrors::~QuietGdalErrors() { CPLPopErrorHandler(); }

std::string last_gdal_error(const std::string& fallback) {
  const char* message = CPLGetLastErrorMsg();
  return message == nullptr || *message == '\0' ? fallback : std::string(message);
}

}  // namespace graph_build
