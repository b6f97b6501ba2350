# Installation and the Debian package.
#
# <prefix>/bin                      the programs
# <prefix>/share/teral              data files (device model names, console
#                                   table), sample templates and lines, and
#                                   base/: the base folder of a new gateway
# <prefix>/lib/systemd/system       teral-driver.service
# <prefix>/lib/sysusers.d           teral.conf: the user teral in dialout
# <prefix>/lib/tmpfiles.d           teral.conf: the base folder from base/
# <prefix>/share/doc/teral          the documentation (Markdown)
# <prefix>/share/man/man1           man pages, made from each program's
#                                   --help by help2man when it is there
#
# The programs find the data files as ../share/teral beside their own
# folder, so any prefix works. `scripts/package` builds the package.
include(GNUInstallDirs)

set(TERAL_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/teral)

# The unit and the tmpfiles entry name installed paths: made at install
# time, for the prefix of that installation (--prefix, or the package's).
install(CODE "
    set(TERAL_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(TERAL_BASE_TEMPLATE \"\${CMAKE_INSTALL_PREFIX}/${TERAL_DATA_INSTALL_DIR}/base\")
    set(TERAL_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    set(TERAL_UNIT_DIR \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/teral-driver.service.in\"
                   \"${PROJECT_BINARY_DIR}/packaging/teral-driver.service\" @ONLY)
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/teral.tmpfiles.in\"
                   \"${PROJECT_BINARY_DIR}/packaging/teral.tmpfiles\" @ONLY)
")

set(TERAL_PROGRAMS teral-driver teralctl teral-sim teral-settings)
# The driver's window program exists only with Qt (a desktop, not a gateway).
if(TERAL_WITH_QT)
    list(APPEND TERAL_PROGRAMS teral-driver-gui)
endif()
install(TARGETS ${TERAL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES data/device_models.ini data/device_tree_models.ini data/console_subst.txt DESTINATION ${TERAL_DATA_INSTALL_DIR})
install(DIRECTORY data/templates data/lines DESTINATION ${TERAL_DATA_INSTALL_DIR})
install(FILES packaging/base/Driver.ini DESTINATION ${TERAL_DATA_INSTALL_DIR}/base)
install(DIRECTORY data/templates/ DESTINATION ${TERAL_DATA_INSTALL_DIR}/base/Template)
install(DIRECTORY DESTINATION ${TERAL_DATA_INSTALL_DIR}/base/Port)

install(FILES ${PROJECT_BINARY_DIR}/packaging/teral-driver.service DESTINATION lib/systemd/system)
install(FILES packaging/teral.sysusers DESTINATION lib/sysusers.d RENAME teral.conf)
install(FILES ${PROJECT_BINARY_DIR}/packaging/teral.tmpfiles DESTINATION lib/tmpfiles.d RENAME teral.conf)

file(GLOB TERAL_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${TERAL_DOCS} README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES tools/teral-sim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME teral-sim.md)

# Man pages from the programs' own --help and --version (one text for both)
# and a few sections each in packaging/man/.
find_program(HELP2MAN help2man)
if(HELP2MAN)
    set(pages)
    foreach(program ${TERAL_PROGRAMS})
        set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
        add_custom_command(OUTPUT ${page}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
            COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen TERAL_SETTINGS_STORE=/nonexistent/teral-man.ini
                    ${HELP2MAN} --no-info --no-discard-stderr --section=1 --locale=C.UTF-8
                    --include=${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m
                    --output=${page} $<TARGET_FILE:${program}>
            DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m
            COMMENT "man page of ${program}"
            VERBATIM)
        list(APPEND pages ${page})
    endforeach()
    add_custom_target(teral_man ALL DEPENDS ${pages})
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(STATUS "help2man not found: no man pages (scripts/setup-deps installs it)")
endif()

# The Debian package: the dependencies from the programs' libraries
# (dpkg-shlibdeps), the user and folders at installation (postinst).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teral)
set(CPACK_PACKAGE_VENDOR "Teral")
set(CPACK_PACKAGE_CONTACT "Teral developers <teral@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Teral RS-485 line driver with an XML-RPC API, and its tools")
set(CPACK_PACKAGE_DESCRIPTION
    "teral-driver polls Teral, Modbus RTU and transparent RS-485 lines on serial ports and Ethernet converters and serves their values over XML-RPC; it runs as the systemd service teral-driver. teralctl, teral-sim and teral-settings are its tools.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd (>= 247)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
