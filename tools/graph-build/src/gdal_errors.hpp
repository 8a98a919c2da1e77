#pragma once

// GDAL reports failures through a global error state and prints them to
// standard error by default. graph-build reports them itself, as the cause of
// an Error, so GDAL's own printing is silenced while we call it.

#include <string>

namespace graph_build {

// Registers GDAL's drivers once per process.
void register_gdal_drivers();

// While alive, GDAL errors on this thread are recorded but not printed.
class QuietGdalErrors {
 public:
  QuietGdalErrors();
  ~QuietGdalErrors();
  QuietGdalErrors(const QuietGdalErrors&) = delete;
  QuietGdalErrors& operator=(const QuietGdalErrors&) = delete;
};

// GDAL's last error message, or `fallback` when it recorded none.
std::string last_gdal_error(const std::string& fallback);

}  // namespace graph_build
