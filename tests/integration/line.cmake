# Line exchange through the real serial transport over a pty, with the line
# simulator on the other side (in-process, on its own thread). Each case
# runs in its own process: a pty, a simulator thread and a settings store
# of its own, and nothing left behind for the next case.
set(LINE_TEST_SOURCES
    line/analogue_zones_test.cpp
    line/card_code_log_test.cpp
    line/command_test.cpp
    line/converter_test.cpp
    line/dead_port_test.cpp
    line/free_port_test.cpp
    line/full_key_test.cpp
    line/handed_over_events_test.cpp
    line/line_exchange_test.cpp
    line/loopback_transport_test.cpp
    line/manager_test.cpp
    line/polling_loop_test.cpp
    line/relay_test.cpp
    line/search_all_test.cpp
    line/session_keys_test.cpp
    line/sim_scenarios_test.cpp
    line/statistics_test.cpp)
teral_check_listed(${CMAKE_CURRENT_SOURCE_DIR}/line ${LINE_TEST_SOURCES})
add_executable(line_tests ${LINE_TEST_SOURCES})
target_link_libraries(line_tests PRIVATE teral_sim teral_ports teral_protocol teral_line_test_support
                      GTest::gtest GTest::gtest_main)
teral_test_pch(line_tests)
# The cases whose answers must come within a fixed time (a search that asks
# each address once with a 400 ms wait; a port that dies and must come
# back) never run beside one another: ctest runs more jobs than cores.
set(LINE_TIMED_CASES "SearchAll.*:DeadPort.*")
gtest_discover_tests(line_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${LINE_TIMED_CASES}"
    PROPERTIES TIMEOUT 60 ENVIRONMENT "${TERAL_TEST_NO_STORE}" RESOURCE_LOCK line_timing)
gtest_discover_tests(line_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-${LINE_TIMED_CASES}"
    PROPERTIES TIMEOUT 60 ENVIRONMENT "${TERAL_TEST_NO_STORE}")
