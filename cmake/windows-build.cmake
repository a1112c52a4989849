# Included by the mingw-w64 toolchain right after the project's own project(): what the Windows
# build leaves out. The benchmarks measure the POSIX build with POSIX means (fork, resource
# usage, /proc), so their folder stays out of the default target; `make bench` is Linux's.
cmake_language(DEFER CALL set_property DIRECTORY ${CMAKE_SOURCE_DIR}/bench
               PROPERTY EXCLUDE_FROM_ALL TRUE)
