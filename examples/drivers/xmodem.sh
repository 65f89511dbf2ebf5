#!/bin/sh
# Sends one file to the caller by XMODEM with lrzsz's sx. The door hands it
# the file's path, the connect speed and the port number as $1 $2 $3, with the
# caller link as its standard input and output. A local call (speed LOCAL) has
# no caller to send to: the file is copied into downloads/ beside the catalogue
# instead, without a word on the sysop's screen.
#
# sx can wait for ever for a last answer that never comes, so it is stopped
# once no answer from the caller has reached it for IDLE seconds (START before
# the first, since a caller starts an XMODEM download by hand). A slow line that
# keeps answering may take as long as it needs. XMODEM_1K=yes (as xmodem-1k.sh
# sets it) sends 1024-byte blocks.
file=$1
speed=$2
kind=XMODEM
blocks=
if [ "${XMODEM_1K:-}" = yes ]; then
  kind=XMODEM-1K
  blocks=-k
fi
IDLE=${XMODEM_IDLE_SECONDS:-20}
START=${XMODEM_START_SECONDS:-60}
# A catalogue entry whose file is gone: the caller is told, the sysop's log
# gets the path, and nothing is sent.
if [ ! -f "$file" ] || [ ! -r "$file" ]; then
  echo "xmodem: $file is not there (or not readable): nothing sent" >&2
  [ "$speed" = "LOCAL" ] || printf '\r\nSorry, that file is not on the board just now. Nothing was sent.\r\n'
  exit 1
fi
if [ "$speed" = "LOCAL" ]; then
  mkdir -p downloads >/dev/null 2>&1 && cp -- "$file" downloads/ >/dev/null 2>&1
  exit
fi
# sx's own prompt to start the receiver goes to standard error, the sysop's:
# the caller is told here, on the link.
printf '\r\nStart your %s receive now.\r\n' "$kind"
# A background job's standard input would be /dev/null: the link goes in as 3.
exec 3<&0
sx -q $blocks -- "$file" <&3 3<&- &
pid=$!
exec 3<&-
# Without the process's counters there is nothing to watch.
if [ ! -r "/proc/$pid/io" ]; then
  wait "$pid"
  exit
fi
counter() {
  sed -n "s/^$1: //p" "/proc/$pid/io" 2>/dev/null
}
# What sx has read (the caller's answers, and the file) and written (nothing
# before the caller's first answer: the receiver starts an XMODEM transfer).
read_before=$(counter rchar)
wrote_at_start=$(counter wchar)
quiet=0
while kill -0 "$pid" 2>/dev/null; do
  sleep 1
  read_now=$(counter rchar)
  [ -z "$read_now" ] && break
  if [ "$read_now" = "$read_before" ]; then
    quiet=$((quiet + 1))
  else
    quiet=0
    read_before=$read_now
  fi
  limit=$IDLE
  [ "$(counter wchar)" = "$wrote_at_start" ] && limit=$START
  if [ "$quiet" -ge "$limit" ]; then
    echo "xmodem: no answer from the caller for $quiet seconds, transfer stopped" >&2
    kill "$pid" 2>/dev/null
    break
  fi
done
wait "$pid"
