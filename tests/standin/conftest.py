import base64

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.serialization import Encoding

from devcloud.pki import Credential, key_pem, new_key
from harness import Client


@pytest.fixture
def https(cloud):
    """A client of one of the cloud's hosts."""
    return lambda host, credential=None: Client(lambda: cloud.connect(host, credential), host)


@pytest.fixture
def signing_request():
    """Makes a key and a base64 signing request for it."""

    def make(subject, names, encoding):
        key = new_key()
        subject = x509.Name.from_rfc4514_string(f"CN={subject}")
        builder = x509.CertificateSigningRequestBuilder(subject)
        alternatives = x509.SubjectAlternativeName([x509.DNSName(name) for name in names])
        request = builder.add_extension(alternatives, False).sign(key, hashes.SHA256())
        return key_pem(key), base64.b64encode(request.public_bytes(encoding)).decode()

    return make


@pytest.fixture
def launcher_id():
    return "launcher-0123abcd"


@pytest.fixture
def registered(cloud, https, signing_request, launcher_id):
    """The credential of a launcher that has registered."""
    key, csr = signing_request(launcher_id, [cloud.edge.dial_name(launcher_id)], Encoding.PEM)
    reply = https(f"launcher.{cloud.tenant.domain}").post(
        "/v1/launcher/register", {"launcher_id": launcher_id, "csr": csr}
    )
    return Credential(reply.json()["certificate"], key)
