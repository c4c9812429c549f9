"""Real HTTP traffic on the loopback for the HTTP inspection test.

Usage: http_traffic.py PORT

Serves an empty directory with Python's http.server on 127.0.0.1:PORT and
sends it, one connection each: curl's GET with a query and a cookie, its
HEAD, its POST with a form body, and two pipelined GETs in one send from a
plain socket.  Exits 0 when every exchange got a response.
"""
import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading


def main():
    port = int(sys.argv[1])
    root = tempfile.mkdtemp()
    os.chdir(root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port),
                                             http.server.SimpleHTTPRequestHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % port
    curl = ["curl", "-s", "-o", "/dev/null", "--max-time", "5"]
    runs = [
        curl + ["-b", "sid=42", base + "/index.html?q=1"],
        curl + ["-I", base + "/head"],
        curl + ["-d", "name=value", base + "/form"],
    ]
    for run in runs:
        subprocess.run(run, check=True)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n")
        if not s.recv(4096):
            sys.exit("no response to the pipelined requests")
    server.shutdown()
    os.rmdir(root)


if __name__ == "__main__":
    main()
