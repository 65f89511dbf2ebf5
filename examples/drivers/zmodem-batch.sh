#!/bin/sh
# Sends several files to the caller in one ZMODEM session with lrzsz's sz: the
# driver of a protocol whose catalogue command ends in the word %FILES%, as
#   sh drivers/zmodem-batch.sh %FILES%
# The door hands it the files' paths, then the connect speed and the port
# number, with the caller link as its standard input and output. A local call
# (speed LOCAL) has no caller to send to: the files are copied into downloads/
# beside the catalogue instead, without a word on the sysop's screen.
if [ $# -lt 3 ]; then
  echo "zmodem-batch: no file to send" >&2
  exit 1
fi
# The last two words are the speed and the port; the ones before are the files.
count=$(($# - 2))
i=0
for word; do
  i=$((i + 1))
  [ "$i" -eq $((count + 1)) ] && speed=$word
  # A file that is gone is told and left out; the others still go.
  if [ "$i" -le "$count" ]; then
    if [ -f "$word" ] && [ -r "$word" ]; then
      set -- "$@" "$word"
    else
      echo "zmodem-batch: $word is not there (or not readable): not sent" >&2
    fi
  fi
done
shift $((count + 2))
if [ $# -eq 0 ]; then
  [ "$speed" = "LOCAL" ] || printf '\r\nSorry, those files are not on the board just now. Nothing was sent.\r\n'
  exit 1
fi
if [ "$speed" = "LOCAL" ]; then
  mkdir -p downloads >/dev/null 2>&1 && cp -- "$@" downloads/ >/dev/null 2>&1
  exit
fi
# -e escapes every control character, as the one-file driver does.
sz -q -e -- "$@"
status=$?
# As the one-file driver: a closing "OO" lost on a pseudo-terminal said again.
if [ "$status" -eq 0 ] && [ -t 1 ]; then
  sleep 1
  printf 'OO'
fi
exit $status
