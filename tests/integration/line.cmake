# Line exchange through the real serial transport over a pty, with the line
# simulator on the other side (in-process, on its own thread).
if(TARGET teral_sim)
    file(GLOB LINE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/line/*_test.cpp)
    add_executable(line_tests ${LINE_TEST_SOURCES})
    target_link_libraries(line_tests PRIVATE teral_sim teral_ports teral_protocol GTest::gtest GTest::gtest_main)
    gtest_discover_tests(line_tests DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 60
                   ENVIRONMENT "TERAL_SETTINGS_STORE=/nonexistent/teral-tests-must-set-their-own-store.ini")
endif()
