#!/usr/bin/env bash
# Renders a production as N ranges of frames in parallel (GNU parallel, on the
# local cores or on the machines of an ssh login file), renders its
# soundtrack once, and joins everything into one video without a seam: the
# ranges' frames are the very frames a single render makes.
#
#   tools/render-farm.sh [-n N] [-S SSHLOGINFILE] [-e TESSERA] [--codec C]
#                        [--fps F] [--size WxH] [--quality Q] [--preset P] OUT DATA_DIR
#
# Every machine needs the engine at the same path (-e, default: the one this
# script belongs to) and the data directory at the same path; OUT and the
# pieces are written next to OUT, which must be on storage all machines share.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tessera=$here/build/src/tessera
pieces=$(nproc 2>/dev/null || echo 2)
logins=
options=()
codec=h264
while [ $# -gt 0 ]; do
  case $1 in
    -n) pieces=$2; shift 2 ;;
    -S) logins=$2; shift 2 ;;
    -e) tessera=$2; shift 2 ;;
    --codec) codec=$2; options+=(--codec "$2"); shift 2 ;;
    --fps|--size|--quality|--preset) options+=("$1" "$2"); shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "render-farm: unknown option '$1'" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 2 ]; then
  echo "usage: render-farm.sh [-n N] [-S SSHLOGINFILE] [-e TESSERA] [--codec C] [--fps F] [--size WxH] OUT DATA_DIR" >&2
  exit 2
fi
if ! [[ $pieces =~ ^[1-9][0-9]*$ ]]; then
  echo "render-farm: -n needs a number of pieces above 0" >&2
  exit 2
fi
for tool in parallel ffmpeg ffprobe; do
  command -v "$tool" > /dev/null || { echo "render-farm: $tool is needed (Debian package ${tool/ffprobe/ffmpeg})" >&2; exit 1; }
done

out=$(realpath -m "$1")
data=$(realpath "$2")
extension=.${out##*.}
work=$(mktemp -d "$(dirname "$out")/.render-farm.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The production's frame count: a render of a range past any end says it.
total=$("$tessera" --render "$work/probe$extension" --frames 100000000:100000001 "${options[@]}" "$data" 2>&1 |
  sed -n 's/.*production.s frames 0:\([0-9]*\).*/\1/p' || true)
if ! [[ $total =~ ^[0-9]+$ ]] || [ "$total" -eq 0 ]; then
  echo "render-farm: cannot read the production's frame count" >&2
  exit 1
fi
if [ "$pieces" -gt "$total" ]; then pieces=$total; fi

# Ranges of equal length; each starts by drawing (without encoding) the
# frames before it, so that everything carried from frame to frame agrees.
jobs=$work/jobs
: > "$jobs"
for ((i = 0; i < pieces; i++)); do
  a=$((total * i / pieces))
  b=$((total * (i + 1) / pieces))
  printf '%s\n' "$(printf '%q ' "$tessera" --render "$work/piece$i$extension" --frames "$a:$b" --audio none \
    --quiet "${options[@]}" "$data")" >> "$jobs"
done
# The soundtrack once, in step with the same frames.
printf '%s\n' "$(printf '%q ' "$tessera" --render "$work/sound.wav" --audio-only --quiet "${options[@]}" "$data")" >> "$jobs"

echo "render-farm: $total frames in $pieces pieces"
parallel_options=(--halt now,fail=1 --line-buffer --joblog "$work/joblog")
[ -n "$logins" ] && parallel_options+=(--sshloginfile "$logins")
if ! parallel "${parallel_options[@]}" < "$jobs"; then
  # The joblog names the piece that failed, where, and how; its own words
  # came before on standard error. Nothing is joined.
  awk -F'\t' 'NR > 1 && ($7 != 0 || $8 != 0) {
      piece = match($9, /(piece[0-9]+|sound)\.[A-Za-z0-9]+ /) ? substr($9, RSTART, RLENGTH - 1) : $9
      n = split($2, words, " "); host = $2 == ":" ? "this machine" : words[n]
      line = sprintf("render-farm: %s failed on %s (exit %d)", piece, host, $7)
      if ($8 == 0) { print line; failed++ } else stopped = stopped sprintf("render-farm: %s stopped on %s\n", piece, host)
    }
    END { if (!failed) printf "%s", stopped }' "$work/joblog" >&2
  echo "render-farm: stopped; no video was written" >&2
  exit 1
fi

list=$work/pieces.txt
: > "$list"
for ((i = 0; i < pieces; i++)); do
  # The concat list quotes with '...'; a quote in the path is written '\''.
  piece=$work/piece$i$extension
  printf "file '%s'\n" "${piece//\'/\'\\\'\'}" >> "$list"
done
audio=(-c:a aac -b:a 192k)
[ "$codec" = ffv1 ] && audio=(-c:a flac)
partial=$work/joined$extension
ffmpeg -hide_banner -loglevel error -y -f concat -safe 0 -i "$list" -i "$work/sound.wav" \
  -map 0:v:0 -map 1:a:0 -c:v copy "${audio[@]}" "$partial"
mv "$partial" "$out"
echo "render-farm: wrote $out"
