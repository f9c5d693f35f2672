# Installs the Debian packages the build, the simulator and the tests use, when missing.
# Sourced by scripts/run and scripts/test.
qvs_install_deps() {
  local pkgs="cmake g++ make pkg-config libsnmp-dev snmpd snmp snmptrapd python3 python3-pytest libgtest-dev dmidecode procps"
  local missing=""
  for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  echo "installing:$missing"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y --no-install-recommends $missing >/dev/null 2>&1 || {
    $sudo apt-get update >/dev/null 2>&1
    $sudo apt-get install -y --no-install-recommends $missing
  }
  # The package starts a system-wide snmpd; our runs start their own on loopback.
  if pgrep -x snmpd >/dev/null 2>&1 && [ -x /etc/init.d/snmpd ]; then $sudo /etc/init.d/snmpd stop >/dev/null 2>&1 || true; fi
}
