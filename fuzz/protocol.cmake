# Parsers of device and console frames read from the line.
teral_fuzz_target(answer_validation
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_answer_validation.cpp
    DEPENDS teral_protocol)
teral_fuzz_target(console_unstuff
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_console_unstuff.cpp
    DEPENDS teral_protocol)
