#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing,
# so that a second run costs one dpkg query.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config ccache libgtest-dev libgmock-dev libsdl2-dev
          clang lld libclang-rt-14-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0 libpng-dev libjpeg-dev
          libopenal-dev libalut-dev libvorbisidec-dev libogg-dev libmpg123-dev sox lame vorbis-tools python3 zlib1g-dev libjson-c-dev
          libfreetype-dev fonts-dejavu-core xvfb xdotool xclip python3-pil espeak-ng libgif-dev
          libcurl4-openssl-dev x11-apps libx11-dev libzip-dev libffi-dev libbox2d-dev
          glslang-dev glslang-tools libspirv-cross-c-shared-dev)

# glslang-tools: glslang's CMake package refuses to load unless its validator
# program is there, though the build only links the library.
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
