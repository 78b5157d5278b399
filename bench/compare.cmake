# The programs of bench/compare, which times Quintarr side by side with two plain C
# passes (the least work the job allows, and the old reference), quintarr-undo beside a
# least-work undo, and quintarr-list beside a minimal locked reader: those, the runner that times one run and takes its peak
# memory, and the generator of the benchmark BBS. Built with everything else, so that
# the check keeps them free of warnings too.
enable_language(C)

add_library(bench_pass_common STATIC bench/pass_common.c)
add_executable(reference_pass bench/reference_pass.c)
add_executable(least_work_pass bench/least_work_pass.c bench/least_work_journal.c)
add_executable(least_work_undo bench/least_work_undo.c bench/least_work_journal.c)
add_executable(spread_journal bench/spread_journal.c bench/least_work_journal.c)
target_link_libraries(reference_pass PRIVATE bench_pass_common)
target_link_libraries(least_work_pass PRIVATE bench_pass_common)
target_link_libraries(least_work_undo PRIVATE bench_pass_common)
target_link_libraries(spread_journal PRIVATE bench_pass_common)
add_executable(locked_reader bench/locked_reader.c)
target_link_libraries(locked_reader PRIVATE bench_pass_common)
add_executable(bench_run bench/bench_run.c)
set_target_properties(bench_pass_common reference_pass least_work_pass least_work_undo spread_journal locked_reader
  bench_run PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(bench_pass_common PRIVATE quintarr_version)

add_executable(make_bench_bbs bench/make_bench_bbs.cc)
add_executable(bare_main bench/bare_main.cc)
target_include_directories(make_bench_bbs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

set_target_properties(reference_pass least_work_pass least_work_undo spread_journal locked_reader bench_run make_bench_bbs
  bare_main PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
