#!/bin/sh
# /usr/bin/zavelix: the installation's program for the operator's commands
# (zavelix -runs, -check, -held, ...). The program lives in the folder of its
# user, where the self-update replaces it: root never runs it, but as that
# user.
set -e
program=/var/lib/zavelix/bin/zavelix
if [ "$(id -u)" = 0 ]; then
  exec runuser -u zavelix -- "$program" "$@"
fi
exec "$program" "$@"
