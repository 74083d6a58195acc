# Read by cpack once per package format, before it installs the project:
# the install script lays the system's files out as that format's
# distributions want them (systemd units under /lib on Debian, /usr/lib on
# Fedora).
set(ENV{AGEDROP_PACKAGE_FORMAT} "${CPACK_GENERATOR}")
