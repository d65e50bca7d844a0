#!/usr/bin/env bash
# Draws the launcher dialog's background artwork, 460 x 215 pixels, into
# source/Dialog-background.jpg. Needs ImageMagick and the DejaVu fonts.
set -euo pipefail
cd "$(dirname "$0")/.."
out=source/Dialog-background.jpg
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
plain=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# A night-blue field with a grid of archive "blocks" fading to the right,
# the title, and a black band at the bottom for the buttons and labels.
blocks=()
for row in 0 1 2 3; do
  for col in 0 1 2 3 4 5 6 7 8 9 10 11; do
    x=$((12 + col * 37)); y=$((100 + row * 18))
    shade=$((40 + (col * 7 + row * 13) % 60))
    blocks+=(-fill "rgb($((shade / 3)),$((shade / 2 + 20)),$((shade + 60)))"
             -draw "roundrectangle $x,$y $((x + 31)),$((y + 12)) 3,3")
  done
done

convert -size 460x215 gradient:'#0b1430-#24104a' \
  "${blocks[@]}" \
  -fill none -stroke '#5a7dff' -strokewidth 1 -draw "line 12,92 448,92" \
  -stroke none \
  -font "$bold" -pointsize 30 -fill '#00000080' -annotate +32+59 'Korvalis POD Tool' \
  -fill white -annotate +30+57 'Korvalis POD Tool' \
  -font "$plain" -pointsize 12 -fill '#b8c4ff' -annotate +32+80 'export   ·   edit   ·   import' \
  -fill black -draw "rectangle 0,178 459,214" \
  -quality 90 -sampling-factor 4:2:0 -strip "$out"
identify "$out"
