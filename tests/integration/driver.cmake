# The headless driver as a process: logins, rights, line configuration,
# single instance, signals, a busy port; devices: Modbus polling and raw
# requests over pseudo-terminals with call-backs to the test's own server;
# rscommand: device commands to teral-sim's devices, answered by call-back.
# Python's stdlib XML-RPC client is the peer; each test makes its own base
# folder and settings store, listens on a free port of 127.0.0.1 and stops
# the driver by its PID.
foreach(script users lines rights process devices hostile crash check notify)
    teral_script_test(driver_${script}
        SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/driver/test_driver_${script}.py
        ARGS $<TARGET_FILE:teral-driver>
        ENVIRONMENT "${TERAL_TEST_NO_STORE}")
endforeach()
# Scripts that also run teral-sim on pseudo-terminals.
foreach(script rscommand teral_values teral_lines field config logs flood)
    teral_script_test(driver_${script}
        SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/driver/test_driver_${script}.py
        ARGS $<TARGET_FILE:teral-driver> $<TARGET_FILE:teral-sim>
        ENVIRONMENT "${TERAL_TEST_NO_STORE}")
endforeach()
# A dead line's tags must leave good within seconds: not beside the other
# cases that wait on time.
set_tests_properties(driver_field PROPERTIES RESOURCE_LOCK line_timing)
# Against a Modbus RTU slave built on the system's Modbus library.
teral_script_test(driver_modbus
    SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/driver/test_driver_modbus.py
    ARGS $<TARGET_FILE:teral-driver> $<TARGET_FILE:teral-test-modbus-slave>
    ENVIRONMENT "${TERAL_TEST_NO_STORE}")
