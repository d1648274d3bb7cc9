#!/usr/bin/env bash
# The WebDAV peers of the tests and the benchmarks, each on 127.0.0.1 with its own port,
# configuration, folders, logs and pid file under the given folder:
#   - Apache 2.4 with mod_dav_fs: <dir>/peer.env; locations /basic (Basic) and /digest (Digest,
#     realm "tiderest-dav"); served folders <dir>/dav/basic and <dir>/dav/digest;
#   - lighttpd 1.4 with mod_webdav: <dir>/lighttpd/peer.env; location /basic (Basic); served
#     folder <dir>/lighttpd/dav/basic;
#   - nginx with its dav and dav-ext modules: <dir>/nginx/peer.env; location /basic (Basic); served
#     folder <dir>/nginx/dav/basic.
# Each knows the user "therapist" with the password "right-pass", and the user "cyrillic" with the
# password "Песок2026" (UTF-8).
#   davpeer.sh start <dir>   starts all three and writes each peer.env (port, folders, log) once it answers
#   davpeer.sh stop <dir>    stops the servers named by their pid files
set -euo pipefail

cmd="${1:?start or stop}"
dir="${2:?folder}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
pidfile="$dir/run/httpd.pid"
lt="$dir/lighttpd"
lt_pidfile="$lt/run/lighttpd.pid"
ng="$dir/nginx"
ng_pidfile="$ng/run/nginx.pid"
modules=/usr/lib/apache2/modules
user=therapist
password=right-pass
realm=tiderest-dav
cyrillic_user=cyrillic
cyrillic_password="Песок2026"

stop_server() {
  local pidfile="${1:-$pidfile}"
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

# A password file of both users: write_users <file> <htpasswd hash option>
write_users() {
  htpasswd -cb "$2" "$1" "$user" "$password" 2>/dev/null
  htpasswd -b "$2" "$1" "$cyrillic_user" "$cyrillic_password" 2>/dev/null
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
# For the benchmarks: when each request came (microseconds since the epoch), how long it took the
# server (microseconds), its user and its target.
CustomLog "$dir/logs/timing.log" "%{usec}t %D %m %>s %u %U"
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

# The served folder and the logs belong to the server's own user when started as root.
write_lighttpd_config() {
  local port="$1" identity=""
  if [ "$(id -u)" -eq 0 ]; then
    identity='server.username = "www-data"
server.groupname = "www-data"'
    chown -R www-data:www-data "$lt/dav" "$lt/logs"
  fi
  cat >"$lt/conf/lighttpd.conf" <<CONF
server.document-root = "$lt/dav"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$lt_pidfile"
server.errorlog = "$lt/logs/error.log"
server.max-keep-alive-requests = 1000
$identity
server.modules = ("mod_auth", "mod_authn_file", "mod_webdav", "mod_accesslog")
# Through a pipe: lighttpd writes a log file of its own only every few seconds.
accesslog.filename = "|/bin/cat >>'$lt/logs/access.log'"
accesslog.format = "%m %>s %u \"%r\""
auth.backend = "htpasswd"
auth.backend.htpasswd.userfile = "$lt/conf/users.basic"
\$HTTP["url"] =~ "^/basic(/|\$)" {
  webdav.activate = "enable"
  webdav.is-readonly = "disable"
  auth.require = ("" => ("method" => "basic", "realm" => "$realm", "require" => "valid-user"))
}
CONF
}

# nginx: its dav module for PUT and MKCOL, the dav-ext module for PROPFIND and OPTIONS, as
# self-hosted servers and NAS boxes run it. It makes no missing parent folder on PUT.
write_nginx_config() {
  local port="$1" identity=""
  if [ "$(id -u)" -eq 0 ]; then
    identity="user www-data www-data;"
    chown -R www-data:www-data "$ng/dav" "$ng/tmp"
  fi
  cat >"$ng/conf/nginx.conf" <<CONF
$identity
daemon on;
worker_processes 1;
pid "$ng_pidfile";
error_log "$ng/logs/error.log" warn;
load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;
events { worker_connections 256; }
http {
  log_format tzdav '\$request_method \$status \$remote_user "\$request"';
  access_log "$ng/logs/access.log" tzdav;
  client_body_temp_path "$ng/tmp/body";
  proxy_temp_path "$ng/tmp/proxy";
  fastcgi_temp_path "$ng/tmp/fastcgi";
  uwsgi_temp_path "$ng/tmp/uwsgi";
  scgi_temp_path "$ng/tmp/scgi";
  client_max_body_size 0;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    root "$ng/dav";
    location /basic/ {
      dav_methods PUT DELETE MKCOL COPY MOVE;
      dav_ext_methods PROPFIND OPTIONS;
      dav_access user:rw;
      auth_basic "$realm";
      auth_basic_user_file "$ng/conf/users.basic";
    }
  }
}
CONF
}

# Starts a server on a free port and writes <home>/peer.env once it answers.
#   launch <name> <pid file> <home> <configure> <command...>
# <configure> is called with the port and writes the configuration that the command reads.
launch() {
  local name="$1" pid_file="$2" home="$3" configure="$4"
  shift 4
  for _ in $(seq 1 20); do
    local port=$(( 20000 + RANDOM % 40000 ))
    port_in_use "$port" && continue
    "$configure" "$port"
    : >"$home/logs/error.log"
    if "$@" 2>>"$home/logs/error.log"; then
      for _ in $(seq 1 100); do
        if [ -s "$pid_file" ] && port_in_use "$port"; then
          cat >"$home/peer.env" <<ENV
port=$port
root=$home/dav
access_log=$home/logs/access.log
timing_log=$home/logs/timing.log
error_log=$home/logs/error.log
user=$user
password=$password
realm=$realm
cyrillic_user=$cyrillic_user
cyrillic_password=$cyrillic_password
ENV
          echo "WebDAV peer ($name) on 127.0.0.1:$port (pid $(cat "$pid_file"))"
          return 0
        fi
        sleep 0.05
      done
      stop_server "$pid_file"
    fi
  done
  echo "davpeer: $name did not start" >&2
  cat "$home/logs/error.log" >&2 || true
  return 1
}

case "$cmd" in
start)
  stop_server "$ng_pidfile"
  stop_server "$lt_pidfile"
  stop_server
  rm -rf "$dir/dav" "$dir/logs" "$dir/lock" "$dir/run" "$dir/peer.env" "$lt" "$ng"
  mkdir -p "$dir/conf" "$dir/dav/basic" "$dir/dav/digest" "$dir/logs" "$dir/lock" "$dir/run"
  write_users "$dir/conf/users.basic" -B
  # The digest file holds MD5(user:realm:password) of the password's UTF-8 bytes.
  : >"$dir/conf/users.digest"
  for who in "$user:$password" "$cyrillic_user:$cyrillic_password"; do
    printf '%s:%s:%s\n' "${who%%:*}" "$realm" "$(printf '%s' "${who%%:*}:$realm:${who#*:}" | md5sum | cut -d' ' -f1)" \
      >>"$dir/conf/users.digest"
  done
  launch Apache "$pidfile" "$dir" write_config /usr/sbin/apache2 -d "$dir" -f "$dir/conf/httpd.conf" -k start || exit 1
  mkdir -p "$lt/conf" "$lt/dav/basic" "$lt/logs" "$lt/run"
  write_users "$lt/conf/users.basic" -B
  launch lighttpd "$lt_pidfile" "$lt" write_lighttpd_config /usr/sbin/lighttpd -f "$lt/conf/lighttpd.conf" \
    || { stop_server; exit 1; }
  mkdir -p "$ng/conf" "$ng/dav/basic" "$ng/logs" "$ng/run" "$ng/tmp"
  # nginx checks passwords with the system's crypt: the Apache MD5 form it always knows.
  write_users "$ng/conf/users.basic" -m
  launch nginx "$ng_pidfile" "$ng" write_nginx_config /usr/sbin/nginx -e "$ng/logs/error.log" -p "$ng" -c "$ng/conf/nginx.conf" \
    || { stop_server "$lt_pidfile"; stop_server; exit 1; }
  ;;
stop)
  stop_server "$ng_pidfile"
  stop_server "$lt_pidfile"
  stop_server
  ;;
*)
  echo "davpeer: unknown command $cmd" >&2
  exit 2
  ;;
esac
