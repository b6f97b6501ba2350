# teral-test-modbus-slave: a Modbus RTU slave on a pseudo-terminal, built on
# the system's Modbus library (installed by scripts/setup-deps), for the
# driver's Modbus tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBMODBUS REQUIRED IMPORTED_TARGET libmodbus)
add_executable(teral-test-modbus-slave ${CMAKE_CURRENT_SOURCE_DIR}/driver/modbus_slave/modbus_slave.cpp)
target_link_libraries(teral-test-modbus-slave PRIVATE PkgConfig::LIBMODBUS util)
