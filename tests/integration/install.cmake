# Installation and the Debian package: `cmake --install` of this build into
# a temporary prefix, the installed programs run from there, the unit
# checked by systemd-analyze, and CPack's package listed by dpkg-deb. It
# needs every installed program built (scripts/test builds everything).
teral_script_test(install_and_package
    SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/install/test_install.py
    ARGS ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
    TIMEOUT 900
    ENVIRONMENT "${TERAL_TEST_NO_STORE}")
