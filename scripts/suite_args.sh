# Sourced by run.sh. args_for SUITE ARG... prints ARG..., each followed by a NUL, as the
# arguments for the suite SUITE: a --gtest_output report file, named once for both suites,
# gets the suite's name before its extension (xml:ci.xml -> xml:ci.SUITE.xml; without an
# extension, xml:ci -> xml:ci.SUITE), so that neither suite overwrites the other's. A folder
# (xml:reports/) stays: each suite writes its own SUITE.xml there.
args_for() {
  local suite=$1 arg value base
  shift
  for arg in "$@"; do
    case "$arg" in
      --gtest_output=*:*/) ;;
      --gtest_output=*:*)
        value=${arg#--gtest_output=*:}
        base=${value##*/}
        if [[ "$base" == ?*.* ]]; then
          arg="${arg%"$value"}${value%.*}.$suite.${base##*.}"
        else
          arg="$arg.$suite"
        fi
        ;;
    esac
    printf '%s\0' "$arg"
  done
}
