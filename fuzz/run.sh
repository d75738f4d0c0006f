#!/usr/bin/env bash
# Runs the fuzz targets, each for a given time, side by side in the background, and sums
# up executions and findings per target.
#
#   fuzz/run.sh [-t SECONDS] [-r RUNS] [-s SEED] [-o OUT_DIR] [--fresh] [BIN_DIR] [TARGET...]
#
#   -t SECONDS  how long each target runs (default 600)
#   -r RUNS     stop a target after this many inputs as well (default: no count)
#   -s SEED     the fuzzers' random seed (default: a new one each time)
#   -o OUT_DIR  where each target keeps its corpus, findings and log (default
#               BIN_DIR/../fuzz-out); OUT_DIR/TARGET/corpus grows from run to run
#   --fresh     start each target's corpus anew from the seeds
#   BIN_DIR     the fuzz build's programs (default build-fuzz/bin, configured with
#               CC=clang CXX=clang++ -DFENWO_FUZZ=ON -DFENWO_SANITIZE=ON)
#   TARGET      intel_hex motorola_s fill_spec image_stream elf cli_options (default: all)
#
# The seeds in fuzz/corpus/TARGET are only read. A finding is written to
# OUT_DIR/TARGET/findings/ and makes the script fail; reproduce it with
# BIN_DIR/fuzz_TARGET FILE.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds=600
runs=
seed=
out=
fresh=0
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    -r) runs=$2; shift 2 ;;
    -s) seed=$2; shift 2 ;;
    -o) out=$2; shift 2 ;;
    --fresh) fresh=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz/run.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
bin=${1:-$here/../build-fuzz/bin}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(intel_hex motorola_s fill_spec image_stream elf cli_options)
out=${out:-$bin/../fuzz-out}

for t in "${targets[@]}"; do
  if [ ! -x "$bin/fuzz_$t" ]; then
    echo "fuzz/run.sh: no $bin/fuzz_$t (build the fuzz targets first)" >&2
    exit 2
  fi
done

pids=()
for t in "${targets[@]}"; do
  work="$out/$t"
  [ "$fresh" = 1 ] && rm -rf "$work/corpus"
  rm -rf "$work/findings"
  mkdir -p "$work/corpus" "$work/findings"
  args=(-max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 -close_fd_mask=3
        -print_final_stats=1 -artifact_prefix="$work/findings/")
  [ -n "$runs" ] && args+=(-runs="$runs")
  [ -n "$seed" ] && args+=(-seed="$seed")
  # The first folder takes what the fuzzer finds new; the seeds are only read.
  "$bin/fuzz_$t" "${args[@]}" "$work/corpus" "$here/corpus/$t" >"$work/log.txt" 2>&1 &
  pids+=($!)
done

failed=0
status=()
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then status+=(0); else status+=($?); fi
done

printf '%-13s %12s %9s %8s %9s  %s\n' target executions "exec/s" corpus findings log
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  work="$out/$t"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log.txt" | tail -1)
  corpus=$(find "$work/corpus" -type f | wc -l)
  findings=$(find "$work/findings" -type f | wc -l)
  printf '%-13s %12s %9s %8s %9s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$corpus" "$findings" "$work/log.txt"
  if [ "${status[$i]}" != 0 ] || [ "$findings" != 0 ]; then
    failed=1
    echo "--- $t: exit status ${status[$i]}; the end of its log:" >&2
    tail -n 40 "$work/log.txt" >&2
  fi
done
exit $failed
