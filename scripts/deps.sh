#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins  # the window; the X11 platform plugin comes with the second
  gcc-avr binutils-avr avr-libc libsimavr-dev simavr libelf-dev
  srecord xvfb xauth
  libserialport-dev  # the serial port listing
  clang-format  # the source layout check
  clang libclang-rt-14-dev  # the fuzz targets: libFuzzer and clang's sanitizer runtimes
  fonts-urw-base35  # Nimbus Sans: a sans face of the metrics the window was laid out for
  # The installation and the Debian package: the icon's PNG sizes, the package's
  # dependencies, and the checks of its desktop entry, manual page, MIME type and
  # completion (scripts/package-test.sh)
  librsvg2-bin dpkg-dev desktop-file-utils man-db shared-mime-info bash-completion
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
