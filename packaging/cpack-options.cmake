# Read by cpack before it makes the packages. A Debian package installs under
# /usr, and the build must know it: the modules and vok-finder carry where the
# extension is installed.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "Debian packages need a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(this one has ${CPACK_INSTALL_PREFIX}); scripts/package.sh makes one")
endif()
