#!/bin/sh
# The door's start for a host that runs a door as "command NODE SOCKET" through a
# shell, with the caller's socket handed over and named in door32.sys (the
# host's socket form): the entry's command is this script's path.
#
# The node number becomes PCBNODE, for %PCBNODE% in the configuration's first
# line (/bbs/node%PCBNODE%/door32.sys, where the host writes it); the words the
# host appends go no further, so the door never takes them for an
# auto-download. Set the door's directory and configuration on the last line.
PCBNODE=$1
export PCBNODE
cd /bbs/doors/tarnwick && exec tarnwick tarnwick.cfg
