#!/bin/sh
# Sends one file to the caller by YMODEM with lrzsz's sb. The door hands it
# the file's path, the connect speed and the port number as $1 $2 $3, with the
# caller link as its standard input and output. A local call (speed LOCAL) has
# no caller to send to: the file is copied into downloads/ beside the catalogue
# instead, without a word on the sysop's screen.
file=$1
speed=$2
# A catalogue entry whose file is gone: the caller is told, the sysop's log
# gets the path, and nothing is sent.
if [ ! -f "$file" ] || [ ! -r "$file" ]; then
  echo "ymodem: $file is not there (or not readable): nothing sent" >&2
  [ "$speed" = "LOCAL" ] || printf '\r\nSorry, that file is not on the board just now. Nothing was sent.\r\n'
  exit 1
fi
if [ "$speed" = "LOCAL" ]; then
  mkdir -p downloads >/dev/null 2>&1 && cp -- "$file" downloads/ >/dev/null 2>&1
  exit
fi
# The caller's program does not start a YMODEM receive by itself.
printf '\r\nStart your YMODEM (batch) receive now.\r\n'
exec sb -q -- "$file"
