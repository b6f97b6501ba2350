# The reference documents name every key the code reads from Driver.ini,
# teral.ini and the settings store.
teral_script_test(docs_keys
    SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/docs/test_docs_keys.py
    ARGS ${PROJECT_SOURCE_DIR})
