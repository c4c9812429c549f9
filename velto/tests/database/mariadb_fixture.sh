#!/usr/bin/env bash
# A private MariaDB server for the database output's tests.
#
#   mariadb_fixture.sh start DIR [--tls] [-- SERVER OPTION...]
#                                          data directory, socket and logs in DIR; a free
#                                          loopback port found at run time; database "ids"
#                                          with our schema, user "velto" with a random
#                                          password.  Writes DIR/port, DIR/password and
#                                          DIR/server.pid.  --tls also makes a CA and a
#                                          server certificate for 127.0.0.1 (DIR/ca.pem,
#                                          DIR/other-ca.pem) and serves TLS beside plain,
#                                          also on 127.0.0.2 (a name the certificate lacks).
#   mariadb_fixture.sh database DIR NAME   another database with the schema and the grants
#   mariadb_fixture.sh stop DIR            stops the server by its pid and removes its data
#
# Nothing is shared with other runs: each start owns DIR, its socket and its port.
# "start" exits 77, saying why on standard error, when the server packages are absent.
# The user gets SELECT, INSERT and UPDATE table by table (a grant on the whole database
# cannot be revoked for one table, which a test does).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
schema="$here/../../sql/create_mysql.sql"
tables="sensor schema event signature sig_class sig_reference reference reference_system
        iphdr tcphdr udphdr icmphdr opt data"

die() {
    echo "mariadb_fixture: $*" >&2
    exit 1
}

client() {
    local dir=$1
    shift
    mariadb --no-defaults --socket="$dir/sock" --user=root "$@"
}

install_db_program() {
    command -v mariadb-install-db || command -v mysql_install_db || true
}

require_server() {
    local missing=()
    [[ -n "$(install_db_program)" ]] || missing+=(mariadb-install-db)
    [[ -x /usr/sbin/mariadbd ]] || command -v mariadbd > /dev/null || missing+=(mariadbd)
    command -v mariadb > /dev/null || missing+=(mariadb)
    if ((${#missing[@]})); then
        echo "MariaDB server not available (missing ${missing[*]}; install mariadb-server and mariadb-client)" >&2
        exit 77
    fi
}

server_program() {
    if [[ -x /usr/sbin/mariadbd ]]; then
        echo /usr/sbin/mariadbd
    else
        command -v mariadbd
    fi
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

make_certificates() {
    local dir=$1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=velto-test-ca \
        -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" 2> /dev/null
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=velto-other-ca \
        -keyout "$dir/other-ca-key.pem" -out "$dir/other-ca.pem" 2> /dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
        -keyout "$dir/server-key.pem" -out "$dir/server.csr" 2> /dev/null
    printf 'subjectAltName=IP:127.0.0.1\n' > "$dir/server.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" \
        -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2> /dev/null
}

# Runs the server on a fresh port; answers 0 once its socket accepts, 1 when it died
# (most likely the port was taken between choosing and binding it).
launch() {
    local dir=$1 port=$2
    shift 2
    "$(server_program)" --no-defaults --user=root --datadir="$dir/data" --socket="$dir/sock" \
        --bind-address=127.0.0.1 --port="$port" --pid-file="$dir/mariadbd.pid" \
        --log-error="$dir/error.log" --skip-name-resolve --innodb-log-file-size=4M \
        --innodb-buffer-pool-size=32M --innodb-fast-shutdown=2 \
        --innodb-buffer-pool-dump-at-shutdown=0 --max-connections=50 "$@" < /dev/null > /dev/null 2>&1 &
    local pid=$!
    echo "$pid" > "$dir/server.pid"
    for _ in $(seq 1 600); do
        if ! kill -0 "$pid" 2> /dev/null; then
            return 1
        fi
        if [[ -S "$dir/sock" ]] && client "$dir" -e 'SELECT 1' > /dev/null 2>&1; then
            echo "$port" > "$dir/port"
            return 0
        fi
        sleep 0.05
    done
    die "server did not answer within 30 s (see $dir/error.log)"
}

create_database() {
    local dir=$1 name=$2
    [[ "$name" =~ ^[A-Za-z0-9_]+$ ]] || die "bad database name '$name'"
    client "$dir" -e "CREATE DATABASE \`$name\`"
    client "$dir" "$name" < "$schema"
    local grants=""
    for table in $tables; do
        grants+="GRANT SELECT, INSERT, UPDATE ON \`$name\`.\`$table\` TO 'velto'@'127.0.0.1';"
    done
    client "$dir" -e "$grants"
}

start() {
    local dir=${1:?usage: start DIR [--tls] [-- SERVER OPTION...]} tls=""
    shift
    if [[ "${1:-}" == --tls ]]; then
        tls=1
        shift
    fi
    if [[ "${1:-}" == -- ]]; then
        shift
    fi
    require_server
    mkdir -p "$dir"
    "$(install_db_program)" --no-defaults --user=root --datadir="$dir/data" \
        --auth-root-authentication-method=normal --skip-test-db --innodb-log-file-size=4M \
        > "$dir/install.log" 2>&1 || die "installing the data directory failed (see $dir/install.log)"
    local extra=()
    if [[ -n "$tls" ]]; then
        make_certificates "$dir"
        # Also on 127.0.0.2, whose name the certificate does not carry.
        extra=(--ssl-ca="$dir/ca.pem" --ssl-cert="$dir/server.pem" --ssl-key="$dir/server-key.pem"
            --bind-address=127.0.0.1,127.0.0.2)
    fi
    local started=0
    for _ in 1 2 3 4 5; do
        if launch "$dir" "$(free_port)" "${extra[@]}" "$@"; then
            started=1
            break
        fi
    done
    ((started)) || die "server did not start (see $dir/error.log)"
    local password
    password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
    echo "$password" > "$dir/password"
    client "$dir" -e "CREATE USER 'velto'@'127.0.0.1' IDENTIFIED BY '$password'"
    create_database "$dir" ids
}

stop() {
    local dir=$1
    [[ -f "$dir/server.pid" ]] || return 0
    local pid
    pid=$(cat "$dir/server.pid")
    if kill "$pid" 2> /dev/null; then
        for _ in $(seq 1 600); do
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.05
        done
        kill -9 "$pid" 2> /dev/null || true
    fi
    rm -f "$dir/server.pid"
    rm -rf "$dir/data"
}

case "${1:-}" in
    start)
        shift
        start "$@"
        ;;
    database) create_database "${2:?usage: database DIR NAME}" "${3:?usage: database DIR NAME}" ;;
    stop) stop "${2:?usage: stop DIR}" ;;
    *) die "usage: mariadb_fixture.sh start DIR [--tls] [-- SERVER OPTION...] | database DIR NAME | stop DIR" ;;
esac
