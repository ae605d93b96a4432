# velotone_warnings: the warning set every target of ours uses.
add_library(velotone_warnings INTERFACE)
target_compile_options(velotone_warnings INTERFACE
  -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(WARNINGS_AS_ERRORS)
  target_compile_options(velotone_warnings INTERFACE -Werror)
endif()
