#!/usr/bin/env bash
# Measures export and import against the common tools on a synthetic corpus,
# side by side, alternating, median of several runs, warm cache.
#   bench/run-bench.sh [SIZE-MIB=1024] [RUNS=3] [PROGRAM=build/release/korvalis-pod-tool [RUNNER]]
# The corpus is made once in build/bench-<SIZE>; the table goes to standard
# output.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
runs=${2:-3}
program=$(realpath "${3:-build/release/korvalis-pod-tool}")
runner=${4:-}

scripts/install-deps.sh native
for package in libarchive-tools time; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
    { apt-get update -q >&2 && apt-get install -y -q "$package" >&2; }
done
cmake --preset release >/dev/null
cmake --build --preset release --target korvalis-pod-tool make-corpus zdeflate browse-open \
  browse-view >&2

corpus=$PWD/build/bench-$size
if [ ! -f "$corpus/empty.pod" ] || [ ! -f "$corpus/many-packed.pod" ]; then
  rm -rf "$corpus"
  mkdir -p "$corpus"
  echo "making the corpus in $corpus ..." >&2
  build/release/bench/make-corpus "$corpus" "$size" >&2
  (cd "$corpus/files" && tar -cf ../corpus.tar .)
  (cd "$corpus/files" && bsdtar --format zip --options zip:compression-level=9 -cf ../corpus.zip .)
  # As many members of one name as duplicates.pod has entries.
  (cd "$corpus/dup-files" && seq 20000 | sed "s|.*|dup/same.bin|" >../dup.list &&
    tar --hard-dereference -cf ../duplicates.tar -T ../dup.list)
fi
work=$corpus/work
rm -rf "$work"
mkdir -p "$work"
cp "$program" "$work/"
tool="$runner $work/$(basename "$program")"

# run NAME COMMAND...: one timed run; appends "seconds kib" to $work/NAME.
run() {
  local name=$1
  shift
  # Each run starts with nothing left to write back from the one before.
  sync
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || true
  # The last line: GNU time says first when the command ended with a status.
  tail -n 1 "$work/time" >>"$work/t-$name"
}

# The largest entry of the corpus, for -x of one entry.
same=()
one_entry=$(cd "$corpus/files" && find . -type f -printf '%s %P\n' | sort -n | tail -1 | cut -d' ' -f2)
# The disk of this machine is shared: the first writes after others (the
# folders removed, a sync) now and then take two or three times as long,
# whatever writes them. Each pair of measures runs in one order in even runs
# and in the other in odd ones, so that neither side always comes first.
# pair A B: the functions A and B, in that order or the other.
pair() {
  if ((i % 2 == 0)); then "$1"; "$2"; else "$2"; "$1"; fi
}
# The measures of the corpus run on both its layouts: $pod is "corpus" (laid
# out as the tool writes archives) or "packed" (the same entries with no
# padding, as other tools write them); each measure's runs go to NAME_$pod.
export_fresh() { run "export_$pod" $tool -e "$corpus/$pod.pod" "$work/out"; }
tar_fresh() {
  rm -rf "$work/tar" "$work/zip"
  mkdir "$work/tar"
  run tar tar -xf "$corpus/corpus.tar" -C "$work/tar"
  mkdir "$work/zip"
  run bsdtar bsdtar -xf "$corpus/corpus.zip" -C "$work/zip"
}
# Again over what the runs before left: every file is replaced.
export_again() { run "export_again_$pod" $tool -e "$corpus/$pod.pod" "$work/out"; }
tar_again() { run tar_again tar -xf "$corpus/corpus.tar" -C "$work/tar"; }
export_duplicates() { run duplicates $tool -e "$corpus/duplicates.pod" "$work/dup"; }
tar_duplicates() {
  mkdir "$work/dup-tar"
  run tar_duplicates tar -xf "$corpus/duplicates.tar" -C "$work/dup-tar"
}
import_empty() { run "import_empty_$pod" $tool -i "$corpus/$pod.pod" "$work/no-such-folder"; }
copy_archive() { run "cp_$pod" cp "$corpus/$pod.pod" "$work/copy.pod"; }
# Every file changed in its first byte: every entry compared and replaced,
# the compressed ones deflated again.
import_changed() { run "import_changed_$pod" $tool -i "$corpus/$pod.pod" "$corpus/changed"; }
zlib9() { run zlib9 build/release/bench/zdeflate "$corpus/changed.list"; }
# The import without replacements and cp each replace the file their run
# before wrote, from the first run on: both pay the system's freeing of it.
cp "$corpus/corpus.pod" "$work/copy.pod"
for pod in corpus packed; do cp "$corpus/$pod.pod" "$corpus/$pod.pod.NEW"; done
for ((i = 0; i < runs; i++)); do
  echo "run $((i + 1)) of $runs" >&2
  rm -rf "$work/dup" "$work/dup-tar"
  for pod in corpus packed; do
    rm -rf "$work/out"
    pair export_fresh tar_fresh
    pair export_again tar_again
    run "test_$pod" $tool -t "$corpus/$pod.pod"
    rm -rf "$work/one"
    run "extract_one_$pod" $tool -x "$corpus/$pod.pod" "$work/one" "$one_entry"
    # Three pairs, as one copy of an archive is over in a third of a second:
    # a side whose earlier file the system has let go of (this machine drops
    # the cache of a file left alone for a minute) writes into pages it must
    # take back, on a virtual machine from the host, and one pair a run let
    # the age of that file decide the row.
    for ((k = 0; k < 3; k++)); do pair import_empty copy_archive; done
    # The export left untouched: every entry keeps its bytes, so the new
    # archive is the corpus in the tool's layout, byte for byte, whichever
    # layout it was made from. As the export's folder before its fresh run,
    # the .NEW left by the import before is removed first (freeing a file of
    # 350 MiB is the system's work, a fifth of a second here); the run after
    # replaces the .NEW, as the export again replaces its files.
    rm -f "$corpus/$pod.pod.NEW"
    run "import_full_$pod" $tool -i "$corpus/$pod.pod" "$work/out"
    cmp -s "$corpus/corpus.pod" "$corpus/$pod.pod.NEW" && same+=("$pod yes") || same+=("$pod no")
    run "import_again_$pod" $tool -i "$corpus/$pod.pod" "$work/out"
    # zlib's own time is the same for both layouts: it runs beside the first.
    if [ "$pod" = corpus ]; then pair import_changed zlib9; else import_changed; fi
    run "diff_self_$pod" $tool -d "$corpus/$pod.pod" "$corpus/$pod.pod"
    run "list_corpus_$pod" $tool -l "$corpus/$pod.pod"
  done
  pair export_duplicates tar_duplicates
  run list $tool -l "$corpus/many.pod"
  run browse build/release/bench/browse-open "$corpus/many.pod"
  run browse_folders build/release/bench/browse-open "$corpus/many-folders.pod"
  run browse_add build/release/bench/browse-open "$corpus/many.pod" "$corpus/add-files"
  run browse_million build/release/bench/browse-open "$corpus/million.pod"
  run browse_empty build/release/bench/browse-open "$corpus/empty.pod"
  run browse_view build/release/bench/browse-view "$corpus/many.pod" "**"
done

# The worst cases for memory, with 2 and with 8 worker threads (the output is
# the same whatever their count): the peak of each, once.
for workers in 2 8; do
  export KORVALIS_POD_WORKERS=$workers
  rm -rf "$work/worst" "$work/demo.pod.NEW"
  run "worst_e_$workers" $tool -e "$corpus/worst.pod" "$work/worst"
  run "worst_t_$workers" $tool -t "$corpus/worst.pod"
  cp samples/demo.pod "$work/demo.pod"
  run "worst_n_$workers" $tool -n "$work/demo.pod" "$corpus/many-files"
  run "worst_a_$workers" $tool -a "$work/demo.pod" "$corpus/many-files"
  rm -f "$corpus/worst-import.pod.NEW"
  run "worst_i_$workers" $tool -i "$corpus/worst-import.pod" "$corpus/worst-replacements"
  mkdir -p "$work/empty"
  run "worst_m_$workers" $tool -m "$work/demo.pod" "$corpus/many-files" "$work/empty" -o "$work/m.pod"
  run "worst_d_$workers" $tool -d "$work/demo.pod" "$corpus/many-files"
  # 2,000,000 entries with names of 40 bytes: every command, and with the
  # folder of long paths where it takes one.
  many=$corpus/many-entries.pod
  run "many_l_$workers" $tool -l "$many"
  run "many_s_$workers" $tool -l --sha256 "$many"
  run "many_t_$workers" $tool -t "$many"
  run "many_p_$workers" $tool -p "$many" 'dir001/**'
  rm -rf "$work/many-x"
  run "many_x_$workers" $tool -x "$many" "$work/many-x" 'dir001/**'
  run "many_n_$workers" $tool -n "$many" "$corpus/many-files"
  run "many_i_$workers" $tool -i "$many" "$work/empty"
  run "many_k_$workers" $tool -i "$corpus/many-packed.pod" "$work/empty"
  run "many_a_$workers" $tool -a "$many" "$corpus/many-files" -o "$work/many-a.pod"
  run "many_m_$workers" $tool -m "$many" "$work/empty" "$work/empty" -o "$work/many-m.pod"
  run "many_r_$workers" $tool -r "$many" 'dir001/**' -o "$work/many-r.pod"
  run "many_d_$workers" $tool -d "$many" "$many"
  run "many_f_$workers" $tool -d "$many" "$corpus/many-files"
  rm -f "$corpus/many-entries.pod.NEW" "$corpus/many-packed.pod.NEW" "$work"/many-?.pod
  unset KORVALIS_POD_WORKERS
done

# The CPU time of a command's start, in ms a run: the mean of 200 runs
# (the clock's ticks are 10 ms, longer than one run).
start_cpu() {
  local times
  times=$( { TIMEFORMAT='%U %S'; time for _ in $(seq 200); do "$@" >/dev/null 2>&1; done; } 2>&1)
  awk -v t="$times" 'BEGIN {split(t, p, " "); printf "%.2f", (p[1] + p[2]) * 1000 / 200}'
}
start_tool=$(start_cpu "$work/$(basename "$program")" -l samples/demo.pod)
start_sh=$(start_cpu sh -c 'cat samples/demo.pod > /dev/null')

median() { sort -n -k"$2" "$work/t-$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'; }
# The spread of a measure's times: (slowest - fastest) / median, in percent.
spread() {
  sort -n -k1 "$work/t-$1" | awk '{v[NR]=$1} END {m=v[int((NR+1)/2)]; if (m > 0) printf "%d%%", 100 * (v[NR] - v[1]) / m; else print "-"}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

entries=$(od -An -tu4 -j4 -N4 "$corpus/corpus.pod" | tr -d ' ')

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "corpus: $entries entries in two layouts; $runs runs, medians; $(date -u +%F)"
echo "machine: $cpu, $(nproc) cores, $(($(awk '/MemTotal/ {print $2}' /proc/meminfo) / 1048576)) GiB; $(df -T "$corpus" | awk 'NR == 2 {print $2}') file system"
# row MEASURE TOOL-RUNS [OTHER-RUNS]: the medians, their ratio, the peak
# memory of the tool's runs and the spread of each between runs.
row() {
  local what=$1 tool_t other_t="" ratio_t="" other_spread=""
  tool_t=$(median "$2" 1)
  if [ -n "${3:-}" ]; then
    other_t=$(median "$3" 1)
    ratio_t=$(ratio "$tool_t" "$other_t")
    other_spread=$(spread "$3")
  fi
  printf '%-34s %8s %8s %8s %10s %8s %8s\n' "$what" "$tool_t" "$other_t" "$ratio_t" \
    "$(($(median "$2" 2) / 1024))" "$(spread "$2")" "$other_spread"
}
printf '%-34s %8s %8s %8s %10s %8s %8s\n' "measure" "tool s" "other s" "ratio" "peak MiB" \
  "spread" "other"
for pod in corpus packed; do
  echo "-- $pod.pod: $(du -m "$corpus/$pod.pod" | cut -f1) MiB, laid out $([ "$pod" = corpus ] &&
    echo "as the tool writes archives" || echo "with no padding between entries")"
  row "export vs tar -xf" "export_$pod" tar
  row "export vs bsdtar -xf (zip)" "export_$pod" bsdtar
  row "export again, over the files" "export_again_$pod" tar_again
  row "-l of the corpus" "list_corpus_$pod"
  row "-t vs export" "test_$pod" "export_$pod"
  row "-d of the archive with itself" "diff_self_$pod" "export_$pod"
  row "-x of the largest entry" "extract_one_$pod"
  row "import, empty folder vs cp" "import_empty_$pod" "cp_$pod"
  row "re-import, untouched vs export" "import_full_$pod" "export_$pod"
  row "re-import again vs export again" "import_again_$pod" "export_again_$pod"
  row "re-import, all changed vs zlib -9" "import_changed_$pod" zlib9
done
echo "import and cp, each run in order: $(for pod in corpus packed; do echo "$pod" $(cut -d" " -f1 "$work/t-import_empty_$pod") "/" $(cut -d" " -f1 "$work/t-cp_$pod") ";"; done)"
echo "untouched re-import byte for byte the corpus in the tool's layout (every run): ${same[*]}"
echo "-- the other archives (the tool's layout)"
row "20,000 entries of one name" duplicates tar_duplicates
row "-l of 100,000 entries" list
row "window model: open, list, sort" browse
row "window model: 200,000 folders" browse_folders
row "window model: +1,000 files to 100,000" browse_add
row "window model: 1,000,000 entries" browse_million
row "window model: no entry" browse_empty
row "window view (Qt): 100,000, 5 rounds" browse_view
echo "window view (Qt), 100,000 entries, medians of 5: $(build/release/bench/browse-view "$corpus/many.pod" "**")"
echo "window model, 1,000,000 entries over none: $((($(median browse_million 2) - $(median browse_empty 2)) / 1024)) MiB"
echo "a command's start, CPU ms a run: -l of the sample $start_tool, sh -c cat $start_sh ($(ratio "$start_tool" "$start_sh") times)"
# peak NAME WHAT: the time and peak memory of a run made once.
peak() {
  printf '%-44s %8s %8s %8s %10s\n' "$2" "$(median "$1" 1)" "" "" "$(($(median "$1" 2) / 1024))"
}
for workers in 2 8; do
  for command in e t n a m d i; do
    case $command in
      e) what="-e of 12 entries of 12 MiB" ;; t) what="-t of 12 entries of 12 MiB" ;;
      n) what="-n of 200,000 files" ;; a) what="-a of 200,000 files" ;;
      m) what="-m of 200,000 files" ;; d) what="-d with 200,000 files" ;;
      i) what="-i, 600 behind a large one" ;;
    esac
    peak "worst_${command}_$workers" "$what, $workers workers"
  done
done
echo "2,000,000 entries (names of 40 bytes); the folder: 200,000 files (paths of 140 bytes)"
for workers in 2 8; do
  for command in l s t p x n i k a m r d f; do
    case $command in
      l) what="-l" ;; s) what="-l --sha256" ;; t) what="-t" ;; p) what="-p of 4,000" ;;
      x) what="-x of 4,000" ;; n) what="-n with the folder" ;; i) what="-i, no files" ;;
      k) what="-i, no files, packed" ;;
      a) what="-a with the folder" ;; m) what="-m of two empty folders" ;;
      r) what="-r of 4,000" ;; d) what="-d with itself" ;; f) what="-d with the folder" ;;
    esac
    peak "many_${command}_$workers" "$what, $workers workers"
  done
done
