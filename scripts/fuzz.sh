#!/usr/bin/env bash
# Runs each libFuzzer target of fuzz/ for SECONDS: fuzz.sh BUILD_DIR [SECONDS] [TARGET...]
# The repository's seeds (fuzz/corpus/<target>) and recorded findings (fuzz/regressions/<target>)
# are read first; new corpus entries and findings go under BUILD_DIR/fuzz-runs/<target>/ only.
# Fails when any target finds a crash, a leak, undefined behaviour, a time-out or a broken check.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: fuzz.sh BUILD_DIR [SECONDS] [TARGET...]}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
targets=("$@")
((${#targets[@]})) || targets=(line_assembly shell_request ws_url sim_lines)

# Inputs longer than these bring nothing new: the line bound is 8 KiB, an image check needs 1 KiB.
declare -A max_len=([line_assembly]=12000 [shell_request]=4096 [ws_url]=512 [sim_lines]=8192)

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

passed=0
failed=()
for t in "${targets[@]}"; do
  bin=$build/fuzz/fuzz_$t
  [[ -x $bin ]] || { echo "fuzz: $bin is missing (make fuzz builds it)" >&2; exit 2; }
  run=$build/fuzz-runs/$t
  mkdir -p "$run/corpus" "$run/findings"
  # libFuzzer writes new entries to the first folder only: the scratch one.
  inputs=("$run/corpus" "fuzz/corpus/$t")
  [[ -d fuzz/regressions/$t ]] && inputs+=("fuzz/regressions/$t")
  log=$run/last.log
  status=0
  "$bin" -max_total_time="$seconds" -print_final_stats=1 -max_len="${max_len[$t]:-4096}" \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$run/findings/" "${inputs[@]}" \
    >"$log" 2>&1 || status=$?
  execs=$(awk '/stat::number_of_executed_units:/ {print $2}' "$log" | tail -1)
  entries=$(find "$run/corpus" "fuzz/corpus/$t" -type f | wc -l)
  if ((status == 0)); then
    echo "fuzz: $t: ${execs:-?} executions in ${seconds} s, $entries corpus entries, no findings"
    passed=$((passed + 1))
  else
    echo "fuzz: $t: FINDING after ${execs:-?} executions (exit $status); log: $log"
    grep -E "ERROR|runtime error|invariant broken|Test unit written|SUMMARY" "$log" | head -20 || true
    echo "fuzz: keep it as a regression case: cp <the written unit> fuzz/regressions/$t/<name>"
    failed+=("$t")
  fi
done

echo "fuzz: ${passed} passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
