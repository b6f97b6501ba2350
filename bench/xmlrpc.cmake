# XML-RPC throughput: our server, Python's and xmlrpc-c's Abyss on the same
# Echo call (bench/xmlrpc_bench.sh runs them and prints the ratios).
add_executable(xmlrpc_bench ${CMAKE_CURRENT_SOURCE_DIR}/xmlrpc_bench.cpp)
target_link_libraries(xmlrpc_bench PRIVATE teral_xmlrpc)

# The Abyss peer is built in when xmlrpc-c's C++ server library is present.
find_program(XMLRPC_C_CONFIG xmlrpc-c-config)
if(XMLRPC_C_CONFIG)
    execute_process(COMMAND ${XMLRPC_C_CONFIG} c++2 abyss-server --libs
                    OUTPUT_VARIABLE XMLRPC_C_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE XMLRPC_C_RESULT)
    if(XMLRPC_C_RESULT EQUAL 0)
        separate_arguments(XMLRPC_C_LIBS UNIX_COMMAND "${XMLRPC_C_LIBS}")
        target_compile_definitions(xmlrpc_bench PRIVATE TERAL_BENCH_ABYSS)
        target_link_libraries(xmlrpc_bench PRIVATE ${XMLRPC_C_LIBS})
    endif()
endif()
