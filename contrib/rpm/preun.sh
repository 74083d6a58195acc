# %systemd_preun: on removal, not on an upgrade, the timer stops and is
# disabled, so that no link names a unit that is gone.
if [ "$1" -eq 0 ] && [ -d /run/systemd/system ]; then
  systemctl --no-reload disable --now agedrop.timer agedrop.service >/dev/null 2>&1 || :
fi
