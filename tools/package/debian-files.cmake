# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS): the files that only
# the Debian package carries, not `cmake --install`, put into its tree: the
# copyright note, the changelog of this version and the lintian overrides.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(doc "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}" "${root}/usr/share/lintian/overrides")
file(COPY_FILE "${CPACK_ZV_PACKAGE_DIR}/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_ZV_PACKAGE_DIR}/lintian-overrides" "${root}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${root}/changelog"
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) stable; urgency=medium\n\n"
     "  * Version ${CPACK_PACKAGE_VERSION}; what it does is described in\n"
     "    /opt/zavelix/README.md.\n\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
execute_process(COMMAND gzip -9n -c "${root}/changelog" OUTPUT_FILE "${doc}/changelog.gz" RESULT_VARIABLE rc)
file(REMOVE "${root}/changelog")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed")
endif()
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz" "${root}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
