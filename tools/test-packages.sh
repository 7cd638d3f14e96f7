#!/usr/bin/env bash
# Builds the Debian packages, checks them with Debian's validators, installs
# them on this machine, runs the server as its unit would and signs in through
# its account API, then removes them again. Needs root (apt-get install).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=build/packages
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
check() { echo "--- $*"; }

[ "$(id -u)" = 0 ] || fail "installing packages needs root"

check "building the packages"
rm -rf "$packages"
cpack --config build/CPackConfig.cmake -B "$packages" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
desktop_deb=$(ls "$packages"/quillet_*.deb)
server_deb=$(ls "$packages"/quillet-server_*.deb)
version=$(python3 -c 'import json; print(json.load(open("package.json"))["version"])')

check "package metadata"
for deb in "$desktop_deb" "$server_deb"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "$deb is not version $version-1"
done
dpkg-deb -f "$desktop_deb" Depends | grep -q 'libwebkit2gtk-4.1-0' || fail "quillet does not depend on WebKitGTK"
dpkg-deb -f "$server_deb" Depends | grep -q 'libsqlite3-0' || fail "quillet-server does not depend on SQLite"
dpkg-deb -x "$desktop_deb" "$work/desktop"
dpkg-deb -x "$server_deb" "$work/server"
for f in usr/bin/quillet usr/lib/quillet/egl/libquillet-egl-none.so usr/share/applications/app.quillet.Quillet.desktop \
         usr/share/metainfo/app.quillet.Quillet.metainfo.xml \
         usr/share/icons/hicolor/48x48/apps/app.quillet.Quillet.png \
         usr/share/icons/hicolor/scalable/apps/app.quillet.Quillet.svg; do
  [ -e "$work/desktop/$f" ] || fail "quillet lacks /$f"
done
for f in usr/bin/quillet-server usr/share/quillet-server/web/index.html \
         lib/systemd/system/quillet-server.service etc/default/quillet-server; do
  [ -e "$work/server/$f" ] || fail "quillet-server lacks /$f"
done
dpkg-deb -e "$server_deb" "$work/server-control"
grep -qx /etc/default/quillet-server "$work/server-control/conffiles" || fail "the options file is not a conffile"

check "desktop-file-validate"
desktop-file-validate "$work/desktop/usr/share/applications/app.quillet.Quillet.desktop"
check "appstreamcli validate"
appstreamcli validate --no-net --explain "$work/desktop/usr/share/metainfo/app.quillet.Quillet.metainfo.xml"
check "lintian"
lintian --fail-on error,warning --suppress-tags-from-file packaging/lintian-overrides "$desktop_deb" "$server_deb"

check "installing"
apt-get install -y -q "./$desktop_deb" "./$server_deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
command -v quillet >/dev/null || fail "quillet is not on PATH after install"

check "systemd-analyze verify"
systemd-analyze verify /lib/systemd/system/quillet-server.service

check "running the packaged server"
# The unit's own command line, with the state directory systemd would give it,
# run as an unprivileged user as its dynamic user would be.
exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/quillet-server.service)
state_dir="$work/state"
mkdir -m 0700 "$state_dir"
chown nobody:nogroup "$state_dir"
chmod 0711 "$work"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
command_line=${exec_start//'${STATE_DIRECTORY}'/$state_dir}
# shellcheck disable=SC2086
env -i PATH=/usr/bin:/bin QUILLET_LISTEN="127.0.0.1:$port" QUILLET_PASSWORD_HASHING=minimum \
  setpriv --reuid=nobody --regid=nogroup --clear-groups $command_line >"$work/server.log" 2>&1 &
server_pid=$!
base="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -fs "$base/quillet/account/needs-setup/" >/dev/null && break; sleep 0.1; done
curl -fs "$base/quillet/account/needs-setup/" | grep -q '"needsSetup":true' || { cat "$work/server.log"; fail "a new server does not ask for set-up"; }
curl -fs "$base/" | grep -q '<div id="root"' || fail "the interface is not served from the packaged web root"
created=$(curl -fs -X POST -H 'Content-Type: application/json' \
  -d '{"username":"packaged@example.com","password":"correct horse"}' "$base/quillet/create/")
echo "$created" | grep -q '"access_token"' || fail "account creation answered: $created"
signed_in=$(curl -fs -X POST -d '{"username":"packaged@example.com","password":"correct horse"}' "$base/quillet/authorize/")
echo "$signed_in" | grep -q '"access_token"' || fail "log-in answered: $signed_in"
[ -n "$(find "$state_dir" -name '*.db' -user nobody)" ] || fail "no database owned by the service user in the state directory"
kill "$server_pid"
wait "$server_pid" || fail "the server did not stop cleanly on SIGTERM"
server_pid=""

check "removing"
apt-get purge -y -q quillet quillet-server >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get purge"; }
for f in /usr/bin/quillet /usr/bin/quillet-server /lib/systemd/system/quillet-server.service \
         /etc/default/quillet-server /usr/share/quillet-server /usr/share/applications/app.quillet.Quillet.desktop; do
  [ ! -e "$f" ] || fail "$f is left after purge"
done
echo "Packages built, validated, installed, run and removed."
