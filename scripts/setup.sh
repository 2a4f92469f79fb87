#!/usr/bin/env bash
# Installs everything the build, the client and the tests need on Debian 12,
# then the front end's npm packages. Idempotent: a second run changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libasio-dev nlohmann-json3-dev
  libssl-dev libsodium-dev libidn2-dev libicu-dev libsecret-1-dev libpulse-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # fonts a Linux desktop draws Chinese, Japanese, Korean and Thai with
  fonts-noto-cjk fonts-tlwg-loma-otf
  # media playback in the web view
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # media tests: making AAC voice messages (voaacenc is in -bad)
  gstreamer1.0-tools gstreamer1.0-plugins-bad
  # tests: display, session bus, keyring, audio, drivers, tools
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools pulseaudio pulseaudio-utils
  libglib2.0-bin imagemagick espeak-ng sox minisign brotli openssl curl
  webkit2gtk-driver python3 python3-selenium python3-cryptography
  # tests: real key events (XTest) in the real window, and an input method
  # (ibus with its GTK module and the Hangul engine) composing in it
  xdotool ibus ibus-gtk3 ibus-hangul
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
fi

# Node.js: the front end's tools need Node 20 or newer. Debian 12's own
# nodejs is 18, so when the machine has no new-enough node, npm installs the
# registry's node package globally.
if ! command -v node >/dev/null 2>&1; then
  $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends nodejs npm
fi
if [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
  $SUDO npm install -g --no-audit --no-fund node@20
  hash -r
fi

# Front-end packages exactly as locked.
if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
  (cd frontend && npm ci --no-audit --no-fund)
fi
