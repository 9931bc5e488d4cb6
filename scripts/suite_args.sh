# Sourced by run.sh. args_for SUITE ARG... prints ARG..., each followed by a NUL, as the
# arguments for the suite SUITE: a --gtest_output report file (or GTEST_OUTPUT's, when no flag
# is given), named once for both suites, gets the suite's name before its extension
# (xml:ci.xml -> xml:ci.SUITE.xml; without an extension, xml:ci -> xml:ci.SUITE; xml alone,
# GoogleTest's test_detail.xml, -> xml:test_detail.SUITE.xml), so that neither suite
# overwrites the other's. A folder (xml:reports/) stays: each suite writes its own SUITE.xml
# there.
args_for() {
  local suite=$1 arg given=0
  shift
  for arg in "$@"; do
    case "$arg" in
      --gtest_output=*)
        given=1
        arg="--gtest_output=$(report_for "$suite" "${arg#--gtest_output=}")"
        ;;
    esac
    printf '%s\0' "$arg"
  done
  if ((!given)) && [ -n "${GTEST_OUTPUT:-}" ]; then
    printf '%s\0' "--gtest_output=$(report_for "$suite" "$GTEST_OUTPUT")"
  fi
}

# report_for SUITE FORMAT[:PATH]: the report of SUITE, as above.
report_for() {
  local suite=$1 output=$2 format path base
  format=${output%%:*}
  if [ "$format" = "$output" ]; then
    printf '%s' "$format:test_detail.$suite.$format"
    return
  fi
  path=${output#*:}
  base=${path##*/}
  if [ -z "$base" ]; then
    printf '%s' "$output"
  elif [[ "$base" == ?*.* ]]; then
    printf '%s' "$format:${path%.*}.$suite.${base##*.}"
  else
    printf '%s' "$format:$path.$suite"
  fi
}
