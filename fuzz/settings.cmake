# The settings program's JSON import over arbitrary bytes.
teral_fuzz_target(settings_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_settings_json.cpp
                  DEPENDS teral_settings_model)
