#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the application need.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev libwxgtk-gl3.2-1 libgl-dev libglu1-mesa-dev
  libcxx-serial-dev nlohmann-json3-dev libglm-dev libfreetype-dev
  libspnav-dev libx11-dev fonts-roboto-unhinted
  libgcc-12-dev
  libcurl4-openssl-dev libyaml-cpp-dev libepoxy-dev libpng-dev libturbojpeg0-dev zlib1g-dev
  clang libclang-rt-14-dev
  locales-all
  python3 python3-crcmod python3-cairo python3-pyproj python3-freetype
  glslang-tools
  tshark
  nodejs
  xvfb xauth x11-apps
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # tshark asks whether non-root users may capture; the default answer is fine.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections || true
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node's own packaging may already ship npm; Debian's npm only where it does not.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -qq --no-install-recommends npm
fi
