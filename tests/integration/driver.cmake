# The headless driver as a process: logins, rights, line configuration,
# single instance, signals, a busy port; devices: Modbus polling and raw
# requests over pseudo-terminals with call-backs to the test's own server;
# rscommand: device commands to teral-sim's devices, answered by call-back.
# Python's stdlib XML-RPC client is the peer; each test makes its own base
# folder and settings store, listens on a free port of 127.0.0.1 and stops
# the driver by its PID.
if(TARGET teral-driver)
    foreach(script users lines rights process devices hostile crash)
        add_test(NAME driver_${script}
                 COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/driver/test_driver_${script}.py
                         $<TARGET_FILE:teral-driver>)
        set_tests_properties(driver_${script} PROPERTIES TIMEOUT 180
            ENVIRONMENT "TERAL_SETTINGS_STORE=/nonexistent/teral-tests-must-set-their-own-store.ini;PYTHONDONTWRITEBYTECODE=1")
    endforeach()
    # Scripts that also run teral-sim on pseudo-terminals.
    if(TARGET teral-sim)
        foreach(script rscommand teral_values teral_lines field config logs flood)
            if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/driver/test_driver_${script}.py)
                add_test(NAME driver_${script}
                         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/driver/test_driver_${script}.py
                                 $<TARGET_FILE:teral-driver> $<TARGET_FILE:teral-sim>)
                set_tests_properties(driver_${script} PROPERTIES TIMEOUT 180
                    ENVIRONMENT "TERAL_SETTINGS_STORE=/nonexistent/teral-tests-must-set-their-own-store.ini;PYTHONDONTWRITEBYTECODE=1")
            endif()
        endforeach()
    endif()
    # Against a Modbus RTU slave built on the system's Modbus library.
    include(${CMAKE_CURRENT_SOURCE_DIR}/modbus_slave.cmake OPTIONAL)
    if(TARGET teral-test-modbus-slave AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/driver/test_driver_modbus.py)
        add_test(NAME driver_modbus
                 COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/driver/test_driver_modbus.py
                         $<TARGET_FILE:teral-driver> $<TARGET_FILE:teral-test-modbus-slave>)
        set_tests_properties(driver_modbus PROPERTIES TIMEOUT 180
            ENVIRONMENT "TERAL_SETTINGS_STORE=/nonexistent/teral-tests-must-set-their-own-store.ini;PYTHONDONTWRITEBYTECODE=1")
    endif()
endif()
