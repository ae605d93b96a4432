#!/usr/bin/env bash
# Draws the ratios written by bench/song-ratios.sh (OUT/ratios.dat: song, wall ratio and
# instruction ratio per voice-sample, song time ratio) as a bar chart PNG with gnuplot (gnuplot-nox).
#
#   bench/plot-ratios.sh /tmp/velotone-ratios.XXXX/ratios.dat bench/ratios.png
set -euo pipefail

DATA=${1:?ratios.dat from bench/song-ratios.sh}
PNG=${2:-ratios.png}
command -v gnuplot >/dev/null || { echo "needs gnuplot (gnuplot-nox)" >&2; exit 1; }

gnuplot <<EOF
set terminal pngcairo noenhanced size 800,460 font "sans,10"
set output "$PNG"
set title "FluidSynth's cost / ours, same song and SoundFont (above 1: faster than FluidSynth)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set yrange [0:*]
set grid ytics
set key outside below horizontal
set arrow from graph 0, first 1 to graph 1, first 1 nohead dashtype 2
set arrow from graph 0, first 4 to graph 1, first 4 nohead dashtype 3 lc rgb "#aa0000"
plot "$DATA" using 3:xtic(1) title "instructions per voice-sample (callgrind)" lc rgb "#3465a4", \
     "" using 2 title "wall clock per voice-sample" lc rgb "#8ae234", \
     "" using 4 title "wall clock, whole song" lc rgb "#f57900"
EOF
echo "wrote $PNG"
