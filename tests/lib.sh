# Shared by the shell tests: checks with a closing count, waiting with a
# deadline, and asking the running awesome. Source it: . "$TESTS_DIR/lib.sh"

passed=0
failed=0

# pass WHAT / fail WHAT: one check's outcome, printed as it happens.
pass() { echo "ok   $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

# expect WHAT COMMAND...: passes when COMMAND succeeds.
expect() {
  what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# as_root WHY: true when this runs as root; otherwise says that the rows
# that follow it are skipped, and WHY they need root (CI runs them).
as_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  echo "skip $1: needs root"
  return 1
}

# finish: the closing "N passed, M failed" line; the status says whether all
# passed. A test that checked nothing fails.
finish() {
  [ $((passed + failed)) -gt 0 ] || fail "no check ran"
  echo "$passed passed, $failed failed"
  if [ "$failed" -eq 0 ]; then exit 0; fi
  exit 1
}

# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# fails once SECONDS have passed without.
wait_until() {
  deadline=$(( $(date +%s%N) / 1000000 + $1 * 1000 ))
  shift
  until "$@"; do
    [ "$(( $(date +%s%N) / 1000000 ))" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# in_awesome LUA: what the running awesome returns for LUA, as text: a
# string without its quotes (several lines if it has them), a number or a
# boolean as awesome-client prints them, nothing for nil.
in_awesome() {
  awesome-client "$1" 2>/dev/null |
    sed -e '1s/^ *\(string\|double\|boolean\|integer\) //' -e '1s/^"//' -e '$s/"$//'
}

# awesome_answers: whether awesome answers awesome-client.
awesome_answers() { [ "$(in_awesome 'return "yes"')" = yes ]; }

# session_bus_config LISTEN_DIR SERVICES: a session bus's configuration,
# listening in LISTEN_DIR (which goes with the run), its services where
# SERVICES (the configuration's own words) says, anyone allowed to own a name.
session_bus_config() {
  cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$1</listen>
  <auth>EXTERNAL</auth>
  $2
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}
