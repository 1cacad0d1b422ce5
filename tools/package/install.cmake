# Installation layout and Debian package.
#
#   cmake --install <build> [--prefix /opt/zavelix]
#     <prefix>/zavelix                 the program
#     <prefix>/README.md
#     <prefix>/examples/TivDB.ini      example installation settings
#     <prefix>/examples/zavelix.ini    example configuration
#     <prefix>/systemd/                the systemd units, paths set to the prefix
#
#   cpack -G DEB --config <build>/CPackConfig.cmake
#     the same under /opt/zavelix (root's), with the alert rules and the
#     dashboard in monitoring/, the units in /lib/systemd/system instead of
#     systemd/, /usr/bin/zavelix and the man page; its postinst makes the user
#     "zavelix", puts the program and, on a first installation, the examples
#     into that user's /var/lib/zavelix/bin (where the program updates
#     itself) and enables the timer; its prerm stops the timer; its postrm
#     masks it on removal and, on purge, removes the settings, the state
#     folder and the metrics textfile (the user stays).

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/zavelix CACHE PATH "Installation folder" FORCE)
endif()
set(ZV_PACKAGE_PREFIX /opt/zavelix)
# Installing and packaging take what is built; they never start a build of
# everything (tests and benchmarks included) themselves.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(_zv_pkg ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS zavelix RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${_zv_pkg}/TivDB.ini ${_zv_pkg}/zavelix.ini DESTINATION examples)
install(FILES ${CMAKE_SOURCE_DIR}/tools/monitoring/zavelix-alerts.yml
              ${CMAKE_SOURCE_DIR}/tools/monitoring/zavelix-dashboard.json DESTINATION monitoring)
# The units name the installation folder; it is known only at install time.
install(CODE "set(ZV_UNIT_SOURCE \"${CMAKE_SOURCE_DIR}/tools/systemd\")")
install(CODE [[
  foreach(unit zavelix.service zavelix.timer zavelix@.service zavelix@.timer)
    file(READ "${ZV_UNIT_SOURCE}/${unit}" text)
    string(REPLACE "/opt/zavelix" "${CMAKE_INSTALL_PREFIX}" text "${text}")
    set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/systemd/${unit}")
    message(STATUS "Installing: ${target}")
    file(WRITE "${target}" "${text}")
  endforeach()
]])

foreach(script postinst prerm postrm)
  configure_file(${_zv_pkg}/${script}.in ${CMAKE_BINARY_DIR}/package/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zavelix)
set(CPACK_PACKAGE_VERSION ${ZV_VERSION_TEXT})
set(CPACK_PACKAGE_VENDOR "Taviron")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Supplier exchange converter of the Taviron pharmacy back office")
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZV_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zavelix maintainers <zavelix@taviron.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Fetches suppliers' price lists, invoices and refusals, converts them into\nthe back office's exchange packets and sends orders and statuses back.\nRuns unattended from zavelix.timer.")
# Run-time libraries of the program (SQLite and xxHash for the journal of handoffs) and passwd for its user (useradd;
# setpriv and runuser come with util-linux, which every system has);
# LibreOffice reads suppliers' spreadsheets.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libfbclient2, libcurl4, libarchive13, libpugixml1v5, libsqlite3-0, libxxhash0, libssl3, zlib1g, libstdc++6, libgcc-s1, libc6, passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-calc-nogui | libreoffice-calc, locales")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/postinst ${CMAKE_BINARY_DIR}/package/prerm
                                       ${CMAKE_BINARY_DIR}/package/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_ZV_PACKAGE_DIR ${_zv_pkg})
set(CPACK_ZV_SYSTEMD_DIR ${CMAKE_SOURCE_DIR}/tools/systemd)
set(CPACK_PRE_BUILD_SCRIPTS ${_zv_pkg}/debian-files.cmake)
include(CPack)
