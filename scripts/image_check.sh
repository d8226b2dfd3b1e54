# The refusals of an image, as scripts/run.sh shows them; sourced by it (and
# by its test, tests/scripts/image_refusal_test.sh). Every refusal is one
# line saying what was found and what to do, then the path of its report,
# which holds the same line in place of any earlier run's report.

# The supported image's size, as the messages write it.
image_check_size_text="1,048,576"

# image_check_kind IMAGE: nothing for a regular file; otherwise what the
# path is instead, as the start of a refusal (missing, a directory, a
# device, a FIFO, a socket).
image_check_kind() {
  local image=$1
  if [[ -f "$image" ]]; then
    return 0
  elif [[ ! -e "$image" && ! -L "$image" ]]; then
    echo "there is no image $image"
  elif [[ -d "$image" ]]; then
    echo "the image $image is a directory, not a file"
  elif [[ -p "$image" ]]; then
    echo "the image $image is a pipe (FIFO), not a file"
  elif [[ -S "$image" ]]; then
    echo "the image $image is a socket, not a file"
  elif [[ -c "$image" || -b "$image" ]]; then
    echo "the image $image is a device, not a file"
  else
    echo "the image $image is not a regular file"
  fi
}

# image_check_file IMAGE REPORT: refuses a path that is not a regular file
# before anything reads it. Returns 0 for a regular file; otherwise prints
# the line, writes the report and returns 1.
image_check_file() {
  local image=$1 report=$2 what
  what=$(image_check_kind "$image")
  [[ -n "$what" ]] || return 0
  local line="$what; give the path of your ROM image, a file of $image_check_size_text bytes, and run again"
  echo "run.sh: $line" >&2
  image_check_report "$report" "$line"
  return 1
}

# image_check_report REPORT LINE: the report of a refusal, in place of the
# earlier one; says where it is.
image_check_report() {
  local report=$1 line=$2
  if mkdir -p "$(dirname "$report")" &&
    printf '# The image is refused; nothing was built from it.\n%s\n' "$line" >"$report.new" &&
    mv -f "$report.new" "$report"; then
    echo "run.sh: the report of this refusal is $report" >&2
  else
    rm -f "$report.new"
  fi
}

# image_check_show LOG: what the recompiler's check said, as run.sh's own
# lines (the whole log when it said nothing, a failure of the build itself).
image_check_show() {
  local log=$1
  if grep -q '^portavel-recompile: ' "$log"; then
    grep '^portavel-recompile: ' "$log" | sed 's/^portavel-recompile: /run.sh: /' >&2
  else
    cat "$log" >&2
  fi
}
