#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Idempotent: when everything is present it prints nothing and touches nothing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config python3
  # the libFuzzer build of the IMAP analysis (clang and its fuzzer runtime)
  clang libclang-rt-14-dev
  # Qt
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev qt6-translations-l10n qt6-image-formats-plugins
  libgl-dev libxkbcommon-dev
  # libraries
  libboost-json1.81-dev libssl-dev libicu-dev libqpdf-dev libgmime-3.0-dev libsecret-1-dev libheif-dev
  # page text of PDFs: Qt PDF 6.4 leaks memory on each page without text it reads
  libpoppler-cpp-dev
  shared-mime-info
  # the reference Lanczos resize of the image tests (Debian's own Python)
  python3-pil
  # benchmarks
  libbenchmark-dev
  # real components used by the tests and the application
  util-linux procps openssl qpdf poppler-utils ghostscript tesseract-ocr tesseract-ocr-fra
  tesseract-ocr-eng tesseract-ocr-osd tesseract-ocr-spa tesseract-ocr-deu
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  dovecot-imapd gnome-keyring dbus libsecret-tools xdg-utils osslsigncode
  # the tools the tests make their TIFF and HEIC samples with
  libtiff-tools libheif-examples
  # the cross-compiler that checks the Windows-only files of the installers
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  # fonts the window resolves its families to, so that metrics are the same everywhere
  fonts-liberation2 fonts-dejavu-core fonts-noto-color-emoji
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
