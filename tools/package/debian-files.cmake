# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS): the files that only
# the Debian package carries, not `cmake --install`, put into its tree: the
# copyright note, the changelog of this version, the lintian overrides, the
# units where systemd looks for a package's units (the copies below the
# program's folder leave the package), /usr/bin/zavelix, the man page and the
# bash completion.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(units "${root}/lib/systemd/system")
file(MAKE_DIRECTORY "${units}" "${root}/usr/bin" "${root}/usr/share/man/man1")
foreach(unit zavelix.service zavelix.timer zavelix@.service zavelix@.timer)
  file(COPY_FILE "${CPACK_ZV_SYSTEMD_DIR}/${unit}" "${units}/${unit}")
  file(CHMOD "${units}/${unit}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(REMOVE_RECURSE "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/systemd")
# The compiler's version notes are of no use in an installed program.
execute_process(COMMAND objcopy --remove-section=.comment "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/zavelix"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objcopy of the program failed")
endif()
file(COPY_FILE "${CPACK_ZV_PACKAGE_DIR}/zavelix.sh" "${root}/usr/bin/zavelix")
file(CHMOD "${root}/usr/bin/zavelix"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The man page and the bash completion come from the packaged program itself,
# from the same table of switches as its --help.
set(program "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/zavelix")
set(completions "${root}/usr/share/bash-completion/completions")
file(MAKE_DIRECTORY "${completions}")
execute_process(COMMAND "${program}" --man OUTPUT_FILE "${root}/zavelix.1" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program did not write its man page")
endif()
execute_process(COMMAND gzip -9n -c "${root}/zavelix.1"
                OUTPUT_FILE "${root}/usr/share/man/man1/zavelix.1.gz" RESULT_VARIABLE rc)
file(REMOVE "${root}/zavelix.1")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the man page failed")
endif()
execute_process(COMMAND "${program}" --bash-completion OUTPUT_FILE "${completions}/zavelix" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program did not write its bash completion")
endif()
file(CHMOD "${root}/usr/share/man/man1/zavelix.1.gz" "${completions}/zavelix"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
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
