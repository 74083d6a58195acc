# %systemd_postun: systemd rereads the units that changed or went.
if [ -d /run/systemd/system ]; then
  systemctl daemon-reload >/dev/null 2>&1 || :
fi
