#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the application and the
# tests need and is not yet on this machine. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-webchannel-dev
  qt6-multimedia-dev qt6-svg-dev qt6-image-formats-plugins libgl-dev
  libcurl4-openssl-dev libtag1-dev libjpeg-dev zlib1g-dev libavformat-dev libavutil-dev libglib2.0-dev libtesseract-dev libleptonica-dev tesseract-ocr-eng
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-dialogs qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtqml-models
  qml6-module-qttest qml6-module-qtwebengine qml6-module-qtwebchannel
  qml6-module-qtmultimedia qml6-module-qt-labs-folderlistmodel
  qml6-module-qtquick-shapes qt6-qpa-plugins
  ffmpeg yt-dlp xvfb xauth
  gstreamer1.0-plugins-good gstreamer1.0-plugins-base
  libgl1-mesa-dri fonts-dejavu-core fonts-inter fonts-jetbrains-mono
  locales
  acl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests pin an English UTF-8 locale so folding and natural ordering are
# the same everywhere.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *en_US.UTF-8 UTF-8/en_US.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  fi
fi
