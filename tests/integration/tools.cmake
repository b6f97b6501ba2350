# The tools as their users run them: teralctl (scan, send, watch) against
# teral-sim on a pty, teral-sim's own command line. Python drives the
# processes; every wait has a deadline and the simulator is stopped by its
# PID.
if(TARGET teral-sim AND TARGET teralctl)
    add_test(NAME tools_teralctl
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_teralctl.py
                     $<TARGET_FILE:teral-sim> $<TARGET_FILE:teralctl>)
    add_test(NAME tools_teralctl_watch
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_teralctl_watch.py
                     $<TARGET_FILE:teral-sim> $<TARGET_FILE:teralctl>)
    add_test(NAME tools_teral_sim_cli
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_teral_sim_cli.py
                     $<TARGET_FILE:teral-sim>)
    set_tests_properties(tools_teralctl tools_teralctl_watch tools_teral_sim_cli PROPERTIES TIMEOUT 180
        ENVIRONMENT "TERAL_SETTINGS_STORE=/nonexistent/teral-tests-must-set-their-own-store.ini;TERAL_DATA_DIR=${TERAL_DATA_DIR};PYTHONDONTWRITEBYTECODE=1")
endif()
# teralctl api watch against the real driver on teral-sim's line.
if(TARGET teral-sim AND TARGET teralctl AND TARGET teral-driver)
    add_test(NAME tools_teralctl_api
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_teralctl_api.py
                     $<TARGET_FILE:teral-sim> $<TARGET_FILE:teralctl> $<TARGET_FILE:teral-driver>)
    set_tests_properties(tools_teralctl_api PROPERTIES TIMEOUT 180
        ENVIRONMENT "TERAL_SETTINGS_STORE=/nonexistent/teral-tests-must-set-their-own-store.ini;PYTHONDONTWRITEBYTECODE=1")
endif()
