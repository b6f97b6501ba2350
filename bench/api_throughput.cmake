# The driver's API under load: OpcGetDevList and PingDriver calls/s on the
# real teral-driver holding 6 x 32 x 10 tags, its peak RSS, and the Abyss
# Echo peer of xmlrpc_bench (bench/api_throughput.sh runs it).
add_executable(api_throughput ${CMAKE_CURRENT_SOURCE_DIR}/api_throughput.cpp)
target_link_libraries(api_throughput PRIVATE teral_driver_core teral_xmlrpc)
