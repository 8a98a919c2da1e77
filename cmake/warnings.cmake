# Warnings as errors for our own targets only; generated and third-party code
# is included as SYSTEM so its warnings stay out of the build.
add_library(keplo_warnings INTERFACE)
target_compile_options(keplo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wimplicit-fallthrough -Werror)
