#!/usr/bin/env bash
# Builds the .deb from the build folder given, checks what it holds and declares, then installs
# it, runs the installed program and removes it again. Every check prints what it saw.
set -euo pipefail
build_dir=$1
work=$(mktemp -d /tmp/tessary-package-XXXXXX)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg_retry -r tessary-drive >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

# dpkg waits for no one: another apt or dpkg run on this machine holds its lock for a while.
dpkg_retry() {
  local out
  for _ in $(seq 1 60); do
    if out=$(dpkg "$@" 2>&1); then printf '%s\n' "$out"; return 0; fi
    if ! grep -q 'lock' <<<"$out"; then printf '%s\n' "$out" >&2; return 1; fi
    sleep 2
  done
  printf '%s\n' "$out" >&2
  return 1
}

(cd "$build_dir" && cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { tail -n 40 "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/tessary-drive_*.deb)
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tessary-drive ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 1.2.0 ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
ok "tessary-drive 1.2.0 for $(field Architecture)"

depends=$(field Depends)
echo "Depends: $depends"
# Each alternative's package name, one per line.
names=$(tr ',|' '\n\n' <<<"$depends" | sed -e 's/^ *//' -e 's/[ (].*//')
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libcurl4 libpaho-mqtt1.3 libpaho-mqttpp3-1 libfuse3-3 fuse3; do
  awk -v want="$library" 'index($0, want) == 1 { found = 1 } END { exit !found }' <<<"$names" ||
    fail "Depends does not name $library"
done
ok "Depends names GTK, WebKitGTK, libsecret, curl, the Paho libraries and FUSE (fusermount3 for the on-demand mounts)"
grep -q 'gnome-keyring' <<<"$(field Recommends)" || fail "Recommends is '$(field Recommends)'"
ok "Recommends a Secret Service: $(field Recommends)"
grep -q 'fonts-noto-color-emoji' <<<"$(field Recommends)" || fail "Recommends is '$(field Recommends)'"
ok "Recommends a colour emoji font"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files"
cat "$work/files"
for expected in /usr/bin/tessary-drive /usr/share/applications/tessary-drive.desktop \
    /usr/share/icons/hicolor/32x32/apps/tessary-drive.png /usr/share/icons/hicolor/256x256/apps/tessary-drive.png \
    /usr/share/icons/hicolor/scalable/apps/tessary-drive.svg \
    /usr/share/icons/hicolor/scalable/status/tessary-drive-{up-to-date,syncing,errors,paused,offline}.svg; do
  grep -qx "$expected" "$work/files" || fail "$expected is not in the package"
done
# Nothing outside /usr: the users' drive folders and settings are never the package's.
if grep -v '^/usr/' "$work/files"; then fail "files outside /usr"; fi
ok "the program, its menu entry and its icons, all below /usr"

dpkg-deb -e "$deb" "$work/control"
scripts=$(cd "$work/control" && ls | grep -Ev '^(control|md5sums|shlibs|triggers|conffiles)$' | sort | tr '\n' ' ')
[ "$scripts" = "postinst postrm " ] || fail "maintainer scripts: '$scripts'"
if grep -Eq 'HOME|/home|\.config|Documents' "$work/control/postinst" "$work/control/postrm"; then
  fail "a maintainer script names a user's folder"
fi
ok "maintainer scripts: $scripts(menu and icon caches only)"

check_program() {
  local program=$1
  [ "$("$program" --version)" = "Tessary Drive 1.2.0" ] || fail "$program --version says '$("$program" --version)'"
  "$program" --help | grep -q -- '--headless' || fail "--help does not list --headless"
  set +e
  "$program" --no-such-option >"$work/out.txt" 2>"$work/err.txt"
  local status=$?
  set -e
  [ "$status" = 2 ] || fail "an unknown option exits with $status"
  [ "$(head -n 1 "$work/err.txt")" = 'tessary-drive: unknown option "--no-such-option"' ] || fail "$(cat "$work/err.txt")"
  ok "$program answers --version, --help and an unknown option"
}

if [ "$(id -u)" = 0 ]; then
  if dpkg-query -W -f='${Status}' tessary-drive 2>/dev/null | grep -q 'install ok installed'; then
    fail "tessary-drive is already installed on this machine; not touching it"
  fi
  installed=1
  dpkg_retry -i "$deb" >"$work/install.log" || { cat "$work/install.log"; fail "dpkg -i"; }
  ok "dpkg -i"
  check_program /usr/bin/tessary-drive
  [ -f /usr/share/icons/hicolor/scalable/status/tessary-drive-paused.svg ] || fail "the icons are not installed"
  dpkg_retry -r tessary-drive >"$work/remove.log" || { cat "$work/remove.log"; fail "dpkg -r"; }
  installed=0
  [ ! -e /usr/bin/tessary-drive ] || fail "/usr/bin/tessary-drive is still there after dpkg -r"
  ok "dpkg -r"
else
  # Not root: the package's files unpacked into a throwaway root and the program run from there.
  echo "not root: dpkg -i / dpkg -r skipped; running the program unpacked with dpkg -x"
  dpkg -x "$deb" "$work/root"
  check_program "$work/root/usr/bin/tessary-drive"
fi
echo "package checks passed"
