# The server's HTTP request reader and body steps over arbitrary bytes.
teral_fuzz_target(http_request SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_http_request.cpp
                  DEPENDS teral_xmlrpc)
