"""The cloud's end of the reverse tunnel, and a remote user who comes in through it."""

import contextlib
import json
import socket
import ssl
import threading
import uuid
from dataclasses import dataclass, field

from .net import accept_tls, hang_up, readable
from .settings import SETTINGS
from .web import peer_name

_MESSAGE_LIMIT = 1 << 20


class Refused(Exception):
    """The appliance said no, to a bridge request or to a proxy request."""


def write_strings(connection, items):
    """Sends a QUIC variable-length integer and that many bytes of comma-separated texts."""
    payload = ",".join(items).encode()
    form = next(form for form in range(4) if len(payload) < 1 << ((8 << form) - 2))
    prefix = form << ((8 << form) - 2) | len(payload)
    connection.sendall(prefix.to_bytes(1 << form, "big") + payload)


def read_strings(connection):
    first = _read(connection, 1)[0]
    rest = _read(connection, (1 << (first >> 6)) - 1)
    length = int.from_bytes(bytes([first & 0x3F]) + rest, "big")
    if length > _MESSAGE_LIMIT:
        raise ConnectionError(f"a message of {length} bytes")
    return _read(connection, length).decode(errors="replace").split(",") if length else []


def _read(connection, size):
    data = b""
    while len(data) < size:
        if not (more := connection.recv(size - len(data))):
            raise ConnectionError("the peer closed the connection")
        data += more
    return data


@dataclass(eq=False)
class Master:
    """A control connection, and what has been said on it."""

    connection: ssl.SSLSocket
    launcher_id: str
    protocol: str
    tokens: list
    names: list
    updates: list = field(default_factory=list)  # The letters received so far.


@dataclass(eq=False)
class _Parked:
    connection: ssl.SSLSocket
    master: Master | None  # None for a solo connection, which has names of its own.
    names: list

    def serves(self, name):
        return name in (self.master.names if self.master else self.names)


class Edge:
    def __init__(self, authority, tenant):
        # Most preferred first. Without the master ids an appliance falls back to solo connections.
        self.protocols = ["tq-3.3m", "tq-3.2m", "tq-3.2s", "tq-3"]
        self.reject_certificates = False
        self.masters = {}  # The live ones, by master id.
        self._authority = authority
        self._tenant = tenant
        self._parked = []
        self._changed = threading.Condition()

    def serve(self, connection, host):
        context = self._authority.server_context(host, mutual=not self.reject_certificates)
        context.verify_mode = ssl.CERT_REQUIRED  # When rejecting, there is no root to pass by.
        context.set_alpn_protocols(self.protocols)
        secured = accept_tls(context, connection)
        parked = None
        try:
            match secured.selected_alpn_protocol():
                case "tq-3.3m" | "tq-3.2m":
                    self._serve_master(secured)
                case "tq-3.2s":
                    parked = self._admit_slave(secured)
                case "tq-3":
                    parked = self._admit_solo(secured)
        finally:
            if parked:
                with self._changed:
                    self._parked.append(parked)
                    self._changed.notify_all()
            else:
                secured.close()

    def dial_name(self, launcher_id):
        return f"dial.launcher.{launcher_id}.{self._tenant.domain}"

    def parked(self, launcher_id):
        """How many of the launcher's connections wait for a user."""
        with self._changed:
            return len(self._waiting(self.dial_name(launcher_id)))

    def bridge(self, launcher_id, name=None, requester="192.0.2.7:40000", timeout=60):
        """Takes a parked connection, asks for `name` on it, and returns the bare stream."""
        with self._take(launcher_id, timeout) as connection:
            connection.settimeout(timeout)
            write_strings(connection, [name or self.dial_name(launcher_id), requester, "1"])
            if (answer := read_strings(connection)) != ["1"]:
                raise Refused(f"the bridge request was answered with {answer}")
            # From here on both sides drop TLS, without a closing record.
            bare = socket.socket(fileno=connection.detach())
        bare.settimeout(timeout)
        return bare

    def garble(self, launcher_id, data, timeout=60):
        """Says `data` on a parked connection in place of a bridge request, and waits for the
        appliance to hang up."""
        with self._take(launcher_id, timeout) as connection:
            connection.settimeout(timeout)
            connection.sendall(data)
            with contextlib.suppress(ConnectionError, ssl.SSLError):
                while connection.recv(65536):
                    pass

    def open(self, launcher_id, address="launcher:local", network="tcp", timeout=60,
             requester=None, user="192.0.2.7:40000"):  # fmt: skip
        """Connects to `address` on the appliance as the tenant's portal would, naming itself, or
        `requester`, as the one who asks; the edge bridges it for the user at `user`."""
        portal = f"{SETTINGS['portal_label']}.{self._tenant.domain}"
        context = self._authority.client_context(self._authority.issue(portal))
        context.set_alpn_protocols(["tq-connector-1"])
        bare = self.bridge(launcher_id, requester=user, timeout=timeout)
        stream = context.wrap_socket(bare, server_hostname=self.dial_name(launcher_id))
        request = {"network": network, "address": address, "requester_id": requester or portal,
                   "protocol": ""}
        try:
            stream.sendall(json.dumps(request).encode() + b"\n")
            line = b""
            while not line.endswith(b"\n"):  # Byte by byte: the target may speak first.
                line += _read(stream, 1)
            if error := json.loads(line)["error"]:
                raise Refused(error)
        except BaseException:
            stream.close()
            raise
        return stream

    def _take(self, launcher_id, timeout):
        own = self.dial_name(launcher_id)
        with self._changed:
            if not (waiting := self._changed.wait_for(lambda: self._waiting(own), timeout)):
                raise TimeoutError(f"no connection is parked for {own}")
            self._parked.remove(waiting[0])
        return waiting[0].connection

    def drop_connections(self):
        """Hangs up on every control and parked connection, as an edge that restarts does."""
        with self._changed:
            for master in self.masters.values():
                hang_up(master.connection)
            self._discard(self._parked)

    def _serve_master(self, connection):
        protocol = connection.selected_alpn_protocol()
        tokens = read_strings(connection) if protocol == "tq-3.3m" else []
        names = _read_names(connection)
        master = Master(connection, peer_name(connection), protocol, tokens, names)
        master_id = str(uuid.uuid4())
        with self._changed:
            self.masters = self.masters | {master_id: master}
        try:
            write_strings(connection, [master_id])
            while True:
                self._apply_update(master)
        finally:
            with self._changed:
                self.masters = {key: m for key, m in self.masters.items() if m is not master}
                self._discard([parked for parked in self._parked if parked.master is master])

    def _apply_update(self, master):
        update = read_strings(master.connection)
        if update == ["R"]:
            master.names = _read_names(master.connection)
        elif update == ["C"] and master.protocol == "tq-3.3m":
            master.tokens = read_strings(master.connection)
        elif update != ["K"]:
            raise ConnectionError(f"unknown update {update}")
        with self._changed:
            master.updates += update
            self._changed.notify_all()

    def _admit_slave(self, connection):
        master = self.masters.get(",".join(read_strings(connection)))
        if master and master.launcher_id == peer_name(connection):
            return _Parked(connection, master, [])
        write_strings(connection, ["unknown master id", "", "0"])
        return None

    def _admit_solo(self, connection):
        names = read_strings(connection)
        if _may_serve(connection, names):
            return _Parked(connection, None, names)
        write_strings(connection, ["", "", "0"])
        return None

    def _waiting(self, name):
        # A parked connection has nothing to say, so one that can be read has been closed.
        closed = readable([parked.connection for parked in self._parked], timeout=0)
        self._discard([parked for parked in self._parked if parked.connection in closed])
        return [parked for parked in self._parked if parked.serves(name)]

    def _discard(self, gone):
        for parked in gone:
            parked.connection.close()
        self._parked = [parked for parked in self._parked if parked not in gone]


def _may_serve(connection, names):
    certified = {name for _, name in connection.getpeercert().get("subjectAltName", ())}
    return bool(names) and certified.issuperset(names)


def _read_names(connection):
    names = read_strings(connection)
    if not _may_serve(connection, names):
        raise ConnectionError(f"the certificate does not cover {names}")
    return names
