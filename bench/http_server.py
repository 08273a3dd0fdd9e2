#!/usr/bin/python3
"""The HTTP server's request rate for a small JSON reply, beside nginx with a worker per core."""

import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from common import BUILD, free_port, report, serving

ROUNDS = 3

NGINX_CONFIG = r"""
daemon off; pid nginx.pid; worker_processes auto; events {}
http {
  access_log off; keepalive_requests 1000000000;
  client_body_temp_path .; proxy_temp_path .; fastcgi_temp_path .;
  uwsgi_temp_path .; scgi_temp_path .;
  server {
    listen 127.0.0.1:PORT reuseport;
    location = /api/status {
      default_type application/json;
      return 200 '{"state":"running","uptime":12345}\n';
    }
  }
}
"""


def rate(port):
    url = f"http://127.0.0.1:{port}/api/status"
    output = subprocess.check_output(["wrk", "-t2", "-c32", "-d3s", url], text=True)
    if "Non-2xx" in output or "Socket errors" in output:
        raise RuntimeError(f"requests failed:\n{output}")
    return float(re.search(r"Requests/sec:\s*(\S+)", output)[1])


def main():
    ours = free_port()
    with (tempfile.TemporaryDirectory() as home,
          serving([BUILD / "bench" / "http_server", f"127.0.0.1:{ours}"], ours)):
        theirs = free_port()
        config = Path(home, "nginx.conf")
        config.write_text(NGINX_CONFIG.replace("PORT", str(theirs)))
        with serving(["/usr/sbin/nginx", "-e", "stderr", "-p", home, "-c", config], theirs):
            rounds = [(rate(ours), rate(theirs)) for _ in range(ROUNDS)]
    figure, reference = map(statistics.median, zip(*rounds))
    met = report("small JSON reply, 32 connections", figure, "requests/s", "nginx", reference,
                 at_least=0.6)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
