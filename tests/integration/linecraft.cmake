# The configurator's model and connections against the real teral-driver
# (started by the test with a temporary base folder and store, on a free
# port of 127.0.0.1).
add_executable(linecraft_itest ${CMAKE_CURRENT_SOURCE_DIR}/linecraft/linecraft_itest.cpp)
target_link_libraries(linecraft_itest PRIVATE teral_linecraft teral_test_support GTest::gtest GTest::gtest_main)
add_dependencies(linecraft_itest teral-driver)
target_compile_definitions(linecraft_itest PRIVATE
    TERAL_DRIVER_PROGRAM="$<TARGET_FILE:teral-driver>"
    LINECRAFT_FIXTURES="${PROJECT_SOURCE_DIR}/tests/unit/linecraft/fixtures")
teral_add_gtest(linecraft_itest TIMEOUT 300 ENVIRONMENT "${TERAL_TEST_NO_STORE}")
