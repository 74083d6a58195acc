# %systemd_post, written out: rpmbuild on a Debian host has no
# systemd-rpm-macros. A first install applies the system's presets, which
# leave an unknown unit disabled.
if [ "$1" -eq 1 ] && [ -d /run/systemd/system ]; then
  systemctl --no-reload preset agedrop.service agedrop.timer >/dev/null 2>&1 || :
fi
