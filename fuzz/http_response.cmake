# The XML-RPC client's reader of HTTP response heads over arbitrary bytes.
teral_fuzz_target(http_response SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_http_response.cpp
                  DEPENDS teral_xmlrpc)
