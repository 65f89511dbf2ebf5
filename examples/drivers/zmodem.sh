#!/bin/sh
# Sends one file to the caller by ZMODEM with lrzsz's sz. The door hands it
# the file's path, the connect speed and the port number as $1 $2 $3, with the
# caller link as its standard input and output. A local call (speed LOCAL) has
# no caller to send to: the file is copied into downloads/ beside the catalogue
# instead, without a word on the sysop's screen.
file=$1
speed=$2
# A catalogue entry whose file is gone: the caller is told, the sysop's log
# gets the path, and nothing is sent.
if [ ! -f "$file" ] || [ ! -r "$file" ]; then
  echo "zmodem: $file is not there (or not readable): nothing sent" >&2
  [ "$speed" = "LOCAL" ] || printf '\r\nSorry, that file is not on the board just now. Nothing was sent.\r\n'
  exit 1
fi
if [ "$speed" = "LOCAL" ]; then
  mkdir -p downloads >/dev/null 2>&1 && cp -- "$file" downloads/ >/dev/null 2>&1
  exit
fi
# -e escapes every control character: some hosts turn each LF a door sends into
# CR LF, and only an escaped stream passes such a host unharmed.
sz -q -e -- "$file"
status=$?
# On a pseudo-terminal sz flushes the line as it exits and its closing "OO" can
# be lost; the caller's receiver then waits and answers the door's next text
# with protocol headers. Saying "OO" once more lets it finish at once. After a
# failed transfer no receiver waits for it, and it would only show as text.
if [ "$status" -eq 0 ] && [ -t 1 ]; then
  sleep 1
  printf 'OO'
fi
exit $status
