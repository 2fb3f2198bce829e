#!/usr/bin/env python3
"""Writes the round-trip corpus: certificates, CRLs and requests in the
shapes real files have, made by Python cryptography (one process) in
OUT_DIR as <kind>-<shape>.der. The openssl command adds a few more shapes
(see make_corpus.sh)."""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
from cryptography.x509.oid import AuthorityInformationAccessOID, ExtendedKeyUsageOID, NameOID

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
ec_key = ec.generate_private_key(ec.SECP256R1())
ed_key = ed25519.Ed25519PrivateKey.generate()
UTC = datetime.timezone.utc
NOW = datetime.datetime(2024, 5, 1, 12, 0, 0, tzinfo=UTC)


def write(name, der):
    with open(os.path.join(out, name + ".der"), "wb") as f:
        f.write(der)


def name(cn, more=()):
    attrs = [x509.NameAttribute(NameOID.COUNTRY_NAME, "CN"), x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Org")]
    attrs += [x509.NameAttribute(oid, value) for oid, value in more]
    attrs.append(x509.NameAttribute(NameOID.COMMON_NAME, cn))
    return x509.Name(attrs)


ISSUER = name("Corpus CA")


def cert(shape, extensions=(), key=rsa_key, subject=None, not_after=None, serial=0x1234, signer=rsa_key,
         algorithm=hashes.SHA256(), subject_key=None):
    b = (x509.CertificateBuilder().issuer_name(ISSUER).subject_name(subject or name("Leaf " + shape))
         .public_key((subject_key or key).public_key()).serial_number(serial).not_valid_before(NOW)
         .not_valid_after(not_after or NOW + datetime.timedelta(days=365)))
    for ext, critical in extensions:
        b = b.add_extension(ext, critical)
    write("cert-" + shape, b.sign(signer, algorithm).public_bytes(serialization.Encoding.DER))


def ski(key=rsa_key):
    return (x509.SubjectKeyIdentifier.from_public_key(key.public_key()), False)


def aki():
    return (x509.AuthorityKeyIdentifier.from_issuer_public_key(rsa_key.public_key()), False)


# Big subjectAltName lists, as large sites carry them.
cert("big-san", [(x509.SubjectAlternativeName([x509.DNSName("host%d.example.com" % i) for i in range(120)]), False)])
# authorityInfoAccess with OCSP and caIssuers; subjectInfoAccess.
cert("aia-ocsp", [(x509.AuthorityInformationAccess([
    x509.AccessDescription(AuthorityInformationAccessOID.OCSP, x509.UniformResourceIdentifier("http://ocsp.example.com")),
    x509.AccessDescription(AuthorityInformationAccessOID.CA_ISSUERS,
                           x509.UniformResourceIdentifier("http://ca.example.com/ca.crt"))]), False),
    (x509.SubjectInformationAccess([x509.AccessDescription(
        x509.ObjectIdentifier("1.3.6.1.5.5.7.48.5"), x509.UniformResourceIdentifier("http://repo.example.com/"))]),
     False)])
# Policies without qualifiers (the common form), and with both qualifiers.
cert("policies", [(x509.CertificatePolicies([
    x509.PolicyInformation(x509.ObjectIdentifier("2.23.140.1.2.1"), None),
    x509.PolicyInformation(x509.ObjectIdentifier("2.5.29.32.0"), None),
    x509.PolicyInformation(x509.ObjectIdentifier("1.3.6.1.4.1.311.21.8.1.2.3.4.5.6.7.8.9"), [
        "http://cps.example.com",
        x509.UserNotice(x509.NoticeReference("Org", [1, 2]), "Explicit text"),
    ])]), False)])
# IPv6 names; IP ranges (v4 and v6) in name constraints.
cert("ipv6", [(x509.SubjectAlternativeName([
    x509.IPAddress(ipaddress.ip_address("2001:db8::1")), x509.IPAddress(ipaddress.ip_address("192.0.2.7")),
    x509.DNSName("v6.example.com")]), False)])
cert("ip-ranges", [(x509.BasicConstraints(ca=True, path_length=0), True), (x509.NameConstraints(
    permitted_subtrees=[x509.IPAddress(ipaddress.ip_network("10.0.0.0/8")),
                        x509.IPAddress(ipaddress.ip_network("2001:db8::/32")), x509.DNSName("example.com")],
    excluded_subtrees=[x509.IPAddress(ipaddress.ip_network("10.1.0.0/16"))]), True)])
# Many purposes, known and unknown.
cert("many-eku", [(x509.ExtendedKeyUsage([
    ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH, ExtendedKeyUsageOID.CODE_SIGNING,
    ExtendedKeyUsageOID.EMAIL_PROTECTION, ExtendedKeyUsageOID.TIME_STAMPING, ExtendedKeyUsageOID.OCSP_SIGNING,
    x509.ObjectIdentifier("1.3.6.1.4.1.311.10.3.4"), x509.ObjectIdentifier("1.2.3.4.5")]), False)])
# Names in UTF8String, with Chinese text and characters outside GBK.
cert("utf8-names", subject=name("张三", [(NameOID.LOCALITY_NAME, "E-Tuğra"), (NameOID.ORGANIZATIONAL_UNIT_NAME, "中国"),
                                        (NameOID.STATE_OR_PROVINCE_NAME, "😀")]))
# Dates from 2050 on (GeneralizedTime).
cert("date-2050", not_after=datetime.datetime(2054, 1, 1, tzinfo=UTC))
# The usual leaf: keyUsage, basicConstraints, key identifiers, CRL points.
cert("leaf", [(x509.BasicConstraints(ca=False, path_length=None), True),
              (x509.KeyUsage(True, False, True, False, False, False, False, False, False), True), ski(), aki(),
              (x509.CRLDistributionPoints([x509.DistributionPoint(
                  [x509.UniformResourceIdentifier("http://crl.example.com/ca.crl")], None, None, None)]), False)])
# More than 16 extensions.
cert("many-extensions", [(x509.UnrecognizedExtension(x509.ObjectIdentifier("1.2.3.%d" % i), b"\x05\x00"), False)
                         for i in range(20)] + [ski()])
# ECDSA and Ed25519 keys and signatures.
cert("ecdsa", [ski(ec_key)], subject_key=ec_key, signer=ec_key)
cert("ed25519", subject_key=ed_key, signer=ed_key, algorithm=None)
# A long serial (20 octets).
cert("long-serial", serial=(1 << 158) + 12345)


def crl(shape, entries=(), extensions=(), signer=rsa_key, algorithm=hashes.SHA256()):
    b = (x509.CertificateRevocationListBuilder().issuer_name(ISSUER).last_update(NOW)
         .next_update(NOW + datetime.timedelta(days=7)))
    for e in entries:
        b = b.add_revoked_certificate(e)
    for ext, critical in extensions:
        b = b.add_extension(ext, critical)
    write("crl-" + shape, b.sign(signer, algorithm).public_bytes(serialization.Encoding.DER))


def revoked(serial, *extensions):
    b = x509.RevokedCertificateBuilder().serial_number(serial).revocation_date(NOW - datetime.timedelta(days=serial))
    for ext in extensions:
        b = b.add_extension(ext, False)
    return b.build()


crl("v2", [revoked(1), revoked(2, x509.CRLReason(x509.ReasonFlags.key_compromise)),
           revoked(3, x509.InvalidityDate(datetime.datetime(2024, 1, 2, 3, 4, 5)),
                   x509.CRLReason(x509.ReasonFlags.superseded)),
           revoked(4, x509.CertificateIssuer([x509.DNSName("other.example.com")]))],
    [(x509.CRLNumber(42), False), aki()])
crl("idp", [revoked(5)], [(x509.CRLNumber(7), False), (x509.IssuingDistributionPoint(
    [x509.UniformResourceIdentifier("http://crl.example.com/ca.crl")], None, True, False, None, False, False), True)])
crl("delta", [revoked(6)], [(x509.CRLNumber(8), False), (x509.DeltaCRLIndicator(7), True)])
crl("many-entries", [revoked(i) for i in range(1, 300)], [(x509.CRLNumber(9), False)])
crl("empty", [], [(x509.CRLNumber(1), False)])
crl("ecdsa", [revoked(7)], [(x509.CRLNumber(2), False)], signer=ec_key)


def der(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + head + content


def seq(*parts):
    return der(0x30, b"".join(parts))


def sign_rsa(tbs):
    sha256_rsa = bytes.fromhex("300d06092a864886f70d01010b0500")
    sig = rsa_key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
    return seq(tbs, sha256_rsa, der(0x03, b"\x00" + sig))


# A version 1 CRL: no version field, no extensions (cryptography writes v2 only).
sha256_rsa = bytes.fromhex("300d06092a864886f70d01010b0500")
issuer = ISSUER.public_bytes()
entries = seq(seq(der(0x02, b"\x05"), der(0x17, b"240101000000Z")), seq(der(0x02, b"\x00\x80"), der(0x17, b"240102000000Z")))
write("crl-v1", sign_rsa(seq(sha256_rsa, issuer, der(0x17, b"240501120000Z"), der(0x17, b"240508120000Z"), entries)))


def request(shape, extensions=(), key=rsa_key, algorithm=hashes.SHA256(), subject=None, attributes=()):
    b = x509.CertificateSigningRequestBuilder().subject_name(subject or name("Request " + shape))
    for ext, critical in extensions:
        b = b.add_extension(ext, critical)
    for oid, value in attributes:
        b = b.add_attribute(oid, value)
    write("req-" + shape, b.sign(key, algorithm).public_bytes(serialization.Encoding.DER))


request("plain")
request("extensions", [(x509.SubjectAlternativeName([x509.DNSName("req.example.com"),
                                                     x509.IPAddress(ipaddress.ip_address("2001:db8::2"))]), False),
                       (x509.KeyUsage(True, False, True, False, False, False, False, False, False), True),
                       (x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), False)])
request("challenge", attributes=[(x509.oid.AttributeOID.CHALLENGE_PASSWORD, b"secret")])
request("ecdsa", key=ec_key)
request("ed25519", key=ed_key, algorithm=None)
