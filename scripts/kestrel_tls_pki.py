"""Throw-away certificates for the test servers.

  /usr/bin/python3 kestrel_tls_pki.py DIR

writes into DIR (PEM):
  ca.pem                the test CA (the one the tests trust)
  server.pem, key.pem   localhost / 127.0.0.1 / ::1, signed by the CA
  wrong.pem             the same key, for the name wrong.example only
  expired.pem           the same names, expired a year ago
  unknown.pem           the same names, signed by a CA nobody trusts
  bigchain.pem          server.pem followed by 400 copies of ca.pem
                        (an oversized chain for a scripted server)
All certificates use key.pem (one key: quick to make, enough for tests).
"""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def make_ca(cn, now):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(name(cn)).issuer_name(name(cn))
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
            .sign(key, hashes.SHA256()))
    return key, cert


def make_leaf(ca_key, ca_cert, server_key, dns, ips, start, end):
    sans = [x509.DNSName(d) for d in dns] + [x509.IPAddress(ipaddress.ip_address(i)) for i in ips]
    return (x509.CertificateBuilder()
            .subject_name(name(dns[0])).issuer_name(ca_cert.subject)
            .public_key(server_key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(start).not_valid_after(end)
            .add_extension(x509.SubjectAlternativeName(sans), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(True, False, True, False, False, False, False, False, False), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
            .sign(ca_key, hashes.SHA256()))


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    ca_key, ca = make_ca("Kestrel Test CA", now)
    other_key, other = make_ca("Kestrel Unknown CA", now)
    key = ec.generate_private_key(ec.SECP256R1())
    names, ips = ["localhost"], ["127.0.0.1", "::1"]
    good = (now - datetime.timedelta(days=1), now + datetime.timedelta(days=30))
    files = {
        "ca.pem": pem(ca),
        "server.pem": pem(make_leaf(ca_key, ca, key, names, ips, *good)),
        "wrong.pem": pem(make_leaf(ca_key, ca, key, ["wrong.example"], [], *good)),
        "expired.pem": pem(make_leaf(ca_key, ca, key, names, ips, now - datetime.timedelta(days=400),
                                     now - datetime.timedelta(days=365))),
        "unknown.pem": pem(make_leaf(other_key, other, key, names, ips, *good)),
    }
    files["bigchain.pem"] = files["server.pem"] + files["ca.pem"] * 400
    files["key.pem"] = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                         serialization.NoEncryption())
    for f, data in files.items():
        path = os.path.join(out, f)
        with open(path, "wb") as fh:
            fh.write(data)
        os.chmod(path, 0o600 if f == "key.pem" else 0o644)


if __name__ == "__main__":
    main()
