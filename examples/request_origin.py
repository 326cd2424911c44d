"""Which requests the live view answers.

A browser reaches a server by the name in its address bar, so a site that
points its own name at 127.0.0.1 (DNS rebinding) talks to a server on this
machine as if it were that site, and may read what it serves. Such a request
still names the site in its Host header: the server answers only requests
whose Host names the server itself.

Any site may also send a POST to any address. A browser sends the Origin
header with every cross-site POST, and cannot send one with a JSON
Content-Type without asking the server first (a preflight this server never
grants), so a change needs both a JSON body and, when Origin is sent, the
origin of the server's own page.
"""

from __future__ import annotations

import ipaddress
import re
from collections.abc import Iterable

HTTP_DEFAULT_PORT = 80
# What names this machine itself, to a request that arrives over loopback.
LOOPBACK_NAMES = frozenset({"localhost", "127.0.0.1", "::1"})
HOST_NAME = re.compile(r"[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)*")
PORT = re.compile(r"[0-9]{1,5}")

# (host, port): the host as an address's canonical text (IPv6 without
# brackets) or a name in lower case.
Authority = tuple[str, int]


def address_text(address: str) -> str:
    """An IP address as canonical text: no zone, IPv4 for an IPv4-mapped one."""
    ip = ipaddress.ip_address(address.partition("%")[0])
    if isinstance(ip, ipaddress.IPv6Address) and ip.ipv4_mapped:
        ip = ip.ipv4_mapped
    return str(ip)


def parse_host(text: str) -> str | None:
    """A host as in a URL ('camera.local', '192.168.1.5', '[::1]') in its
    canonical form, or None when it is none of these."""
    if text.startswith("[") and text.endswith("]"):
        try:
            return str(ipaddress.IPv6Address(text[1:-1]))
        except ValueError:
            return None
    try:
        return str(ipaddress.IPv4Address(text))
    except ValueError:
        pass
    name = text.lower()
    return name if len(name) <= 253 and HOST_NAME.fullmatch(name) else None


def parse_authority(text: str) -> Authority | None:
    """'host[:port]' as a Host header or an origin carries it; without a
    port, HTTP's own. None when malformed."""
    host, port = text, HTTP_DEFAULT_PORT
    if ":" in text.rpartition("]")[2]:
        host, _, port_text = text.rpartition(":")
        if not PORT.fullmatch(port_text) or not 0 < int(port_text) < 65536:
            return None
        port = int(port_text)
    name = parse_host(host)
    return None if name is None else (name, port)


def allowed_host_name(text: str) -> str:
    """A name the user allows in the Host header (--allow-host): a host name
    or an IP address, without a port. Raises ValueError otherwise."""
    name = parse_host(text)
    if name is None and ":" in text:
        try:
            name = str(ipaddress.IPv6Address(text))
        except ValueError:
            pass
    if name is None:
        raise ValueError(f"{text!r} is not a host name or address (give it without a port)")
    return name


class OwnNames:
    """The names of one server: the address it is bound to, the address a
    request came to (with 'localhost', 127.0.0.1 and [::1] when that is a
    loopback address), and the names the user allows; all with its port."""

    def __init__(self, bound_address: str, port: int, allowed: Iterable[str] = ()) -> None:
        self.port = port
        self.names = {address_text(bound_address)} | {allowed_host_name(n) for n in allowed}

    def match(self, host_header: str | None, local_address: str) -> Authority | None:
        """The request's authority when its Host names this server, else None."""
        authority = parse_authority(host_header) if host_header is not None else None
        if authority is None or authority[1] != self.port:
            return None
        local = address_text(local_address)
        names = self.names | {local}
        if ipaddress.ip_address(local).is_loopback:
            names |= LOOPBACK_NAMES
        return authority if authority[0] in names else None


def is_own_origin(origin: str, own: Authority) -> bool:
    """Whether an Origin header names the page served at own over HTTP."""
    scheme, separator, authority = origin.partition("://")
    return bool(separator) and scheme.lower() == "http" and parse_authority(authority) == own
