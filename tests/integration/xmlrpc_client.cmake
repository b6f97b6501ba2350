# Our XML-RPC client against Python's stdlib xmlrpc.server (started by the
# tests, one per case, on a free port of 127.0.0.1), TLS with certificates
# the tests make with `openssl req`.
add_executable(xmlrpc_client_itest ${CMAKE_CURRENT_SOURCE_DIR}/xmlrpc_client/xmlrpc_client_itest.cpp)
target_link_libraries(xmlrpc_client_itest PRIVATE teral_xmlrpc GTest::gtest GTest::gtest_main)
target_compile_definitions(xmlrpc_client_itest PRIVATE
    TERAL_PYTHON="${Python3_EXECUTABLE}"
    TERAL_PEER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/xmlrpc_client/python_peer.py")
teral_add_gtest(xmlrpc_client_itest SHARDS 2 TIMEOUT 300
    ENVIRONMENT "TERAL_SETTINGS_STORE=${CMAKE_CURRENT_BINARY_DIR}/xmlrpc_client_store.ini")
