#!/usr/bin/env bash
# The refusals of an image, one table through scripts/run.sh's refusal (its
# check of the path, then the recompiler's check as the build runs it, with
# the supported program's data): each case's one line and its report, which
# replaces the earlier run's (and no earlier output is left). Then the files
# that are not images given to the tools themselves (portavel-recompile and
# portavel_ssmp, as images and as the program's data): each refused at once
# with what it is, a FIFO and a device included, never waited on.
#
#   image_refusal_test.sh RECOMPILER SSMP DATA_DIR GAME_IMAGE NOISE_IMAGE WORK_DIR
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/image_check.sh"
tool=$1 ssmp=$2 data_dir=$3 game=$4 noise=$5 work=$6
failures=0
fail() {
  echo "image_refusal_test: $1" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/images" "$work/out"
images=$work/images
data=()
for file in "$data_dir"/*.txt; do
  data+=(--facts "$file")
done

# The images.
cp "$game" "$images/game.sfc"
cp "$noise" "$images/random.sfc"
cp "$game" "$images/changed.sfc"
for bank in 0 1 4 6 7 12 14; do
  head -c 2048 /dev/zero | tr '\0' 'B' |
    dd of="$images/changed.sfc" bs=1 seek=$((bank * 65536 + 8192)) conv=notrunc status=none
done
head -c 524288 "$game" >"$images/truncated.sfc"
{ head -c 512 /dev/zero; cat "$game"; } >"$images/header.sfc"
head -c 1048575 "$game" >"$images/short.sfc"
{ cat "$game"; printf 'x'; } >"$images/long.sfc"
: >"$images/empty.sfc"
truncate -s 4G "$images/sparse.sfc"
mkdir "$images/folder.sfc"
mkfifo "$images/fifo.sfc"

# name|image|what the line says (an extended regular expression, after "run.sh: ")
cases=(
  "random|random.sfc|the image is not the program of these figures \(another release, or a modified or damaged dump\): its analysis cannot finish: \\\$[0-9A-F]{2}:[0-9A-F]{4}: .*; make a fresh, unmodified dump of the supported release and build again$"
  "many bytes changed|changed.sfc|the image is not the program of these figures \(another release, or a modified or damaged dump\): .*; make a fresh, unmodified dump of the supported release and build again$"
  "truncated|truncated.sfc|the image is not the program of these figures: .*truncated.sfc holds 524,288 bytes, not 1,048,576; make a fresh, unmodified dump"
  "a copier header|header.sfc|the image .*header.sfc holds 1,049,088 bytes: a 1,048,576-byte image behind a 512-byte copier header, .*make a plain dump without the header, or drop its first 512 bytes \(tail -c \+513 .*header.sfc > plain.sfc\)"
  "one byte short|short.sfc|the image is not the program of these figures: .*short.sfc holds 1,048,575 bytes, not 1,048,576"
  "one byte more|long.sfc|the image is not the program of these figures: .*long.sfc holds 1,048,577 bytes, not 1,048,576"
  "empty|empty.sfc|the image is not the program of these figures: .*empty.sfc holds 0 bytes, not 1,048,576"
  "4 GiB sparse|sparse.sfc|the image is not the program of these figures: .*sparse.sfc holds 4,294,967,296 bytes, not 1,048,576"
  "a directory|folder.sfc|the image .*folder.sfc is a directory, not a file; give the path of your ROM image, a file of 1,048,576 bytes"
  "a FIFO|fifo.sfc|the image .*fifo.sfc is a pipe \(FIFO\), not a file; give the path"
  "a device|/dev/zero|the image /dev/zero is a device, not a file; give the path"
  "missing|missing.sfc|there is no image .*missing.sfc; give the path of your ROM image"
  "the synthetic game|game.sfc|the image is not the program of these figures \(another release, or a modified or damaged dump\): .* differ, the first at page [0-9A-F]{2}:[0-9A-F]{2}: .*; make a fresh"
)
report=$work/out/figures.report
for entry in "${cases[@]}"; do
  IFS='|' read -r name image says <<<"$entry"
  [[ $image == /* ]] || image=$images/$image
  # An earlier run's report and output, which the refusal must not leave.
  echo "stale report" >"$report"
  echo "stale" >"$work/out/contexts.txt"
  echo "stale" >"$work/out/scpu_page_0080.cpp"
  output=$(
    {
      image_check_file "$image" "$report" &&
        { timeout 20 "$tool" "${data[@]}" --image "$image" --output-dir "$work/out" \
          --contexts-out "$work/out/contexts.txt" --report "$report" >"$work/check.log" 2>&1
          status=$?
          image_check_show "$work/check.log"
          [[ $status -eq 0 ]]; }
    } 2>&1
  )
  status=$?
  first=$(head -n 1 <<<"$output")
  [[ $status -ne 0 ]] || fail "$name: not refused"
  grep -Eq "^run.sh: $says" <<<"$first" || fail "$name: the line is: $first"
  [[ $(grep -c '' <<<"$output") -eq 2 ]] || fail "$name: not one line and the report's: $output"
  grep -Eq "^run.sh: (the report of this refusal is|every figure that differs is in) $report$" <<<"$output" ||
    fail "$name: no report named: $output"
  if grep -q stale "$report" 2>/dev/null || [[ ! -f "$report" ]]; then
    fail "$name: the report is not this refusal's"
  elif ! grep -q "differences\|^${first#run.sh: }$" "$report"; then
    fail "$name: the report does not hold the refusal: $(head -c 300 "$report")"
  fi
  # A refusal by the recompiler leaves no earlier output behind.
  if [[ -f "$image" ]] && [[ -e "$work/out/contexts.txt" || -e "$work/out/scpu_page_0080.cpp" ]]; then
    fail "$name: the earlier output is left"
  fi
done

# The tools given what is not an image file, and the program's data that is
# not text: refused at once, saying what it is (a FIFO is never opened for a
# blocking read, a device never read).
printf 'page 00:80 1\n# a comment\nbranch\0 00:8000/M8X8 taken\n' >"$work/binary.txt"
printf 'page 00:80 1\n\xff\xfe\n' >"$work/latin.txt"
# name|command|what it says (an extended regular expression)
tool_cases=(
  "the recompiler and a FIFO|$tool ${data[*]} --image $images/fifo.sfc --output-dir $work/out|^portavel-recompile: the image .*fifo.sfc is a pipe \(FIFO\), not a file"
  "the recompiler and a directory|$tool ${data[*]} --image $images/folder.sfc --output-dir $work/out|^portavel-recompile: the image .*folder.sfc is a directory, not a file"
  "the recompiler and a device|$tool ${data[*]} --image /dev/zero --output-dir $work/out|^portavel-recompile: the image /dev/zero is a device, not a file"
  "the recompiler and 4 GiB|$tool ${data[*]} --image $images/sparse.sfc --output-dir $work/out|holds 4,294,967,296 bytes, not 1,048,576"
  "a FIFO of facts|$tool --facts $images/fifo.sfc --image $game --output-dir $work/out|^portavel-recompile: cannot read the program data .*fifo.sfc: it is a pipe \(FIFO\), not a file$"
  "a directory of facts|$tool --facts $images/folder.sfc --image $game --output-dir $work/out|cannot read the program data .*folder.sfc: it is a directory, not a file$"
  "a NUL in the facts|$tool --facts $work/binary.txt --image $game --output-dir $work/out|cannot read the program data .*binary.txt: line 3 \(byte offset 31\): byte 0x00 is not text$"
  "bytes not UTF-8|$tool --figures $work/latin.txt --facts $work/binary.txt --image $game --output-dir $work/out|cannot read the program data .*latin.txt: line 2 \(byte offset 13\): byte 0xFF is not text$"
  "a FIFO as the context list|$tool --contexts $images/fifo.sfc --image $game --output $work/out/x.cpp|cannot read the context list .*fifo.sfc: it is a pipe \(FIFO\), not a file$"
  "the sound generator and a FIFO|$ssmp --image $images/fifo.sfc --out $work/out/sound.cpp|^portavel_ssmp: .*fifo.sfc is a pipe \(FIFO\), not an image file$"
  "the sound generator and a device|$ssmp --image /dev/zero --out $work/out/sound.cpp|^portavel_ssmp: /dev/zero is a device, not an image file$"
  "the sound generator and 4 GiB|$ssmp --image $images/sparse.sfc --out $work/out/sound.cpp|^portavel_ssmp: .*sparse.sfc holds 4294967296 bytes, not a 1 MiB image$"
  "the sound generator and a header|$ssmp --image $images/header.sfc --out $work/out/sound.cpp|^portavel_ssmp: .*header.sfc is a 1 MiB image behind a 512-byte copier header"
)
for entry in "${tool_cases[@]}"; do
  IFS='|' read -r name command says <<<"$entry"
  echo "stale" >"$work/out/sound.cpp"
  # shellcheck disable=SC2086
  output=$(timeout 20 $command 2>&1 >/dev/null)
  status=$?
  [[ $status -eq 1 ]] || fail "$name: exit status $status (124: it waited)"
  grep -Eq "$says" <<<"$output" || fail "$name: it says: $(head -c 400 <<<"$output")"
done
[[ ! -e "$work/out/sound.cpp" ]] || fail "the sound generator left an earlier program behind"

if [[ $failures -gt 0 ]]; then
  exit 1
fi
echo "image_refusal_test: ok, ${#cases[@]} images and ${#tool_cases[@]} named files refused"
