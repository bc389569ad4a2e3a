#!/bin/sh
# The music player's chime ("music.chime") of the default theme: two tones a
# fifth apart, each dying away, mixed and written as a short MP3.
#   tools/make_chime.sh themes/default/sounds/ochime.mp3
set -e
out=${1:-themes/default/sounds/ochime.mp3}
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "aevalsrc='0.45*sin(2*PI*880*t)*exp(-5*t)+0.3*sin(2*PI*1320*t)*exp(-7*t)*gte(t,0.12)':s=44100:d=0.9" \
  -ac 1 -codec:a libmp3lame -b:a 96k -map_metadata -1 -fflags +bitexact "$out"
