# The polling loop of a whole session: polls per second over 32 devices on a
# simulated 115200-baud line with wire time, as a ratio to the ideal rate
# (goal >= 0.9), and the polling thread's CPU time per poll (goal: below 2%
# of one core).
find_package(benchmark CONFIG QUIET)
if(benchmark_FOUND AND TARGET teral_sim)
    add_executable(bench_polling ${CMAKE_CURRENT_SOURCE_DIR}/polling.cpp)
    target_link_libraries(bench_polling PRIVATE teral_sim teral_protocol teral_platform benchmark::benchmark)
endif()
