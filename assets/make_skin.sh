#!/usr/bin/env bash
# Writes skin5.bmp, the 1024 by 768 picture the jukebox draws everything over (ImageMagick
# and the Liberation fonts). The strip (52,196), the preview panel (412,140)-(612,240) and
# the cards (52..972, 248..748) lie over dark, quiet areas of it.
set -euo pipefail
out=${1:-skin5.bmp}
bold=/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf
regular=/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf
convert -size 1024x768 gradient:'#1a0f3a'-'#05030d' \
  \( -size 1024x130 gradient:'#d9dde6'-'#6d7487' \) -geometry +0+0 -composite \
  -fill '#2b1b5c' -draw 'rectangle 0,126 1024,132' \
  -fill none -stroke '#ff3d7f' -strokewidth 6 -draw 'arc 8,150 120,760 90,270' \
  -stroke '#3dd6ff' -draw 'arc 904,150 1016,760 270,450' \
  -stroke '#ffb13d' -strokewidth 3 -draw 'arc 22,170 106,740 90,270' -draw 'arc 918,170 1002,740 270,450' \
  -stroke none -fill '#120a2a' -draw 'roundrectangle 40,182 400,240 10,10' \
  -fill '#0d0820' -draw 'roundrectangle 40,242 984,758 14,14' \
  -font "$bold" -pointsize 78 -fill '#2b1b5c' -annotate +60+96 'ORVEX' \
  -font "$bold" -pointsize 78 -fill '#ff3d7f' -annotate +56+92 'ORVEX' \
  -font "$regular" -pointsize 40 -fill '#2b1b5c' -annotate +345+90 'JUKEBOX' \
  -font "$regular" -pointsize 17 -fill '#2b1b5c' -annotate +660+52 'type album + track: 0512' \
  -annotate +660+76 'A / S  page    R  clear' -annotate +660+100 '0000 random    9999 stop' \
  -type TrueColor BMP3:"$out"
