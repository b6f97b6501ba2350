# The XML-RPC server against real peers: Python's stdlib client, the openssl
# tool as the AES oracle, TLS with a certificate made by `openssl req`.
add_executable(xmlrpc_echo_server ${CMAKE_CURRENT_SOURCE_DIR}/xmlrpc_server/echo_server.cpp)
target_link_libraries(xmlrpc_echo_server PRIVATE teral_xmlrpc)

foreach(script server_python server_aes server_tls)
    teral_script_test(xmlrpc_${script}
        SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/xmlrpc_server/test_${script}.py
        ARGS $<TARGET_FILE:xmlrpc_echo_server>
        TIMEOUT 120
        ENVIRONMENT "TERAL_SETTINGS_STORE=${CMAKE_CURRENT_BINARY_DIR}/xmlrpc_${script}_store.ini")
endforeach()
