#!/usr/bin/python3
"""Downloading and verifying 1 GiB, beside curl followed by openssl; and the memory it takes."""

import hashlib
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from common import BUILD, free_port, report, serving

ROUNDS = 5

NGINX_CONFIG = """
daemon off; master_process off; pid nginx.pid; events {}
http {
  access_log off; sendfile on;
  client_body_temp_path .; proxy_temp_path .; fastcgi_temp_path .;
  uwsgi_temp_path .; scgi_temp_path .;
  server { listen 127.0.0.1:PORT; root .; }
}
"""


def publish(path, mebibytes):
    """Writes a file of that size and returns its hash."""
    block, digest = os.urandom(1 << 20), hashlib.sha256()
    with open(path, "wb") as file:
        for _ in range(mebibytes):
            file.write(block)
            digest.update(block)
        os.fsync(file)
    return digest.hexdigest()


def ours(url, target, digest):
    """Returns the peak memory in MiB."""
    status = subprocess.check_output([BUILD / "bench" / "download", url, target, digest], text=True)
    return int(re.search(r"VmHWM:\s*(\d+)", status)[1]) / 1024


def theirs(url, target, digest):
    subprocess.check_call(["curl", "-sSf", "--noproxy", "*", "-o", target, url])
    if digest not in subprocess.check_output(["openssl", "dgst", "-sha256", target], text=True):
        raise RuntimeError("curl fetched something else")


def seconds(fetch, url, target, digest):
    target.unlink(missing_ok=True)
    start = time.monotonic()
    fetch(url, target, digest)
    return time.monotonic() - start


def main():
    port = free_port()
    with tempfile.TemporaryDirectory() as home:
        config = Path(home, "nginx.conf")
        config.write_text(NGINX_CONFIG.replace("PORT", str(port)))
        small, large = [
            (f"http://127.0.0.1:{port}/{name}", Path(home, "copy"), publish(Path(home, name), size))
            for name, size in [("small", 16), ("large", 1024)]]
        with serving(["/usr/sbin/nginx", "-e", "stderr", "-p", home, "-c", config], port):
            rounds = [(seconds(ours, *large), seconds(theirs, *large)) for _ in range(ROUNDS)]
            large_memory, small_memory = ours(*large), ours(*small)
    figure, reference = map(statistics.median, zip(*rounds))
    met = [report("download and verify 1 GiB", figure, "s", "curl and openssl", reference,
                  at_most=1.1),
           report("peak memory for 1 GiB", large_memory, "MiB", "for 16 MiB", small_memory,
                  at_most=1.1)]
    return 0 if all(met) else 1


if __name__ == "__main__":
    sys.exit(main())
