"""CONNECT proxies that lead to the stand-in and nowhere else."""

import base64
import hashlib

from .net import splice
from .settings import SETTINGS
from .web import Refusal, Reply, require


def gateway_credentials(tenant_domain):
    """The user name and password that a tenant's gateway expects."""

    def digest(text):
        return hashlib.sha1((text + SETTINGS["gateway_credential_word"]).encode()).hexdigest()

    inner = digest(tenant_domain)
    return inner[:16], digest(inner)[:16]


def tunnel(request, credentials, serves, connect):
    """Answers a request to a proxy that demands `credentials` (a pair, or None).

    A host for which `serves(host)` holds is reached by `connect()`.
    """
    require(request.method == "CONNECT", 405, "this proxy only tunnels")
    if credentials:
        expected = "Basic " + base64.b64encode(":".join(credentials).encode()).decode()
        if request.headers.get("Proxy-Authorization") != expected:
            challenge = {"Proxy-Authenticate": 'Basic realm="proxy"'}
            raise Refusal(407, "wrong proxy credentials", challenge)
    host, _, port = request.path.rpartition(":")
    require(port == "443" and serves(host.lower()), 502, f"no route to {request.path}")

    def carry(client):
        with connect() as cloud:
            splice(client, cloud)

    return Reply(take_over=carry)
