#!/usr/bin/env bash
# Renders a production as N ranges of frames in parallel (GNU parallel, on the
# local cores or on the machines of an ssh login file; or as a Slurm array
# job), renders its soundtrack once, and joins everything into one video
# without a seam: the ranges' frames are the very frames a single render makes.
#
#   tools/render-farm.sh [-n N] [-S SSHLOGINFILE | --slurm [--sbatch OPTION]...]
#                        [--balance [--profile-from PROFILE]] [-e TESSERA] [--codec C] [--fps F]
#                        [--size WxH] [--quality Q] [--preset P] [--progress] OUT DATA_DIR
#   tools/render-farm.sh --plan [-n N] [--balance [--profile-from PROFILE]] [-e TESSERA] [--fps F] [--size WxH] DATA_DIR
#
# Every machine needs the engine at the same path (-e, default: the one this
# script belongs to) and the data directory at the same path; OUT and the
# pieces are written next to OUT, which must be on storage all machines share.
# --balance cuts the pieces where they take alike rather than into equal
# lengths: by each frame's cost in PROFILE (a CSV that tessera --profile
# wrote, of a render or of play) with --profile-from, else by timing a sample
# of frames. --slurm submits the pieces as one array job and the join as a job that
# waits for it (afterok); --sbatch passes an option to both (--sbatch
# --partition=render). --progress: every piece tells its progress as a line
# every quarter second, naming its frames (for a program that shows it).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tessera=$here/build/src/tessera
pieces=$(nproc 2>/dev/null || echo 2)
logins=
slurm=
plan=
balance=()
sbatch_options=()
options=()
codec=h264
piece_progress=--quiet
while [ $# -gt 0 ]; do
  case $1 in
    -n) pieces=$2; shift 2 ;;
    -S) logins=$2; shift 2 ;;
    --slurm) slurm=1; shift ;;
    --plan) plan=1; shift ;;
    --balance) balance=(--balance "${balance[@]:1}"); shift ;;
    --profile-from) balance=(--balance --profile-from "$(realpath -m -- "$2")"); shift 2 ;;
    --progress) piece_progress=--progress-lines; shift ;;
    --sbatch) sbatch_options+=("$2"); shift 2 ;;
    -e) tessera=$2; shift 2 ;;
    --codec) codec=$2; options+=(--codec "$2"); shift 2 ;;
    --fps|--size|--quality|--preset) options+=("$1" "$2"); shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "render-farm: unknown option '$1'" >&2; exit 2 ;;
    *) break ;;
  esac
done
if ! [[ $pieces =~ ^[1-9][0-9]*$ ]]; then
  echo "render-farm: -n needs a number of pieces above 0" >&2
  exit 2
fi
if [ -n "$plan" ] && [ $# -eq 1 ]; then
  exec "$tessera" --plan "$pieces" "${balance[@]}" "${options[@]}" "$1"
fi
if [ $# -ne 2 ]; then
  echo "usage: render-farm.sh [-n N] [-S SSHLOGINFILE | --slurm] [-e TESSERA] [--codec C] [--fps F] [--size WxH] OUT DATA_DIR" >&2
  echo "       render-farm.sh --plan [-n N] [-e TESSERA] [--fps F] [--size WxH] DATA_DIR" >&2
  exit 2
fi
if [ -n "$plan" ]; then
  exec "$tessera" --plan "$pieces" "${balance[@]}" "${options[@]}" "$2"
fi
if [ -n "$slurm" ] && [ -n "$logins" ]; then
  echo "render-farm: -S and --slurm cannot be used together" >&2
  exit 2
fi
needed=(ffmpeg ffprobe parallel)
[ -n "$slurm" ] && needed=(ffmpeg ffprobe sbatch scontrol scancel)
for tool in "${needed[@]}"; do
  command -v "$tool" > /dev/null || { echo "render-farm: $tool is needed (Debian package $(case $tool in ffprobe) echo ffmpeg ;; sbatch|scontrol|scancel) echo slurm-client ;; *) echo "$tool" ;; esac))" >&2; exit 1; }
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

# Ranges of equal length (or as balanced); each passes through the frames before it without
# encoding them (advanced, and drawn where they carry into it), so that
# everything carried from frame to frame agrees.
bounds=()
for ((i = 0; i <= pieces; i++)); do bounds+=($((total * i / pieces))); done
if [ ${#balance[@]} -gt 0 ]; then
  # Cut where the pieces take alike: the plan's ranges.
  if ! plan_out=$("$tessera" --plan "$pieces" "${balance[@]}" "${options[@]}" "$data" 2> "$work/plan.err"); then
    cat "$work/plan.err" >&2
    echo "render-farm: cannot plan the pieces" >&2
    exit 1
  fi
  mapfile -t bounds < <(sed -n 's/^piece [0-9]* of [0-9]*: frames \([0-9]*\):.*/\1/p' <<< "$plan_out")
  bounds+=("$total")
  pieces=$((${#bounds[@]} - 1))
fi
jobs=$work/jobs
: > "$jobs"
for ((i = 0; i < pieces; i++)); do
  a=${bounds[i]}
  b=${bounds[i + 1]}
  printf '%s\n' "$(printf '%q ' "$tessera" --render "$work/piece$i$extension" --frames "$a:$b" --audio none \
    "$piece_progress" "${options[@]}" "$data")" >> "$jobs"
done
# The soundtrack once, in step with the same frames.
printf '%s\n' "$(printf '%q ' "$tessera" --render "$work/sound.wav" --audio-only --quiet "${options[@]}" "$data")" >> "$jobs"

echo "render-farm: $total frames in $pieces pieces"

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
join=(ffmpeg -hide_banner -loglevel error -y -f concat -safe 0 -i "$list" -i "$work/sound.wav"
  -map 0:v:0 -map 1:a:0 -c:v copy "${audio[@]}" "$partial")

# The pieces as one Slurm array job (task i renders line i+1 of the jobs
# file, the last task the soundtrack), the join as a job that runs once every
# task has succeeded; then wait for the join and say which task failed.
run_slurm() {
  printf '#!/bin/bash\nset -eu\neval "$(sed -n "$((SLURM_ARRAY_TASK_ID + 1))p" %q)"\n' "$jobs" > "$work/task.sh"
  printf '#!/bin/bash\nset -eu\n%s\n' "$(printf '%q ' "${join[@]}")" > "$work/join.sh"
  local answer array joiner state
  if ! answer=$(sbatch --parsable --job-name=tessera-farm --array="0-$pieces" \
      --output="$work/task-%a.out" --error="$work/task-%a.err" "${sbatch_options[@]}" "$work/task.sh" 2>&1); then
    echo "render-farm: the cluster refused the pieces: $answer" >&2
    exit 1
  fi
  array=${answer%%;*}
  if ! answer=$(sbatch --parsable --job-name=tessera-join --dependency="afterok:$array" --kill-on-invalid-dep=yes \
      --output="$work/join.out" --error="$work/join.err" "${sbatch_options[@]}" "$work/join.sh" 2>&1); then
    scancel "$array" 2> /dev/null || true
    echo "render-farm: the cluster refused the join: $answer" >&2
    exit 1
  fi
  joiner=${answer%%;*}
  echo "render-farm: Slurm jobs $array (pieces) and $joiner (join)"
  trap 'scancel "$array" "$joiner" 2> /dev/null; rm -rf "$work"' EXIT
  while :; do
    state=$(scontrol show job -o "$joiner" 2> /dev/null | sed -n 's/.* JobState=\([A-Z_]*\) .*/\1/p')
    case $state in
      COMPLETED) break ;;
      PENDING|RUNNING|CONFIGURING|COMPLETING|SUSPENDED|REQUEUED|RESIZING|"") sleep 1 ;;
      *)
        # Each task that did not complete, with the last words it wrote.
        scontrol show job -o "$array" 2> /dev/null | while read -r line; do
          task=$(sed -n 's/.* ArrayTaskId=\([0-9]*\) .*/\1/p' <<< "$line")
          task_state=$(sed -n 's/.* JobState=\([A-Z_]*\) .*/\1/p' <<< "$line")
          node=$(sed -n 's/.* BatchHost=\([^ ]*\).*/\1/p' <<< "$line")
          code=$(sed -n 's/.* ExitCode=\([0-9]*\):.*/\1/p' <<< "$line")
          [ -z "$task" ] || [ "$task_state" = COMPLETED ] && continue
          name=piece$task$extension
          [ "$task" -eq "$pieces" ] && name=sound.wav
          echo "render-farm: $name ${task_state,,} on ${node:-no node} (exit ${code:-?})" >&2
          [ -s "$work/task-$task.err" ] && tail -n 3 "$work/task-$task.err" | sed 's/^/  /' >&2
        done
        [ -s "$work/join.err" ] && tail -n 3 "$work/join.err" | sed 's/^/  /' >&2
        echo "render-farm: stopped (join job ${state,,}); no video was written" >&2
        exit 1 ;;
    esac
  done
  trap 'rm -rf "$work"' EXIT
}

if [ -n "$slurm" ]; then
  run_slurm
else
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
  "${join[@]}"
fi
mv "$partial" "$out"
echo "render-farm: wrote $out"
