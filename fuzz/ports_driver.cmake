# The converter's datagrams and address lists, and the driver's line and
# template documents, over arbitrary bytes.
teral_fuzz_target(converter_datagram SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_converter_datagram.cpp
                  DEPENDS teral_ports)
teral_fuzz_target(line_document SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_line_document.cpp
                  DEPENDS teral_driver_core)
