# Sourced by the script tests: each runs a table of rows, one check each.
failed=0 number=0

# The verdict on the current row from the array "problems", with the row's
# logs when it failed.
#   verdict <name> <log>...
verdict() {
  local name=$1
  shift
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok $number. $name"
  else
    failed=$((failed + 1))
    echo "FAILED $number. $name"
    printf '    %s\n' "${problems[@]}"
    sed 's/^/    | /' "$@"
  fi
}

# The tally of the table; fails when a row failed.
tally() {
  echo "$((number - failed)) of $number rows passed"
  [ "$failed" -eq 0 ]
}
