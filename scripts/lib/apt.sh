# Installing Debian packages, for the scripts/install-*.sh scripts (sourced, POSIX sh):
#   . "$(dirname "$0")/lib/apt.sh"
#   apt_install PKG...        installs those of PKG that are not installed yet
#   missing_packages PKG...   prints those of PKG that are not installed, one line
# As root, or through sudo otherwise. apt-get waits up to 10 minutes for a lock that another
# apt-get holds, rather than fail while another install runs.

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
APT="apt-get -o DPkg::Lock::Timeout=600"

missing_packages() {
  missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $p"
  done
  echo "$missing"
}

# Reads the package lists once, and only when something is missing.
apt_install() {
  missing=$(missing_packages "$@")
  [ -n "$missing" ] || return 0
  $SUDO $APT update -q
  # shellcheck disable=SC2086 # one word per package
  $SUDO $APT install -y -q --no-install-recommends $missing
}
