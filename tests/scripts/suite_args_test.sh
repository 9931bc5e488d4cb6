#!/usr/bin/env bash
# run.sh's arguments for each suite: a report file gets one name per suite, nothing else
# changes. Exits non-zero, naming the case, when one is wrong.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/suite_args.sh"
failed=0
expect() {
  local want=$1 got
  shift
  got=$(args_for primer_first_run "$@" | tr '\0' '|')
  if [ "$got" != "$want" ]; then
    echo "args_for primer_first_run $*: got '$got', want '$want'"
    failed=1
  fi
}
expect '--gtest_output=xml:ci.primer_first_run.xml|' --gtest_output=xml:ci.xml
expect '--gtest_output=json:out.d/r.primer_first_run.json|' --gtest_output=json:out.d/r.json
expect '--gtest_output=xml:out.d/report.primer_first_run|' --gtest_output=xml:out.d/report
expect '--gtest_output=xml:.hidden.primer_first_run|' --gtest_output=xml:.hidden
expect '--gtest_output=json:reports/|' --gtest_output=json:reports/
expect '--gtest_filter=a.b|--primer_keep_scratch|x y|' --gtest_filter=a.b --primer_keep_scratch 'x y'
expect '--gtest_output=xml:test_detail.primer_first_run.xml|' --gtest_output=xml
expect '' 
GTEST_OUTPUT=json:ci.json expect '--gtest_filter=x|--gtest_output=json:ci.primer_first_run.json|' --gtest_filter=x
GTEST_OUTPUT=json:ci.json expect '--gtest_output=xml:a.primer_first_run.xml|' --gtest_output=xml:a.xml
exit "$failed"
