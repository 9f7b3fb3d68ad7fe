"""vCard peer for the contact-file tests, built on Debian's python3-vobject.

read FILE      prints the cards as vobject reads them, as JSON: a list of cards, each a list of
               [name, {param: [values]}, value] in file order; structured values as lists
               (N: family, given, additional, prefix, suffix; ADR: box, extended, street, city,
               region, code, country), photos as Base64 of their bytes.
write30 FILE [ENCODING]
               writes three cards as vobject writes vCard 3.0.
write21 FILE [ENCODING]
               writes two cards in the vCard 2.1 form with quoted-printable values.
phone FILE [ENCODING]
               writes a card in the shape phones give them: item groups with X-ABLabel,
               type=pref, an embedded photo.
               ENCODING is a Python codec name, UTF-8 by default; utf-8-sig and the UTF-16
               and UTF-32 forms of one byte order (utf-16-le, utf-16-be, ...) open the file
               with a byte-order mark.
large N FILE   writes N generated cards (one in ten with a 20 kB photo), for benchmarks.
parse FILE     parses every card with vobject and prints the seconds it took.
"""
import base64
import binascii
import json
import sys
import time

import vobject
from vobject.base import Component

PHOTO = bytes(range(256)) * 3


def as_json(value):
    if isinstance(value, vobject.vcard.Name):
        return [value.family, value.given, value.additional, value.prefix, value.suffix]
    if isinstance(value, vobject.vcard.Address):
        return [value.box, value.extended, value.street, value.city, value.region, value.code, value.country]
    if isinstance(value, bytes):
        return base64.b64encode(value).decode("ascii")
    if isinstance(value, list):
        return [as_json(v) for v in value]
    return value


def read(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    cards = []
    for card in vobject.readComponents(text):
        props = []
        for line in card.lines():
            props.append([line.name, {k: v for k, v in line.params.items()}, as_json(line.value)])
        cards.append(props)
    print(json.dumps(cards, ensure_ascii=False))


def save(path, text, encoding):
    # Python's codecs of one byte order write no mark; the programs that save vCards in UTF-16
    # put one first.
    if encoding.startswith(("utf-16-", "utf-32-")):
        text = "\ufeff" + text
    with open(path, "w", encoding=encoding, newline="") as f:
        f.write(text)


def write30(path, encoding="utf-8"):
    out = []
    for i, (family, given) in enumerate([("Doe", "John"), ("M\u00fcller", "J\u00fcrgen"), ("O'Brien; Jr", "Ann, Marie")]):
        c = vobject.vCard()
        c.add("n").value = vobject.vcard.Name(family=family, given=given, prefix="Dr." if i == 0 else "")
        c.add("fn").value = f"{given} {family}"
        tel = c.add("tel")
        tel.value = f"+1 555 000{i}"
        tel.type_param = ["CELL"] if i != 1 else ["HOME", "VOICE"]
        mail = c.add("email")
        mail.value = f"user{i}@example.org"
        mail.type_param = ["INTERNET", "WORK"]
        adr = c.add("adr")
        adr.value = vobject.vcard.Address(street=f"{i} Main St\nFlat 2", city="Springfield", region="IL",
                                          code="62701", country="USA")
        adr.type_param = ["HOME"]
        c.add("note").value = f"Line one, with comma; and semicolon\nLine two \u00e9 {i} " + "long " * 30
        org = c.add("org")
        org.value = ["Acme, Inc.", "Sales"]
        c.add("title").value = "Engineer"
        c.add("bday").value = "1980-01-31"
        url = c.add("url")
        url.value = "https://example.org/a,b"
        if i == 0:
            photo = c.add("photo")
            photo.value = PHOTO
            photo.encoding_param = "b"
            photo.type_param = "JPEG"
        out.append(c.serialize())
    save(path, "".join(out), encoding)


def qp(text):
    return binascii.b2a_qp(text.encode("utf-8"), istext=False).decode("ascii").replace("=\n", "")


def write21(path, encoding="utf-8"):
    out = []
    for family, given, note in [("M\u00fcller", "J\u00fcrgen", "caf\u00e9 line1\nline2 = x"),
                                ("Smith", "Ann", "plain")]:
        c = Component("VCARD")
        c.add("version").value = "2.1"
        n = c.add("n")
        n.value = qp(f"{family};{given};;;")
        n.params["ENCODING"] = ["QUOTED-PRINTABLE"]
        n.params["CHARSET"] = ["UTF-8"]
        note_line = c.add("note")
        note_line.value = qp(note)
        note_line.params["ENCODING"] = ["QUOTED-PRINTABLE"]
        note_line.params["CHARSET"] = ["UTF-8"]
        tel = c.add("tel")
        tel.value = "555-1234"
        tel.params["TYPE"] = ["HOME"]
        out.append(c.serialize())
    save(path, "".join(out), encoding)


def phone(path, encoding="utf-8"):
    c = vobject.vCard()
    c.add("n").value = vobject.vcard.Name(family="Appleseed", given="Jane")
    c.add("fn").value = "Jane Appleseed"
    tel = c.add("tel")
    tel.value = "+1 555 123"
    tel.type_param = ["CELL", "VOICE", "pref"]
    tel2 = c.add("item1.tel")
    tel2.value = "+1 555 999"
    c.add("item1.x-ablabel").value = "_$!<Main>!$_"
    tel3 = c.add("item2.tel")
    tel3.value = "+1 555 777"
    c.add("item2.x-ablabel").value = "Cottage"
    mail = c.add("email")
    mail.value = "jane@example.org"
    mail.type_param = ["INTERNET", "HOME", "pref"]
    url = c.add("item3.url")
    url.value = "https://jane.example.org"
    c.add("item3.x-ablabel").value = "_$!<HomePage>!$_"
    photo = c.add("photo")
    photo.value = PHOTO
    photo.encoding_param = "b"
    photo.type_param = "JPEG"
    save(path, c.serialize(), encoding)


def large(count, path):
    photo = bytes(range(256)) * 80
    with open(path, "w", encoding="utf-8", newline="") as f:
        for i in range(int(count)):
            c = vobject.vCard()
            c.add("n").value = vobject.vcard.Name(family=f"Family{i % 997}", given=f"Given{i}")
            c.add("fn").value = f"Given{i} Family{i % 997}"
            for kind in (["CELL"], ["HOME", "VOICE"]):
                tel = c.add("tel")
                tel.value = f"+1 555 {i:06d}"
                tel.type_param = kind
            mail = c.add("email")
            mail.value = f"given{i}@example.org"
            mail.type_param = ["INTERNET", "HOME"]
            adr = c.add("adr")
            adr.value = vobject.vcard.Address(street=f"{i} Main Street", city="Springfield", code=str(10000 + i))
            adr.type_param = ["HOME"]
            c.add("note").value = f"Met at the conference in {2000 + i % 20}."
            c.add("org").value = [f"Company {i % 50}"]
            c.add("title").value = "Engineer"
            if i % 10 == 0:
                p = c.add("photo")
                p.value = photo
                p.encoding_param = "b"
                p.type_param = "JPEG"
            f.write(c.serialize())


def parse(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = time.perf_counter()
    cards = list(vobject.readComponents(text))
    elapsed = time.perf_counter() - start
    print(f"{elapsed:.3f} {len(cards)}")


if __name__ == "__main__":
    if sys.argv[1] == "large":
        large(sys.argv[2], sys.argv[3])
    else:
        {"read": read, "write30": write30, "write21": write21, "phone": phone, "parse": parse}[sys.argv[1]](*sys.argv[2:])
