# Run at install time, by `cmake --install` and by cpack: the systemd units,
# the jobs directory with its example, and the directory of the logs. The
# units name the installed binary, so they are made here, where the prefix is
# the one installed to (cpack's /usr, not the build's /usr/local).
#   Set before: AGEDROP_SOURCE_DIR, AGEDROP_BINARY_DIR, AGEDROP_BINDIR (as
#   GNUInstallDirs gives it), AGEDROP_DOCDIR (relative to the prefix).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  # The system's own: where Debian's packages put these (Fedora's: the units
  # under /usr/lib, no lintian).
  set(jobsdir /etc/agedrop.d)
  set(unitdir /lib/systemd/system)
  set(logsdir /var/log)
  set(lintian TRUE)
  if("$ENV{AGEDROP_PACKAGE_FORMAT}" STREQUAL "RPM")
    set(unitdir /usr/lib/systemd/system)
    set(lintian FALSE)
  endif()
else()
  # Any other prefix keeps everything below it; the service makes its logs'
  # directory itself (LogsDirectory=).
  set(jobsdir "${prefix}/etc/agedrop.d")
  set(unitdir "${prefix}/lib/systemd/system")
  set(logsdir "")
  set(lintian FALSE)
endif()
if(IS_ABSOLUTE "${AGEDROP_BINDIR}")
  set(bindir "${AGEDROP_BINDIR}")
else()
  set(bindir "${prefix}/${AGEDROP_BINDIR}")
endif()

set(made "${AGEDROP_BINARY_DIR}/systemd")
foreach(unit agedrop.service agedrop.timer agedrop-tmp.service)
  configure_file("${AGEDROP_SOURCE_DIR}/contrib/systemd/${unit}.in" "${made}/${unit}" @ONLY)
endforeach()
# Installed, not enabled: `systemctl enable --now agedrop.timer` starts them.
file(INSTALL DESTINATION "${unitdir}" TYPE FILE FILES "${made}/agedrop.service" "${made}/agedrop.timer")
file(INSTALL DESTINATION "${prefix}/${AGEDROP_DOCDIR}/examples" TYPE FILE
  FILES "${made}/agedrop-tmp.service" "${AGEDROP_SOURCE_DIR}/contrib/systemd/agedrop-tmp.timer"
    "${AGEDROP_SOURCE_DIR}/contrib/tmpfiles.d/agedrop.conf")
file(INSTALL DESTINATION "${jobsdir}" TYPE FILE
  FILES "${AGEDROP_SOURCE_DIR}/contrib/agedrop.d/example.conf")
if(logsdir)
  # /var/log/agedrop, for cron jobs that start there; the service makes it too.
  file(MAKE_DIRECTORY "${made}/empty/agedrop")
  file(INSTALL DESTINATION "${logsdir}" TYPE DIRECTORY FILES "${made}/empty/agedrop"
    DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
endif()
if(lintian)
  # Closed to others, as the service's LogsDirectoryMode=: lintian expects 0755.
  file(INSTALL DESTINATION "${prefix}/share/lintian/overrides" TYPE FILE
    FILES "${AGEDROP_SOURCE_DIR}/contrib/debian/lintian-overrides" RENAME agedrop)
endif()
