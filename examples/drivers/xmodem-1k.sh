#!/bin/sh
# Sends one file to the caller by XMODEM-1K (lrzsz's sx -k, 1024-byte blocks):
# the XMODEM driver beside this one, with its arguments ($1 $2 $3) and its
# watch on a caller who stops answering.
XMODEM_1K=yes
export XMODEM_1K
exec sh "$(dirname -- "$0")/xmodem.sh" "$@"
