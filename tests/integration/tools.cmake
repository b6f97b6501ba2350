# The tools as their users run them: teralctl (scan, send, watch) against
# teral-sim on a pty, teral-sim's own command line, and teralctl api watch
# against the real driver on teral-sim's line. Python drives the processes;
# every wait has a deadline and the simulator is stopped by its PID.
set(TOOLS_TEST_ENV "${TERAL_TEST_NO_STORE};TERAL_DATA_DIR=${TERAL_DATA_DIR}")
teral_script_test(tools_teralctl
    SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_teralctl.py
    ARGS $<TARGET_FILE:teral-sim> $<TARGET_FILE:teralctl>
    ENVIRONMENT "${TOOLS_TEST_ENV}")
# Discovery, loss and return are watched against deadlines.
teral_script_test(tools_teralctl_watch
    SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_teralctl_watch.py
    ARGS $<TARGET_FILE:teral-sim> $<TARGET_FILE:teralctl>
    ENVIRONMENT "${TOOLS_TEST_ENV}"
    RESOURCE_LOCK line_timing)
teral_script_test(tools_teral_sim_cli
    SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_teral_sim_cli.py
    ARGS $<TARGET_FILE:teral-sim>
    ENVIRONMENT "${TOOLS_TEST_ENV}")
teral_script_test(tools_teralctl_api
    SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_teralctl_api.py
    ARGS $<TARGET_FILE:teral-sim> $<TARGET_FILE:teralctl> $<TARGET_FILE:teral-driver>
    ENVIRONMENT "${TERAL_TEST_NO_STORE}")
# teralctl users against the real driver: passwords from the environment,
# files and a prompt on a pseudo-terminal.
teral_script_test(tools_teralctl_users
    SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_teralctl_users.py
    ARGS $<TARGET_FILE:teralctl> $<TARGET_FILE:teral-driver>
    ENVIRONMENT "${TERAL_TEST_NO_STORE}")
