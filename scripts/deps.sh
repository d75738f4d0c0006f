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

bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"
