#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the two Debian packages (beamlink, the desktop program, and beamlinkd, the service) from
# a Release tree of their own, checks them with lintian (no error, no warning) and beamlinkd's
# dependencies (no display library), installs both with apt, checks the installed files, starts
# the installed beamlink-demo on a virtual X display until its main window shows, and removes
# both again. The installed service is not started here (the systemd guest runs it); this only
# checks that installing it neither started nor enabled it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/package

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# Other package managers on the machine may hold the dpkg lock for a while.
apt_get=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300
  -o Dpkg::Use-Pty=0)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBEAMLINK_TESTS=OFF \
  -DBEAMLINK_WERROR=ON "${launcher[@]}"
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/beamlink_*.deb "$build"/beamlinkd_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/beamlink_*.deb)
debd=$(ls "$build"/beamlinkd_*.deb)

echo "-- desktop entry and AppStream metadata"
desktop-file-validate packaging/beamlink.desktop
appstreamcli validate --no-net "$build"/packaging/*.metainfo.xml

echo "-- lintian"
# The beamlink profile is Debian's, less the tags about uploads to the Debian archive.
lintian --include-dir packaging/lintian --profile beamlink --display-info --pedantic \
  --fail-on error,warning "$deb" "$debd"

echo "-- beamlinkd: no display library, no maintainer script"
depends=$(dpkg-deb -f "$debd" Depends)
echo "Depends: $depends"
if printf '%s\n' "$depends" | tr ',' '\n' |
   grep -Ei '^ *(libqt6gui|libqt6widgets|libqt6opengl|libx|libwayland|libgl|libegl|libopengl)'; then
  echo "beamlinkd depends on a display library"; exit 1
fi
printf '%s\n' "$depends" | grep -qE '(^|, )procps($|[ ,])' || { echo "beamlinkd does not depend on procps"; exit 1; }
# Nothing may start or enable the service on install: no postinst, prerm or postrm at all.
control=$(dpkg-deb --ctrl-tarfile "$debd" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | paste -sd' ')
[ "$control" = "conffiles control md5sums" ] || { echo "beamlinkd's control files: $control"; exit 1; }

work=$(mktemp -d)
xvfb_pid="" demo_pid="" sim_pid="" installed=""
cleanup() {
  for pid in $demo_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  if [ -n "$installed" ]; then
    "${apt_get[@]}" purge beamlink beamlinkd >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/lib/wait.sh

echo "-- install"
installed=yes
"${apt_get[@]}" install "$root/$deb" "$root/$debd"
for program in beamlink beamlink-demo beamsim beamlinkd; do
  test -x "/usr/bin/$program"
done
for file in /lib/systemd/system/beamlinkd.service /lib/systemd/system/beamlinkd-rotator.socket \
            /etc/beamlink/beamlink.conf /etc/logrotate.d/beamlinkd \
            /usr/share/man/man8/beamlinkd.8.gz /usr/share/doc/beamlinkd/copyright; do
  test -f "$file" || { echo "beamlinkd installed no $file"; exit 1; }
done
conffiles=$(dpkg-query -W -f='${Conffiles}' beamlinkd | awk 'NF {print $1}' | sort | paste -sd' ')
[ "$conffiles" = "/etc/beamlink/beamlink.conf /etc/logrotate.d/beamlinkd" ] ||
  { echo "beamlinkd's conffiles: $conffiles"; exit 1; }
grep -q '^#port=' /etc/beamlink/beamlink.conf || { echo "the shipped beamlink.conf names no port to set"; exit 1; }
# Installed, not enabled and not started: no link to it in any .wants folder, no process.
if find /etc/systemd/system -name 'beamlinkd*' | grep -q .; then
  echo "installing beamlinkd enabled it:"; find /etc/systemd/system -name 'beamlinkd*'; exit 1
fi
# Only the installed program counts: other work on the machine may run beamlinkd from a build tree.
for exe in /proc/[0-9]*/exe; do
  if [ "$(readlink "$exe" 2>/dev/null)" = /usr/bin/beamlinkd ]; then
    echo "installing beamlinkd started it (${exe%/exe})"; exit 1
  fi
done

echo "-- installed beamsim starts"
/usr/bin/beamsim --port 0 >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for 10 grep -q '^listening on rfc2217://127.0.0.1:' "$work/sim.log" || {
  cat "$work/sim.log"; echo "beamsim did not start"; exit 1; }
kill "$sim_pid" && wait "$sim_pid" || { echo "beamsim did not stop cleanly"; exit 1; }
sim_pid=""

echo "-- installed beamlink-demo shows its main window"
# -displayfd picks a free display and writes its number once the server accepts clients.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 20 test -s "$work/display" || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
(cd "$work" && XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb exec /usr/bin/beamlink-demo) >"$work/demo.log" 2>&1 &
demo_pid=$!
window_up() { xwininfo -root -tree 2>/dev/null | grep -q '"Main screen"'; }
if ! wait_for 30 window_up; then
  cat "$work/demo.log"; echo "no window \"Main screen\" on $DISPLAY"; exit 1
fi
kill -0 "$demo_pid"
echo "window \"Main screen\" is up"
kill "$demo_pid"; wait "$demo_pid" 2>/dev/null || true
demo_pid=""

echo "-- remove"
"${apt_get[@]}" purge beamlink beamlinkd
installed=""
for package in beamlink beamlinkd; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed ||
     [ -e "/usr/bin/$package" ]; then
    echo "$package is still installed"; exit 1
  fi
done
for gone in /lib/systemd/system/beamlinkd.service /etc/beamlink/beamlink.conf /etc/logrotate.d/beamlinkd; do
  [ ! -e "$gone" ] || { echo "purging beamlinkd left $gone"; exit 1; }
done
echo "package check passed: $deb $debd"
