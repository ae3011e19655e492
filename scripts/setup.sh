#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent:
# when everything is present it does nothing and needs no network.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev
  juce-modules-source
  libflac-dev libopus-dev libogg-dev libvorbis-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
  libxrandr-dev libxinerama-dev libxcursor-dev libxtst-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  flac opus-tools lilv-utils lv2-dev
  xvfb xauth python3
  fonts-jetbrains-mono
  # The Debian package: CPack computes its dependencies with dpkg-shlibdeps
  # (dpkg-dev) and finds the binaries to give it with file.
  dpkg-dev file
  # A real DAW for the end-to-end take tests: Ardour 7 runs headless
  # (ardour7-lua, dummy audio backend) and hosts the VST3.
  ardour
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"

# The editor's typefaces, from packages and checked by hash: DM Sans from a
# pinned npm font package, JetBrains Mono Medium from Debian's
# fonts-jetbrains-mono. The build embeds them from RAVELTO_FONT_DIR.
fonts_sudo=""
if [[ $(id -u) -ne 0 ]]; then fonts_sudo=sudo; fi
font_dir=${RAVELTO_FONT_DIR:-/usr/local/share/ravelto/fonts}
dm_sans_package=@expo-google-fonts/dm-sans
dm_sans_version=0.4.2
dm_sans_tarball_sha256=f682e0150a070a118b8b113ca64974a6ced7e514d9d8af6ee95619804b48b352
font_sums="20ccb90498d8ca511bb0be31a74eccd5f29fbe1161852ef72781b703929e98ec  $font_dir/DMSans-Regular.ttf
3764a2ce62fa95596c3315c1a0ca379e7cf827ed397c97fc036925b9b20b74dc  $font_dir/DMSans-Bold.ttf
9c99efc72a85799cb92f234fdefaad72641f9741b8a00df6c5fbcac7831b6ec8  $font_dir/JetBrainsMono-Medium.ttf"
if ! sha256sum --quiet -c - <<<"$font_sums" >/dev/null 2>&1; then
  echo "setup: installing the editor's fonts into $font_dir"
  command -v npm >/dev/null || { echo "setup: npm is needed to fetch DM Sans" >&2; exit 1; }
  fonts_tmp=$(mktemp -d)
  (cd "$fonts_tmp" && npm pack --silent "$dm_sans_package@$dm_sans_version" >/dev/null)
  tarball="$fonts_tmp/expo-google-fonts-dm-sans-$dm_sans_version.tgz"
  echo "$dm_sans_tarball_sha256  $tarball" | sha256sum --quiet -c -
  tar -xzf "$tarball" -C "$fonts_tmp" package/400Regular/DMSans_400Regular.ttf package/700Bold/DMSans_700Bold.ttf
  $fonts_sudo mkdir -p "$font_dir"
  $fonts_sudo install -m 0644 "$fonts_tmp/package/400Regular/DMSans_400Regular.ttf" "$font_dir/DMSans-Regular.ttf"
  $fonts_sudo install -m 0644 "$fonts_tmp/package/700Bold/DMSans_700Bold.ttf" "$font_dir/DMSans-Bold.ttf"
  $fonts_sudo install -m 0644 /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf "$font_dir/JetBrainsMono-Medium.ttf"
  rm -rf "$fonts_tmp"
  sha256sum --quiet -c - <<<"$font_sums" || { echo "setup: the installed fonts do not match their hashes" >&2; exit 1; }
fi
echo "setup: fonts present in $font_dir"
