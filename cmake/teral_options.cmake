# Compiler flags shared by every target of the project.
add_compile_options(-Wall -Wextra)
if(TERAL_WERROR)
    add_compile_options(-Werror)
endif()

if(TERAL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TERAL_FUZZ needs clang (configure with CXX=clang++)")
    endif()
    # Libraries get coverage instrumentation; each fuzz target links the driver.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
elseif(TERAL_TSAN)
    if(TERAL_SANITIZE)
        message(FATAL_ERROR "TERAL_TSAN and TERAL_SANITIZE do not go together: use two build folders")
    endif()
    # Races between the polling threads, the network threads and the main
    # thread; -O1 keeps the run of the line tests within their time-outs.
    add_compile_options(-fsanitize=thread -O1 -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(TERAL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# teral_library(name SOURCES ...): one static library per source folder.
function(teral_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()
