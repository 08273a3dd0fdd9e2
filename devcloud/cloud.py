"""All the services behind one TLS port, told apart by server name."""

import contextlib
import time
from collections.abc import Callable
from dataclasses import dataclass
from functools import partial
from pathlib import Path

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from .archives import build_seed
from .catalog import Release
from .edge import Edge
from .enrolment import Enrolment
from .net import Listener, accept_tls, peek_server_name
from .packages import PackageService, UpdateService
from .pki import Authority, stored_key
from .proxy import gateway_credentials, tunnel
from .samples import FIRST_VERSION, SAMPLES, SUB_COMPONENTS, build_sample, sub_components
from .settings import BASE_DOMAIN, CLOUD_DOMAINS, SETTINGS, under_cloud
from .tenant import Tenant
from .web import Fault, HttpSession, Reply, Traffic, route

DEFAULT_TENANT = f"acme.{BASE_DOMAIN}"


@dataclass(frozen=True)
class _Host:
    service: str  # Its name in faults and in the record of requests.
    handler: Callable | None  # None for the edge, which does not speak HTTP.
    mutual: bool = False  # Demands a registration certificate.
    asks: bool = False  # Asks for one, and lets a client without one in.
    per_tenant: bool = False  # Exists under tenant domains only, and only while the tenant does.


def _routes(table):
    return partial(route, routes=table)


class Cloud:
    """A running stand-in, listening on loopback only.

    Its keys and registrations are kept in `directory`, and reused when they are there already.
    """

    def __init__(self, directory, port=0, tenant_domain=DEFAULT_TENANT):
        self.directory = Path(directory).absolute()
        self.directory.mkdir(parents=True, exist_ok=True)
        self.clock_skew = 0  # Seconds by which the clock service, and its certificate, are ahead.
        self.proxy_credentials = None  # A pair makes the plain proxy demand it.
        self.traffic = Traffic()
        self.authority = Authority(self.directory)
        self.seed_key = stored_key(self.directory / "seed.key", Ed25519PrivateKey.generate)
        self.packages = PackageService("storage")
        self.updates = UpdateService(SETTINGS["update_service_label"], self.seed_key.public_key())
        self.enrolment = Enrolment(self.authority)
        self.tenant = Tenant(self.directory, tenant_domain, self.authority, self.packages.catalog)
        self.edge = Edge(self.authority, self.tenant)
        self._hosts = self._host_table()

        for name in (*SAMPLES, *SUB_COMPONENTS):
            self.publish(name, FIRST_VERSION)
        joiners = ("ovix", "brenlo", "vctl")
        self.tokens = {name: self.tenant.add_plan(name, plan_id=name) for name in joiners}

        self._front = Listener(self._serve_tls, port)
        self._proxy = Listener(self._serve_plain_proxy)
        self.address = self._front.address  # Serves as gateway address and as tunnel upstream.
        self.proxy_url = f"http://{self._proxy.address}"

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        self._proxy.close()
        self._front.close()
        self.edge.drop_connections()

    @contextlib.contextmanager
    def restarting(self, meanwhile=None):
        """Takes every service away, as a restart does, and brings them back on the same port.

        Meanwhile the port refuses connections, or runs `meanwhile(connection)` for each.
        """
        port = self._front.port
        self._front.close()
        self.edge.drop_connections()
        stand_in = Listener(meanwhile, port) if meanwhile else None
        try:
            yield
        finally:
            if stand_in:
                stand_in.close()
            self._front = Listener(self._serve_tls, port)

    @property
    def env(self):
        """The environment that points `korvend` here."""
        return {
            "HTTPS_PROXY": self.proxy_url,
            "SSL_CERT_FILE": str(self.authority.path),
            "LAUNCHER_CLOCK_ADDR": self.address,
            "LAUNCHER_CLOCK_SNI": f"clock.{BASE_DOMAIN}",
        }

    @property
    def host_names(self):
        """The names for a hosts file, which leads here when the cloud has port 443."""
        domains = (*CLOUD_DOMAINS, self.tenant.domain)
        return [f"{label}.{domain}" for label in self._hosts for domain in domains]

    def connect(self, host, credential=None, protocols=()):
        """A verified TLS connection to one of the cloud's hosts."""
        context = self.authority.client_context(credential)
        context.set_alpn_protocols(protocols)
        return context.wrap_socket(self._front.connect(), server_hostname=host)

    def publish(self, name, version, content=None, *, airgap=False, sample=None, **fields):
        """Makes a build the newest of its name, in the cloud or in the air-gapped update service.

        Without `content`, `name` is a sample, built with the options in `sample`. `fields` are
        those of `Release`.
        """
        fields.setdefault("role", "sub" if name in SUB_COMPONENTS else "main")
        if content is None:
            content = build_sample(name, version, fields.get("release", 1), **(sample or {}))
        catalog = (self.updates if airgap else self.packages).catalog
        return catalog.add(Release(name, version, content, **fields))

    def write_seed(self, directory, component, version=None, signed=True):
        """Puts a published sample with its sub-components into a seed directory.

        A signed seed comes with the trusted.pub that verifies it. Returns the archive's path.
        """
        find = self.packages.catalog.find
        if not (main := find(component, version=version)):
            raise ValueError(f"no such build of {component} is published")
        subs = [find(name, version=wanted) for name, wanted in sub_components(main.content).items()]
        path = Path(directory, f"{component}-{main.version}.tar")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(build_seed(main, subs, self.seed_key if signed else None))
        if signed:
            key = self.seed_key.public_key()
            pem = key.public_bytes(Encoding.PEM, PublicFormat.SubjectPublicKeyInfo)
            path.with_name("trusted.pub").write_bytes(pem)
        return path

    def fault(self, service, path="", **how):
        """Makes a service misbehave until the returned `Fault` is cleared or spent."""
        speaks_http = {host.service for host in self._hosts.values() if host.handler} | {"proxy"}
        if service not in speaks_http:
            raise ValueError(f"{service} is none of {sorted(speaks_http)}")
        fault = Fault(service, path, **how)
        self.traffic.faults.append(fault)
        return fault

    def requests(self, service=None, path=""):
        """The requests so far, oldest first, whose path begins with `path`."""
        recorded = list(self.traffic.requests)
        return [r for r in recorded if service in (None, r.service) and r.path.startswith(path)]

    def _host_table(self):
        services = _routes(self.packages.routes | self.enrolment.routes)
        clock = _routes({"GET /": lambda _: Reply(b"%d\n" % (time.time() + self.clock_skew))})
        affinity = _routes({"GET /": lambda _: Reply.json(self.address)})
        plans = _routes(self.tenant.plan_routes)
        updates = _routes(self.updates.routes)
        return {
            SETTINGS["services_label"]: _Host("services", services),
            "storage": _Host("storage", _routes(self.packages.storage_routes)),
            "clock": _Host("clock", clock),
            "affinity": _Host("affinity", affinity, mutual=True),
            "tcp": _Host("edge", None),
            "qg-proxy": _Host("gateway", self._gateway),
            "login": _Host("login", _routes(self.tenant.login_routes), per_tenant=True),
            "launcher": _Host(
                "launcher", _routes(self.tenant.launcher_routes), asks=True, per_tenant=True
            ),
            SETTINGS["plan_service_label"]: _Host("plans", plans, per_tenant=True),
            SETTINGS["update_service_label"]: _Host("updates", updates, True, per_tenant=True),
        }

    def _find_host(self, name):
        label, _, domain = name.partition(".")
        host = self._hosts.get(label)
        if not host or not (under_cloud(name) or domain == self.tenant.domain):
            return None
        if host.per_tenant and (domain in CLOUD_DOMAINS or not self.tenant.online):
            return None
        return host

    def _serve_tls(self, connection):
        name = peek_server_name(connection)
        if not (host := self._find_host(name)):
            return
        if not host.handler:
            self.edge.serve(connection, name)
            return
        skew = self.clock_skew if host.service == "clock" else 0
        context = self.authority.server_context(name, host.mutual, skew, host.asks)
        with accept_tls(context, connection) as secured:
            HttpSession(secured, self.traffic, host.service, name, host.handler)

    def _serve_plain_proxy(self, connection):
        def handler(request):
            return self._tunnel(request, self.proxy_credentials)

        HttpSession(connection, self.traffic, "proxy", "", handler)

    def _gateway(self, request):
        # The default host stands for a tenant whose domain is an address and so cannot name one.
        default = request.host == SETTINGS["default_gateway_proxy_host"]
        domain = self.tenant.domain if default else request.domain
        return self._tunnel(request, gateway_credentials(domain))

    def _tunnel(self, request, credentials):
        return tunnel(request, credentials, self._find_host, self._front.connect)
