# Line exchange throughput: polls per second through the real serial
# transport against teral-sim emulating the wire time of 115200 baud,
# printed next to the ideal rate of the line (a ratio; goal >= 0.9).
add_executable(bench_line_exchange ${CMAKE_CURRENT_SOURCE_DIR}/line_exchange.cpp)
target_link_libraries(bench_line_exchange PRIVATE teral_sim teral_protocol teral_platform benchmark::benchmark)
