# The XML-RPC reader (requests and responses) over arbitrary bytes.
teral_fuzz_target(xmlrpc_reader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_xmlrpc_reader.cpp
                  DEPENDS teral_xmlrpc)
