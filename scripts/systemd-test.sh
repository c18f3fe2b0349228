#!/usr/bin/env bash
# The headless package under a real systemd, used as an administrator would: a Debian 12 root
# made by debootstrap from this machine's Debian mirror, booted with systemd-nspawn, the
# README's service steps run in it as they stand there (with the simulated device's path for
# the device's), then a reload with a changed password, a restart, kill -9, a configuration
# error and a missing password file, the template instance with Modbus and MQTT over TLS,
# Modbus on port 502 through the README's drop-in, the units' exposure, an upgrade to a
# rebuilt package and the removal. Each check prints "ok" or "FEHLER"; the exit code is the
# number of failed checks. Needs root; installs debootstrap and systemd-container when
# missing; takes a few minutes (the first run longer: it makes the root).
# Usage: scripts/systemd-test.sh [WORK-DIRECTORY]     (./test runs it with KESTRION_SYSTEMD_TEST=1)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
work=$(realpath -m "${1:-build-systemd}")
root=$work/root
suite=bookworm
version=$(sed -n 's/^project(kestrion-server VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/systemd-test.sh braucht root (debootstrap, systemd-nspawn)." >&2
  exit 1
fi
missing=()
for tool in debootstrap systemd-nspawn nsenter; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    debootstrap systemd-container util-linux </dev/null >/dev/null
fi

# --- the packages, and a rebuilt one with a higher version for the upgrade
scripts/build-packages.sh "$work/deb" >/dev/null
package=$work/deb/kestrion-server_${version}_amd64.deb
upgrade=$work/deb/kestrion-server_${version}+neu_amd64.deb
rm -rf "$work/repack"
dpkg-deb -R "$package" "$work/repack"
sed -i "s/^Version: .*/Version: ${version}+neu/" "$work/repack/DEBIAN/control"
dpkg-deb -b "$work/repack" "$upgrade" >/dev/null

# --- a Debian root, made once, copied afresh for every run
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
  head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
if [ ! -d "$work/base" ]; then
  rm -rf "$work/base.new"
  debootstrap --include=systemd,systemd-sysv,dbus,sudo,mosquitto,mosquitto-clients,mbpoll,openssl \
    "$suite" "$work/base.new" "$mirror" >"$work/debootstrap.log"
  echo "deb $mirror $suite main" >"$work/base.new/etc/apt/sources.list"
  cp /etc/resolv.conf "$work/base.new/etc/resolv.conf"
  chroot "$work/base.new" apt-get update -qq
  mv "$work/base.new" "$work/base"
fi
rm -rf "$root"
cp -a "$work/base" "$root"
echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"  # the container keeps this machine's name
cp "$package" "$upgrade" "$root/root/"

# --- boot it; every command below runs inside through the namespaces of its init
systemd-nspawn --quiet --boot --directory="$root" --register=no --keep-unit \
  --resolv-conf=copy-host >"$work/console.log" 2>&1 &
nspawn=$!
finish() {
  kill "$nspawn" 2>/dev/null || true  # an orderly shutdown of the container
  for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$nspawn" 2>/dev/null || true
}
trap finish EXIT
leader=
for _ in $(seq 100); do
  leader=$(cat "/proc/$nspawn/task/$nspawn/children" 2>/dev/null | awk '{ print $1 }')
  [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] && break
  leader=
  sleep 0.1
done
if [ -z "$leader" ]; then
  echo "Der Container ist nicht hochgefahren:" >&2
  cat "$work/console.log" >&2
  exit 1
fi
container() { nsenter --target "$leader" --mount --uts --ipc --net --pid --cgroup -- "$@"; }
inside() { container sh -c "cd /root && $1"; }
for _ in $(seq 300); do
  state=$(inside 'systemctl is-system-running --wait 2>/dev/null' || true)
  case $state in running | degraded) break ;; esac
  sleep 0.1
done

failures=0
check() {  # check WHAT COMMAND: the command runs inside and must succeed
  if inside "$2" >"$work/last.log" 2>&1; then
    echo "ok      $1"
  else
    echo "FEHLER  $1"
    sed 's/^/        /' "$work/last.log"
    failures=$((failures + 1))
  fi
}
step() {  # a step of the README: shown, run inside, must succeed
  echo "\$ $1"
  check "  (Schritt)" "$1"
}
main_pid() { inside "systemctl show -P MainPID $1"; }

echo "== Die Schritte der README"
step "sudo apt install -y ./kestrion-server_${version}_amd64.deb"
# The simulated devices, as the machine's serial lines: one for the main instance, one for
# the template's. Their pseudo-terminals belong to root; the services reach them through a
# drop-in of this test only (DeviceAllow=char-pts), which the units' real devices do not need.
for com in 1 2; do
  inside "systemd-run --quiet --unit=kestrion-sim-$com --property=StandardInput=null \
    /usr/bin/kestrion-sim --com $com --ports-dir /run/kestrion-sim --animate --quiet"
done
check "die simulierten Geräte stehen bereit" \
  'for i in $(seq 100); do [ -e /run/kestrion-sim/com1 ] && [ -e /run/kestrion-sim/com2 ] && break; sleep 0.1; done
   chmod 666 "$(readlink -f /run/kestrion-sim/com1)" "$(readlink -f /run/kestrion-sim/com2)"'
for unit in kestrion-server.service kestrion-server@.service; do
  inside "mkdir -p /etc/systemd/system/$unit.d && printf '[Service]\nDeviceAllow=char-pts rw\n' \
    > /etc/systemd/system/$unit.d/50-test-pts.conf"
done
device1=/run/kestrion-sim/com1
device2=/run/kestrion-sim/com2

step 'sudo install -d -m 755 /etc/kestrion-server'
step 'sudo install -m 640 -g kestrion-server /dev/null /etc/kestrion-server/read-password'
step 'sudo install -m 640 -g kestrion-server /dev/null /etc/kestrion-server/read-write-password'
step 'echo "Lesen-1" | sudo tee /etc/kestrion-server/read-password >/dev/null'
step 'echo "Tor-7" | sudo tee /etc/kestrion-server/read-write-password >/dev/null'
step 'sudo cp /usr/share/doc/kestrion-server/examples/kestrion-server.conf /etc/kestrion-server/'
step "sudo sed -i 's|^device = .*|device = $device1|' /etc/kestrion-server/kestrion-server.conf"
step 'sudo systemctl enable --now kestrion-server'
check "der Dienst läuft und ist mit dem Gerät verbunden" \
  'for i in $(seq 100); do systemctl status kestrion-server | grep -q "Mit dem Kestrion-Interface verbunden" && exit 0; sleep 0.1; done
   systemctl status kestrion-server; exit 1'
check "ein Client meldet sich mit dem Lesekennwort an" \
  'echo Lesen-1 | kestrion-client --port 24505 --password-stdin --once | grep -q "Rechte: lesen"'
check "ein Client schaltet mit dem Lese-/Schreibkennwort" \
  'echo Tor-7 | kestrion-client --port 24505 --password-stdin --wait 300 "3 on" | grep -q "Ausgänge 0 0 0 1"'
check "die Meldungen tragen ihre Stufe (journalctl -p notice)" \
  'journalctl -u kestrion-server -p notice -o cat | grep -q "Der Server wurde gestartet."
   ! journalctl -u kestrion-server -p notice -o cat | grep -q "hat eine Verbindung aufgebaut"'
check "jede Instanz hat einen Benutzer für sich" \
  'pid=$(systemctl show -P MainPID kestrion-server); [ "$(stat -c %U /proc/$pid)" = kestrion-server ]'

echo "== Neu lesen, neu starten, kill -9"
before=$(main_pid kestrion-server)
inside 'echo "Lesen-2" | sudo tee /etc/kestrion-server/read-password >/dev/null'
check "systemctl reload liest die geänderte Kennwortdatei" \
  'systemctl reload kestrion-server
   for i in $(seq 50); do journalctl -u kestrion-server -o cat | grep -q "Die Kennwortdateien wurden neu gelesen" && break; sleep 0.1; done
   echo Lesen-2 | kestrion-client --port 24505 --password-stdin --once | grep -q "Rechte: lesen" &&
   echo Lesen-1 | kestrion-client --port 24505 --password-stdin --once | grep -q "Rechte: keine"'
check "reload ersetzt den Prozess nicht" "[ \"\$(systemctl show -P MainPID kestrion-server)\" = $before ]"
check "restart startet einen neuen Prozess" \
  "systemctl restart kestrion-server && [ \"\$(systemctl show -P MainPID kestrion-server)\" != $before ]"
before=$(main_pid kestrion-server)
inside "kill -9 $before"
check "nach kill -9 läuft der Dienst nach 5 s wieder und nimmt Clients an" \
  "for i in \$(seq 200); do p=\$(systemctl show -P MainPID kestrion-server); [ \"\$p\" != 0 ] && [ \"\$p\" != $before ] && systemctl -q is-active kestrion-server && break; sleep 0.1; done
   for i in \$(seq 100); do echo Lesen-2 | kestrion-client --port 24505 --password-stdin --once 2>/dev/null | grep -q 'Rechte: lesen' && exit 0; sleep 0.1; done; exit 1"

echo "== Was sich nicht von selbst behebt, wird nicht wiederholt"
check "ein Fehler in der Konfiguration: Exit-Code 1, kein Neustart" \
  "echo 'gibt-es-nicht = 1' >> /etc/kestrion-server/kestrion-server.conf
   systemctl restart kestrion-server || true; sleep 7
   [ \"\$(systemctl show -P ExecMainStatus kestrion-server)\" = 1 ] && [ \"\$(systemctl show -P NRestarts kestrion-server)\" = 0 ]"
inside "sed -i '/^gibt-es-nicht/d' /etc/kestrion-server/kestrion-server.conf"
check "eine fehlende Kennwortdatei: Exit-Code 3, kein Neustart" \
  "mv /etc/kestrion-server/read-password /root/read-password.weg
   systemctl reset-failed kestrion-server; systemctl restart kestrion-server || true; sleep 7
   [ \"\$(systemctl show -P ExecMainStatus kestrion-server)\" = 3 ] && [ \"\$(systemctl show -P NRestarts kestrion-server)\" = 0 ]"
inside 'mv /root/read-password.weg /etc/kestrion-server/read-password && systemctl reset-failed kestrion-server && systemctl start kestrion-server'

echo "== Die Vorlage kestrion-server@ mit Modbus und MQTT über TLS"
inside 'cd /etc/mosquitto &&
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Test-CA" -keyout ca.key \
    -out ca.crt 2>/dev/null &&
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key \
    -out server.csr 2>/dev/null &&
  printf "subjectAltName=DNS:localhost\n" > san.ext &&
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
    -extfile san.ext -out server.crt 2>/dev/null &&
  chown mosquitto server.key
  printf "listener 8883 localhost\ncafile /etc/mosquitto/ca.crt\ncertfile /etc/mosquitto/server.crt\nkeyfile /etc/mosquitto/server.key\nallow_anonymous true\n" \
    > /etc/mosquitto/conf.d/tls.conf
  systemctl restart mosquitto
  install -m 644 /etc/mosquitto/ca.crt /etc/kestrion-server/mqtt-ca.crt'
step 'sudo adduser --system --group --no-create-home --home /nonexistent kestrion-server-anlage1'
step 'sudo install -m 640 -g kestrion-server-anlage1 /dev/null /etc/kestrion-server/anlage1.read-password'
step 'sudo install -m 640 -g kestrion-server-anlage1 /dev/null /etc/kestrion-server/anlage1.read-write-password'
step 'echo "Lesen-3" | sudo tee /etc/kestrion-server/anlage1.read-password >/dev/null'
step 'echo "Tor-8" | sudo tee /etc/kestrion-server/anlage1.read-write-password >/dev/null'
step 'sudo cp /usr/share/doc/kestrion-server/examples/kestrion-server@.conf /etc/kestrion-server/anlage1.conf'
step "sudo sed -i 's|^device = .*|device = $device2|' /etc/kestrion-server/anlage1.conf"
inside "printf 'modbus-port = 1503\nmqtt-broker = localhost:8883\nmqtt-cafile = /etc/kestrion-server/mqtt-ca.crt\nmqtt-topic = kestrion/anlage1\n' >> /etc/kestrion-server/anlage1.conf"
step 'sudo systemctl enable --now kestrion-server@anlage1'
check "die Instanz läuft neben dem Hauptdienst" \
  'for i in $(seq 100); do echo Lesen-3 | kestrion-client --port 24506 --password-stdin --once 2>/dev/null | grep -q "Rechte: lesen" && exit 0; sleep 0.1; done; exit 1'
check "die Instanz hat einen anderen Benutzer als der Hauptdienst" \
  'a=$(stat -c %u /proc/$(systemctl show -P MainPID kestrion-server)); b=$(stat -c %u /proc/$(systemctl show -P MainPID kestrion-server@anlage1)); [ "$a" != "$b" ]'
check "die Instanz kann die Kennwörter des Hauptdienstes nicht lesen" \
  'uid=$(stat -c %u /proc/$(systemctl show -P MainPID kestrion-server@anlage1)); gid=$(stat -c %g /proc/$(systemctl show -P MainPID kestrion-server@anlage1))
   ! setpriv --reuid=$uid --regid=$gid --clear-groups cat /etc/kestrion-server/read-password 2>/dev/null'
check "Modbus/TCP antwortet unter der gehärteten Vorlage" \
  'for i in $(seq 50); do mbpoll -m tcp -p 1503 -t 1 -0 -r 0 -c 8 -1 127.0.0.1 >/dev/null 2>&1 && exit 0; sleep 0.1; done; exit 1'
check "MQTT über TLS meldet den Zustand unter der gehärteten Vorlage" \
  'timeout 10 mosquitto_sub -h localhost -p 8883 --cafile /etc/mosquitto/ca.crt -t kestrion/anlage1/status -C 1 | grep -q online'
step 'sudo openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout /etc/kestrion-server/anlage1.web.key -out /etc/kestrion-server/anlage1.web.crt'
step 'sudo chmod 600 /etc/kestrion-server/anlage1.web.key'
step 'sudo chmod 644 /etc/kestrion-server/anlage1.web.crt'
step "printf 'http-port = 8081\\nhttp-cert = /etc/kestrion-server/anlage1.web.crt\\nhttp-key = web.key\\n' | sudo tee -a /etc/kestrion-server/anlage1.conf >/dev/null"
step 'sudo systemctl restart kestrion-server@anlage1'
check "die Web-Seite antwortet über HTTPS unter der gehärteten Vorlage (/healthz, /api/state)" \
  'https() { printf "GET %s HTTP/1.0\r\nConnection: close\r\n%b\r\n" "$1" "$2" |
     timeout 5 openssl s_client -quiet -connect 127.0.0.1:8081 -servername localhost \
       -CAfile /etc/kestrion-server/anlage1.web.crt -verify_return_error 2>/dev/null; }
   for i in $(seq 50); do https /healthz | head -n 1 | grep -q " 200 " && break; sleep 0.1; done
   https /api/state "Authorization: Basic $(printf x:Lesen-3 | base64)\r\n" | grep -q "\"available\":true"'
check "den Schlüssel erhält die Instanz nur als Credential" \
  'pid=$(systemctl show -P MainPID kestrion-server@anlage1)
   ! setpriv --reuid=$(stat -c %u /proc/$pid) --regid=$(stat -c %g /proc/$pid) --clear-groups \
       cat /etc/kestrion-server/anlage1.web.key 2>/dev/null'
check "reload der Instanz unter der Härtung" \
  'echo "Lesen-4" > /etc/kestrion-server/anlage1.read-password; systemctl reload kestrion-server@anlage1
   for i in $(seq 50); do echo Lesen-4 | kestrion-client --port 24506 --password-stdin --once 2>/dev/null | grep -q "Rechte: lesen" && exit 0; sleep 0.1; done; exit 1'
for unit in kestrion-server kestrion-server@anlage1; do
  level=$(inside "systemd-analyze security $unit" |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  check "systemd-analyze security $unit: ${level:-?}, höchstens 2,0" \
    "[ -n '$level' ] && awk 'BEGIN { exit !($level <= 2.0) }'"
done

echo "== Modbus auf Port 502 mit dem Drop-in der README"
inside "echo 'modbus-port = 502' >> /etc/kestrion-server/kestrion-server.conf"
step 'sudo mkdir -p /etc/systemd/system/kestrion-server.service.d'
step "printf '[Service]\nPrivateUsers=no\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n' | sudo tee /etc/systemd/system/kestrion-server.service.d/port-502.conf >/dev/null"
step 'sudo systemctl daemon-reload'
step 'sudo systemctl restart kestrion-server'
check "Modbus/TCP antwortet auf Port 502" \
  'for i in $(seq 50); do mbpoll -m tcp -p 502 -t 3 -0 -r 0 -c 4 -1 127.0.0.1 >/dev/null 2>&1 && exit 0; sleep 0.1; done; journalctl -u kestrion-server -o cat | tail -5; exit 1'

echo "== Aktualisieren und Entfernen"
main_before=$(main_pid kestrion-server)
instance_before=$(main_pid kestrion-server@anlage1)
step "sudo apt install -y ./kestrion-server_${version}+neu_amd64.deb"
check "nach dem Aktualisieren laufen beide mit dem neuen Programm" \
  "for i in \$(seq 100); do a=\$(systemctl show -P MainPID kestrion-server); b=\$(systemctl show -P MainPID kestrion-server@anlage1)
     [ \"\$a\" != 0 ] && [ \"\$a\" != $main_before ] && [ \"\$b\" != 0 ] && [ \"\$b\" != $instance_before ] && break; sleep 0.1; done
   [ \"\$(systemctl show -P NeedDaemonReload kestrion-server)\" = no ] && ! ls -l /proc/\$a/exe | grep -q deleted"
step 'sudo apt remove -y kestrion-server'
check "nach dem Entfernen läuft keine Instanz mehr" \
  '! systemctl -q is-active kestrion-server && ! systemctl -q is-active kestrion-server@anlage1'
step 'sudo apt purge -y kestrion-server'
check "nach dem Purge bleibt kein Link, der sie einschaltet" \
  '! ls /etc/systemd/system/*.wants/kestrion-server* 2>/dev/null'

echo "== $failures fehlgeschlagen"
exit "$failures"
