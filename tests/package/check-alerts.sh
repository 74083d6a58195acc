#!/bin/bash
# The alerting rules, checked and run by promtool against series that trip
# each alert and series that must not.
#   check-alerts.sh BUILD-DIR SOURCE-DIR
# promtool comes from Debian's prometheus package, fetched once into the
# build tree and unpacked there: installing the package would also start a
# Prometheus server listening on every interface.
set -u
build=$1
source=$2
tools=$build/tools
promtool=$tools/prometheus/usr/bin/promtool

if [ ! -x "$promtool" ]; then
  mkdir -p "$tools" && rm -rf "$tools"/prometheus_*.deb "$tools/prometheus" "$tools/prometheus.new"
  log=$tools/prometheus-download.log
  if ! (cd "$tools" && apt-get download -q prometheus) >"$log" 2>&1; then
    # Package lists that were never fetched, or are stale.
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    { $sudo apt-get update -qq && (cd "$tools" && apt-get download -q prometheus); } >>"$log" 2>&1 ||
      { cat "$log" >&2; echo "check-alerts: cannot fetch prometheus (apt-get download)" >&2; exit 1; }
  fi
  # Unpacked beside, then renamed: an interrupted unpacking is not taken for
  # the tool next time.
  dpkg-deb -x "$tools"/prometheus_*.deb "$tools/prometheus.new" &&
    mv "$tools/prometheus.new" "$tools/prometheus" || exit 1
fi

"$promtool" check rules "$source/contrib/prometheus/agedrop.rules.yml" || exit 1
"$promtool" test rules "$source/contrib/prometheus/agedrop.rules.test.yml"
