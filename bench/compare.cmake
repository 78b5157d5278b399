# The programs of bench/compare, which times Quintarr side by side with a plain C
# reference pass: the reference, the runner that times one run and takes its peak
# memory, and the generator of the benchmark BBS. Built with everything else, so that
# the check keeps them free of warnings too.
enable_language(C)

add_executable(reference_pass bench/reference_pass.c)
add_executable(bench_run bench/bench_run.c)
set_target_properties(reference_pass bench_run PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(reference_pass PRIVATE quintarr_version)

add_executable(make_bench_bbs bench/make_bench_bbs.cc)
target_include_directories(make_bench_bbs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

set_target_properties(reference_pass bench_run make_bench_bbs PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
