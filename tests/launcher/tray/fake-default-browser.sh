#!/bin/sh
# Wine's winebrowser hands the URL to this in place of a real browser; it records it in the log
# file named by its first argument.
log=$1
shift
printf '%s\n' "$*" >>"$log"
