# The configurator's documents over arbitrary bytes: line documents as the
# driver sends them, template files and the list file ViziRiduz.xml.
teral_fuzz_target(conf_documents SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_conf_documents.cpp
                  DEPENDS teral_linecraft)
