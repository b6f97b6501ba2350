# The polling loop of a whole session: polls per second over 32 devices on a
# simulated 115200-baud line with wire time, as a ratio to the ideal rate
# (goal >= 0.9), and the polling thread's CPU time per poll (goal: below 2%
# of one core); a port that dies for a few seconds: the polling thread's
# share of a core while it is gone (goal: below 5%, next to its share on the
# live line), the seconds from its return to every device found again, and
# the thread's wake-ups per second live, with the port gone and with the
# line stopped (goal for the last two: none between due times).
add_executable(bench_polling ${CMAKE_CURRENT_SOURCE_DIR}/polling.cpp)
target_link_libraries(bench_polling PRIVATE teral_sim teral_protocol teral_platform benchmark::benchmark)
