# Warnings as errors for our own targets only; generated and third-party code
# is included as SYSTEM so its warnings stay out of the build.
add_library(keplo_warnings INTERFACE)
target_compile_options(keplo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough -Werror
  # Records with default member initializers are meant to be built with only
  # the fields that matter (designated initializers); GCC 12 warns about the rest.
  -Wno-missing-field-initializers
  # GCC 12 at -O2/-O3 reports impossible overlaps inside std::string concatenation.
  -Wno-restrict)
