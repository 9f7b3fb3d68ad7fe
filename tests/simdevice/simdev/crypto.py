"""Keys and TLS contexts of a simulated device.

The device holds one RSA key for life. The host builds its pair record from the public half
(lockdown value "DevicePublicKey", PKCS#1 PEM): a root certificate, a host certificate and a
device certificate carrying the device's public key, all signed by the host's root key. In a TLS
session the device presents that device certificate with its own private key."""

import os
import ssl
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa


def load_or_create_key(path):
    if os.path.exists(path):
        with open(path, "rb") as f:
            return serialization.load_pem_private_key(f.read(), password=None)
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption()))
    os.replace(tmp, path)
    return key


def public_key_pkcs1_pem(key):
    return key.public_key().public_bytes(serialization.Encoding.PEM,
                                         serialization.PublicFormat.PKCS1)


def load_cert(pem):
    """The certificate inside PEM bytes, or None when they hold none."""
    try:
        return x509.load_pem_x509_certificate(bytes(pem))
    except (ValueError, TypeError):
        return None


def same_public_key(cert, key):
    fmt = (serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return cert.public_key().public_bytes(*fmt) == key.public_key().public_bytes(*fmt)


def server_context(device_cert_pem, key, legacy):
    """TLS server context for a lockdown session or a service.

    libimobiledevice lowers OpenSSL's security level and, for devices older than iOS 10, pins
    TLS 1.0; its certificates are signed with SHA-1. The device side therefore accepts what the
    old devices accepted."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.set_ciphers("ALL:@SECLEVEL=0")
    ctx.minimum_version = ssl.TLSVersion.TLSv1
    if legacy:
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    ctx.verify_mode = ssl.CERT_NONE
    key_pem = key.private_bytes(serialization.Encoding.PEM,
                                serialization.PrivateFormat.TraditionalOpenSSL,
                                serialization.NoEncryption())
    # load_cert_chain reads files only; the files live just long enough to be read.
    with tempfile.TemporaryDirectory() as tmp:
        cert_file = os.path.join(tmp, "cert.pem")
        key_file = os.path.join(tmp, "key.pem")
        with open(cert_file, "wb") as f:
            f.write(bytes(device_cert_pem))
        with open(key_file, "wb") as f:
            f.write(key_pem)
        ctx.load_cert_chain(cert_file, key_file)
    return ctx
