#!/bin/sh
# The list the audio track manager saved in folder $1: its first line is the
# header's CP932 bytes and CR LF, and its second track ends ">1.671:50:".
set -e
list="$1/mix.qxal"
printf -- '- QX-ムービーカッター Audio Mixer List Ver1.00 -' | iconv -t CP932 > "$1/header.bin"
printf '\r\n' >> "$1/header.bin"
size=$(wc -c < "$1/header.bin")
head -c "$size" "$list" | cmp - "$1/header.bin"
test "$(sed -n 2p "$list")" = "$(printf '2\r')"
test "$(sed -n 3p "$list")" = "#$1/chord.wav$(printf '\r')"
test "$(sed -n 4p "$list")" = "$(printf '>0.000:100:\r')"
test "$(sed -n 5p "$list")" = "#$1/tone.m4a$(printf '\r')"
test "$(sed -n 6p "$list")" = "$(printf '>1.671:50:\r')"
