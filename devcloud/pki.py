"""The test certificate authority that everything in the stand-in chains to."""

import os
import ssl
import tempfile
from dataclasses import dataclass
from datetime import datetime, timedelta

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import (
    Encoding,
    NoEncryption,
    PrivateFormat,
    load_pem_private_key,
)
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

YEAR = timedelta(days=365)


def new_key():
    return ec.generate_private_key(ec.SECP256R1())


def key_pem(key, form=PrivateFormat.PKCS8):
    return key.private_bytes(Encoding.PEM, form, NoEncryption()).decode()


def write_private(path, text):
    with open(path, "w", opener=lambda name, flags: os.open(name, flags, 0o600)) as file:
        file.write(text)


def stored_key(path, generate):
    """The key in `path`, made on first use so that a restarted cloud is still the same cloud."""
    if not path.exists():
        write_private(path, key_pem(generate()))
    return load_pem_private_key(path.read_bytes(), None)


def common_name(request):
    names = request.subject.get_attributes_for_oid(NameOID.COMMON_NAME)
    return names[0].value if names else ""


def dns_names(request):
    for extension in request.extensions:
        if isinstance(extension.value, x509.SubjectAlternativeName):
            return extension.value.get_values_for_type(x509.DNSName)
    return []


def _subject(name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name[:64])])


@dataclass(frozen=True)
class Credential:
    """A certificate chain and its key, as PEM."""

    cert: str
    key: str

    def load_into(self, context):
        with tempfile.NamedTemporaryFile("w") as file:
            file.write(self.cert + self.key)
            file.flush()
            context.load_cert_chain(file.name)


class Authority:
    def __init__(self, directory):
        self.path = directory / "ca.pem"
        self._key = stored_key(directory / "ca.key", new_key)
        self._name = _subject("Tovak stand-in cloud")
        if not self.path.exists():
            self.path.write_text(self._self_signed())
        self.pem = self.path.read_text()

    def sign(self, public_key, subject, names, lifetime=YEAR, skew=0):
        """A chain for both client and server use, as issued by a clock `skew` seconds ahead."""
        now = datetime.utcnow() + timedelta(seconds=skew)
        end = now + lifetime
        usage = [ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH]
        builder = self._builder(public_key, subject, min(now, end) - timedelta(days=1), end)
        builder = builder.add_extension(x509.BasicConstraints(False, None), critical=True)
        builder = builder.add_extension(x509.ExtendedKeyUsage(usage), critical=False)
        alternatives = x509.SubjectAlternativeName([x509.DNSName(name) for name in names])
        return self._finish(builder.add_extension(alternatives, critical=False)) + self.pem

    def issue(self, *names, **validity):
        """A new key with a certificate for the host names."""
        key = new_key()
        chain = self.sign(key.public_key(), _subject(names[0]), names, **validity)
        return Credential(chain, key_pem(key))

    def server_context(self, host, mutual=False, skew=0, asks=False):
        """A context that demands a client certificate when `mutual`, and asks for one when `asks`."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.issue(host, skew=skew).load_into(context)
        if mutual or asks:
            context.verify_mode = ssl.CERT_REQUIRED if mutual else ssl.CERT_OPTIONAL
            context.load_verify_locations(self.path)
        return context

    def client_context(self, credential=None):
        context = ssl.create_default_context(cafile=self.path)
        if credential:
            credential.load_into(context)
        return context

    def _self_signed(self):
        # Valid far in both directions, so that it is never the reason a skewed clock fails.
        now, span = datetime.utcnow(), 30 * YEAR
        builder = self._builder(self._key.public_key(), self._name, now - span, now + span)
        return self._finish(builder.add_extension(x509.BasicConstraints(True, 0), critical=True))

    def _builder(self, public_key, subject, start, end):
        return x509.CertificateBuilder(
            issuer_name=self._name,
            subject_name=subject,
            public_key=public_key,
            serial_number=x509.random_serial_number(),
            not_valid_before=start,
            not_valid_after=end,
        )

    def _finish(self, builder):
        return builder.sign(self._key, hashes.SHA256()).public_bytes(Encoding.PEM).decode()
