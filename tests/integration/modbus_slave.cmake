# teral-test-modbus-slave: a Modbus RTU slave on a pseudo-terminal, built on
# the system's Modbus library, for the driver's Modbus tests. Nothing is
# built when pkg-config does not find the library.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(LIBMODBUS QUIET IMPORTED_TARGET libmodbus)
endif()
if(LIBMODBUS_FOUND)
    add_executable(teral-test-modbus-slave ${CMAKE_CURRENT_SOURCE_DIR}/driver/modbus_slave/modbus_slave.cpp)
    target_link_libraries(teral-test-modbus-slave PRIVATE PkgConfig::LIBMODBUS util)
endif()
