#!/bin/sh
# Runs a command in a network namespace of its own with only the loopback interface, so tests
# that use the guard's fixed port (47913) can run side by side. Needs root (CI runs as root).
exec unshare -n -- sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
