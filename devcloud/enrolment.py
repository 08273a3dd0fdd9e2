"""The service that issues a component's server certificate."""

import base64
import uuid

from cryptography import x509

from .pki import common_name
from .settings import under_cloud
from .web import Refusal, Reply, require


def read_signing_request(text, load):
    """The request in base64 `text`, after checking that its own key signed it."""
    try:
        request = load(base64.b64decode(text, validate=True))
    except ValueError as error:
        raise Refusal(400, f"invalid signing request: {error}") from error
    require(request.is_signature_valid, 400, "the signing request's signature is wrong")
    return request


class Enrolment:
    def __init__(self, authority):
        self.pending = False  # While set, every poll is told to come back later.
        self._authority = authority
        self._requests = {}
        self.routes = {"POST /v1/certificate": self._submit, "GET /v1/certificate": self._poll}

    def _submit(self, request):
        signing = read_signing_request(request.json("Csr")["Csr"], x509.load_der_x509_csr)
        request_id = str(uuid.uuid4())
        self._requests[request_id] = signing
        return Reply(request_id.encode())

    def _poll(self, request):
        signing = self._requests.get(request.query.get("id"))
        if not signing:
            return _status("ERROR", error="no such request", code=404)
        if self.pending:
            return _status("WIP")
        name = common_name(signing)
        if not under_cloud(name):
            return _status("ERROR", error=f"{name} is not under a domain of this cloud")
        chain = self._authority.sign(signing.public_key(), signing.subject, [name])
        return _status("OK", certificate=base64.b64encode(chain.encode()).decode())


def _status(status, error="", certificate="", code=200):
    reply = Reply.json({"status": status, "error": error, "certificate": certificate})
    reply.status = code
    return reply
