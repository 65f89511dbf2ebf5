#!/bin/sh
# Sends one file to the caller by XMODEM with lrzsz's sx. The door hands it
# the file's path, the connect speed and the port number as $1 $2 $3, with the
# caller link as its standard input and output. A local call (speed LOCAL) has
# no caller to send to: the file is copied into downloads/ beside the catalogue
# instead, without a word on the sysop's screen.
file=$1
speed=$2
if [ "$speed" = "LOCAL" ]; then
  mkdir -p downloads >/dev/null 2>&1 && cp -- "$file" downloads/ >/dev/null 2>&1
  exit
fi
exec sx -q -- "$file"
