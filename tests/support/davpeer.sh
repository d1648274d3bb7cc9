#!/usr/bin/env bash
# A WebDAV peer for the tests and the benchmarks: Apache 2.4 with mod_dav_fs on 127.0.0.1, with
# its own configuration, folders, logs and pid file under the given folder.
#   davpeer.sh start <dir>   writes <dir>/peer.env (port, folders, log) once the server answers
#   davpeer.sh stop <dir>    stops the server named by its pid file
# Locations: /basic (Basic), /digest (Digest, realm "tiderest-dav"), user "therapist" with the
# password "right-pass". Served folders: <dir>/dav/basic and <dir>/dav/digest.
set -euo pipefail

cmd="${1:?start or stop}"
dir="${2:?folder}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
pidfile="$dir/run/httpd.pid"
modules=/usr/lib/apache2/modules
user=therapist
password=right-pass
realm=tiderest-dav

stop_server() {
  [ -f "$pidfile" ] || return 0
  local pid
  pid="$(cat "$pidfile")"
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  fi
  rm -f "$pidfile"
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

write_config() {
  local port="$1" identity=""
  if [ "$(id -u)" -eq 0 ]; then
    # Apache refuses to serve as root; its workers need the served folders and the lock
    # database writable.
    identity=$'User www-data\nGroup www-data'
    chown -R www-data:www-data "$dir/dav" "$dir/lock"
    if ! runuser -u www-data -- test -w "$dir/dav/basic"; then
      echo "davpeer: www-data cannot reach $dir/dav (a folder above it is closed to other users)" >&2
      exit 1
    fi
  fi
  cat >"$dir/conf/httpd.conf" <<CONF
ServerRoot "$dir"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$pidfile"
DefaultRuntimeDir "$dir/run"
ErrorLog "$dir/logs/error.log"
LogLevel warn
$identity
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule auth_digest_module $modules/mod_auth_digest.so
LoadModule alias_module $modules/mod_alias.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so
StartServers 1
ServerLimit 2
ThreadsPerChild 16
MaxRequestWorkers 32
KeepAlive On
MaxKeepAliveRequests 0
Timeout 30
LimitXMLRequestBody 0
DavLockDB "$dir/lock/davlock"
LogFormat "%m %>s %u \"%r\"" tzdav
CustomLog "$dir/logs/access.log" tzdav
DocumentRoot "$dir/dav"
<Directory />
  Require all denied
  AllowOverride None
</Directory>
<Directory "$dir/dav">
  Require all granted
</Directory>
<Location /basic>
  Dav On
  AuthType Basic
  AuthName "$realm"
  AuthBasicProvider file
  AuthUserFile "$dir/conf/users.basic"
  Require valid-user
</Location>
<Location /digest>
  Dav On
  AuthType Digest
  AuthName "$realm"
  AuthDigestDomain /digest/
  AuthDigestProvider file
  AuthUserFile "$dir/conf/users.digest"
  Require valid-user
</Location>
CONF
}

case "$cmd" in
start)
  stop_server
  rm -rf "$dir/dav" "$dir/logs" "$dir/lock" "$dir/run" "$dir/peer.env"
  mkdir -p "$dir/conf" "$dir/dav/basic" "$dir/dav/digest" "$dir/logs" "$dir/lock" "$dir/run"
  htpasswd -cbB "$dir/conf/users.basic" "$user" "$password" 2>/dev/null
  # htdigest reads the password twice from its terminal; feed it.
  printf '%s\n%s\n' "$password" "$password" | htdigest -c "$dir/conf/users.digest" "$realm" "$user" >/dev/null 2>&1 \
    || { printf '%s:%s:%s\n' "$user" "$realm" "$(printf '%s' "$user:$realm:$password" | md5sum | cut -d' ' -f1)" \
           >"$dir/conf/users.digest"; }
  for _ in $(seq 1 20); do
    port=$(( 20000 + RANDOM % 40000 ))
    port_in_use "$port" && continue
    write_config "$port"
    : >"$dir/logs/error.log"
    if /usr/sbin/apache2 -d "$dir" -f "$dir/conf/httpd.conf" -k start 2>>"$dir/logs/error.log"; then
      for _ in $(seq 1 100); do
        if [ -s "$pidfile" ] && port_in_use "$port"; then
          cat >"$dir/peer.env" <<ENV
port=$port
root=$dir/dav
access_log=$dir/logs/access.log
error_log=$dir/logs/error.log
user=$user
password=$password
realm=$realm
ENV
          echo "WebDAV peer on 127.0.0.1:$port (pid $(cat "$pidfile"))"
          exit 0
        fi
        sleep 0.05
      done
      stop_server
    fi
  done
  echo "davpeer: Apache did not start" >&2
  cat "$dir/logs/error.log" >&2 || true
  exit 1
  ;;
stop)
  stop_server
  ;;
*)
  echo "davpeer: unknown command $cmd" >&2
  exit 2
  ;;
esac
