"""What a tenant's access controller offers: its login page, registration and join plans."""

import json
import re
import threading
from urllib.parse import unquote

from cryptography import x509
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PrivateFormat, PublicFormat

from .enrolment import read_signing_request
from .pki import YEAR, common_name, dns_names, key_pem, stored_key, write_private
from .settings import BASE_DOMAIN, SETTINGS
from .web import Reply, require

_COMPONENTS = ("ovix", "qg", "brenlo", "vctl")


class Tenant:
    """Answers for every tenant domain under the cloud's; `domain` is the one the helpers use."""

    ssh_username = "remote-admin"

    def __init__(self, directory, domain, authority, catalog):
        self.domain = domain
        self.online = True  # Clear it for a tenant whose first controller is yet to be installed.
        self.certificate_lifetime = YEAR
        self._authority = authority
        self._catalog = catalog
        self._plans = {}
        self._lock = threading.Lock()
        self._file = directory / "launchers.json"
        self.launchers = json.loads(self._file.read_text()) if self._file.exists() else {}

        key = stored_key(directory / "ssh.key", Ed25519PrivateKey.generate)
        public = key.public_key().public_bytes(Encoding.OpenSSH, PublicFormat.OpenSSH)
        self.ssh_public_key = public.decode()
        self.ssh_identity = directory / "ssh_identity"  # For `ssh -i`.
        write_private(self.ssh_identity, key_pem(key, PrivateFormat.OpenSSH))

        self.login_routes = {"GET /": lambda _: Reply(status=302, headers={"Location": "/sign-in"})}
        self.plan_routes = {"GET /v1/consume/*": self._consume}
        self.launcher_routes = {
            "POST /v1/launcher/register": self._register,
            "POST /v1/launcher/bind": self._bind,
            "DELETE /v1/launcher/register/*": self._unregister,
        }

    def add_plan(self, component, plan_id=None, **fields):
        """Returns the join token of a new plan. `fields` replace keys of the plan as it is sent."""
        plan_id = plan_id or f"plan-{len(self._plans)}"
        self._plans[plan_id] = (component, fields)
        return f"{self.domain}@{plan_id}"

    def _consume(self, request, segment):
        plan_id = unquote(segment)
        require("/" not in segment and plan_id in self._plans, 404, "no such plan")
        component, fields = self._plans[plan_id]
        release = self._catalog.find(component, branch="", version=fields.get("version") or None)
        credential = self._authority.issue(f"*.{request.domain}", request.domain)
        plan = {
            "id": plan_id,
            "member-name": f"{component}-member-2",
            "type": SETTINGS["controller_type_alias"] if component == "vctl" else component,
            "configs": {
                "ID": "00c0ffee",
                "SITE": "headquarters",
                "UPSTREAM": f"tcp.{BASE_DOMAIN}:443",
                "UPSTREAM_SNI": f"tcp.{BASE_DOMAIN}",
            },
            "cert": credential.cert,
            "key": credential.key,
            "token": f"{request.domain}@{plan_id}",
            "version": release.version if release else "",
            "docker_digest": release.docker_digest if release else "",
        }
        return Reply.json(plan | fields)

    def _register(self, request):
        asked = request.json("launcher_id", "csr")
        launcher_id = asked["launcher_id"]
        require(re.fullmatch("launcher-[0-9a-f]{8}", launcher_id), 400, "malformed launcher_id")
        signing = read_signing_request(asked["csr"], x509.load_pem_x509_csr)
        require(common_name(signing) == launcher_id, 400, "the common name is not the launcher_id")
        own = f"{launcher_id}.{request.domain}"
        updates = f"{SETTINGS['update_service_label']}.{request.domain}"
        names = dns_names(signing)
        allowed = {own, f"*.{own}", f"dial.launcher.{own}", updates}
        require(names and allowed.issuperset(names), 403, f"only {sorted(allowed)} may be named")
        chain = self._authority.sign(
            signing.public_key(), signing.subject, names, self.certificate_lifetime
        )
        appliance = asked.get("is_appliance", False)
        self._store(launcher_id, {"tenant_domain": request.domain, "is_appliance": appliance})
        return Reply.json({"certificate": chain} | self._ssh_access())

    def _bind(self, request):
        asked = request.json("launcher_id", "component_id", "component_type")
        require(asked["component_type"] in _COMPONENTS, 400, "unknown component_type")
        binding = {key: asked[key] for key in ("component_id", "component_type")}
        self._store(asked["launcher_id"], self._launcher(request, asked["launcher_id"]) | binding)
        return Reply.json({"bound": True} | self._ssh_access())

    def _unregister(self, request, launcher_id):
        # Only the launcher itself may leave: anyone else could cut off a tenant's appliances.
        require(request.client == launcher_id, 403, "unregister needs the launcher's certificate")
        self._launcher(request, launcher_id)
        self._store(launcher_id, None)
        return Reply.json({"unregistered": True})

    def _launcher(self, request, launcher_id):
        record = self.launchers.get(launcher_id, {})
        require(record.get("tenant_domain") == request.domain, 404, "launcher is not registered")
        return record

    def _store(self, launcher_id, record):
        with self._lock:
            launchers = self.launchers | {launcher_id: record}
            self.launchers = {key: value for key, value in launchers.items() if value}
            self._file.write_text(json.dumps(self.launchers))

    def _ssh_access(self):
        return {"ssh_public_key": self.ssh_public_key, "ssh_username": self.ssh_username}
