# The driver's window program (teral-driver-gui), offscreen.
#
# driver_gui_itest: the window over a real DriverApp in the test's process,
# with a Teral line on the line simulator's pty, a transparent line on a bare
# pty and a Modbus line against the Modbus RTU slave (its own process).
# driver_gui_process: the program as a process - one instance per base
# folder shared with teral-driver, its boxes for a holder that does not
# answer or has no window, SIGTERM.
set(DRIVER_GUI_ITEST_SOURCES driver_gui/window_lines_test.cpp)
teral_check_listed(${CMAKE_CURRENT_SOURCE_DIR}/driver_gui ${DRIVER_GUI_ITEST_SOURCES})
add_executable(driver_gui_itest ${DRIVER_GUI_ITEST_SOURCES}
    ${PROJECT_SOURCE_DIR}/tests/unit/gui/gui_test_main.cpp)
target_link_libraries(driver_gui_itest PRIVATE teral_driver_gui teral_line_test_support GTest::gtest)
add_dependencies(driver_gui_itest teral-test-modbus-slave)
target_compile_definitions(driver_gui_itest PRIVATE
    TERAL_MODBUS_SLAVE_PROGRAM="$<TARGET_FILE:teral-test-modbus-slave>")
teral_test_pch(driver_gui_itest)
teral_add_gtest(driver_gui_itest TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${TERAL_TEST_NO_STORE}")

teral_script_test(driver_gui_process
    SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/driver_gui/test_driver_gui_process.py
    ARGS $<TARGET_FILE:teral-driver-gui> $<TARGET_FILE:teral-driver>
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${TERAL_TEST_NO_STORE}")
