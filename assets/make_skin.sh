#!/usr/bin/env bash
# Writes skin5.bmp, the 1024 by 768 picture the jukebox draws everything over (ImageMagick
# and the Liberation fonts). The strip (52,196), the preview panel (412,140)-(612,240) and
# the cards (52..972, 248..748) lie over dark, quiet areas of it; the neon arcs stay in the
# margins left and right of the dark areas (x 40 to 984), ending with round caps.
set -euo pipefail
out=${1:-skin5.bmp}
bold=/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf
regular=/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf
# Half an ellipse (centre cx,cy, radii rx,ry) bulging left (-1) or right (1), drawn as
# discs of radius r along it: an open curve with round ends, which ImageMagick's own arcs
# and paths would close with a chord.
arc() {
  awk -v cx="$1" -v cy="$2" -v rx="$3" -v ry="$4" -v side="$5" -v r="$6" 'BEGIN {
    for (i = 0; i <= 1200; i++) {
      t = 3.14159265358979 * i / 1200
      x = cx + side * rx * sin(t); y = cy - ry * cos(t)
      printf "circle %.2f,%.2f %.2f,%.2f ", x, y, x + r, y
    }
  }'
}
convert -size 1024x768 gradient:'#1a0f3a'-'#05030d' \
  \( -size 1024x130 gradient:'#d9dde6'-'#6d7487' \) -geometry +0+0 -composite \
  -fill '#2b1b5c' -draw 'rectangle 0,126 1024,132' \
  -stroke none -fill '#ff3d7f' -draw "$(arc 34 455 28 305 -1 3)" \
  -fill '#3dd6ff' -draw "$(arc 990 455 28 305 1 3)" \
  -fill '#ffb13d' -draw "$(arc 34 455 18 283 -1 1.5)" -draw "$(arc 990 455 18 283 1 1.5)" \
  -fill '#120a2a' -draw 'roundrectangle 40,182 400,240 10,10' \
  -fill '#0d0820' -draw 'roundrectangle 40,242 984,758 14,14' \
  -font "$bold" -pointsize 78 -fill '#2b1b5c' -annotate +60+96 'ORVEX' \
  -font "$bold" -pointsize 78 -fill '#ff3d7f' -annotate +56+92 'ORVEX' \
  -font "$regular" -pointsize 40 -fill '#2b1b5c' -annotate +345+90 'JUKEBOX' \
  -font "$regular" -pointsize 17 -fill '#2b1b5c' -annotate +660+52 'type album + track: 0512' \
  -annotate +660+76 'A / S  page    R  clear' -annotate +660+100 '0000 random    9999 stop' \
  -type TrueColor BMP3:"$out"
