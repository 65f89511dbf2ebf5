#!/bin/sh
# The door's start for a host that runs a door as "command NODE SOCKET" with the
# caller on the door's standard streams, one program path and no shell (the
# host's stdio form): the entry's command is this script's path.
#
# That host still names its own socket in door32.sys; the door must leave that
# socket to the host (two readers on one socket lose the caller's keys), so the
# link is set to the standard streams. The node number becomes PCBNODE, for
# %PCBNODE% in the configuration's first line; the words the host appends go no
# further, so the door never takes them for an auto-download. Set the door's
# directory and configuration on the last line.
PCBNODE=$1
KESTREL_COM1=stdio
export PCBNODE KESTREL_COM1
cd /bbs/doors/tarnwick && exec tarnwick tarnwick.cfg
