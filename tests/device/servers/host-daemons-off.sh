#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installing tftpd-hpa, pure-ftpd and nginx on a machine with systemd starts
# them as system daemons on ports 69, 21 and 80 and enables them at boot. The
# bench needs only their programs (they run inside the device, or in a private
# network namespace), so this turns those system services off again: it stops
# and disables the units through systemd. Without systemd as process 1 nothing
# is stopped (Debian's policy-rc.d usually kept the services from starting);
# the services are only disabled for later boots. Idempotent; run as root
# after the packages are installed (scripts/setup.sh).
set -u
units="nginx pure-ftpd tftpd-hpa"
[ "$(id -u)" -eq 0 ] || { echo "host-daemons-off: needs root" >&2; exit 1; }
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
    for u in $units; do
        if systemctl list-unit-files "$u.service" >/dev/null 2>&1; then
            systemctl disable --now "$u.service" >/dev/null 2>&1 &&
                echo "host-daemons-off: $u stopped and disabled"
        fi
    done
elif command -v update-rc.d >/dev/null 2>&1; then
    for u in $units; do
        [ -x "/etc/init.d/$u" ] && update-rc.d "$u" disable >/dev/null 2>&1 &&
            echo "host-daemons-off: $u disabled"
    done
fi
exit 0
