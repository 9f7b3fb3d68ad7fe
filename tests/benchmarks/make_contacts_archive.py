#!/usr/bin/python3
"""Writes a contacts archive of COUNT contacts for the contacts page benchmark, from the schema
resource: each contact a name, a mobile phone, an e-mail address, a postal address and a note (five
entities), and one in ten a photo (a small PNG).

usage: make_contacts_archive.py SCHEMA.sql OUT.db COUNT
"""
import sqlite3
import struct
import sys
import zlib


def png(seed, size=96):
    raw = b''.join(b'\x00' + b''.join(bytes(((x + seed) % 256, (y * 2) % 256, (x ^ y) % 256))
                                      for x in range(size)) for y in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)
    header = struct.pack('>IIBBBBB', size, size, 8, 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw))
            + chunk(b'IEND', b''))


def main():
    schema, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    db = sqlite3.connect(out)
    with open(schema, encoding='utf-8') as f:
        db.executescript(f.read())
    data = []
    for i in range(count):
        first, last = 'Given%d' % i, 'Family%d' % (i % 997)
        cur = db.execute('insert into contact (src_id, full_name) values (?, ?)', ('', first + ' ' + last))
        cid = cur.lastrowid
        data.append((1, cid, first + ' ' + last, first, last, '', '', '', '', None))
        data.append((3, cid, '+1 555 %06d' % i, '2', '', '', '', '', '', None))
        data.append((4, cid, first + '@example.org', '1', '', '', '', '', '', None))
        data.append((12, cid, '%d Main Street\nSpringfield, %d' % (i, 10000 + i), '1', '', '%d Main Street' % i,
                     '', '', 'Springfield', None))
        data.append((9, cid, 'Met at the conference in %d.' % (2000 + i % 20), '', '', '', '', '', '', None))
        if i % 10 == 0:
            data.append((2, cid, '', '', '', '', '', '', '', png(i)))
    db.executemany('insert into data (type, contact_id, data1, data2, data3, data4, data5, data6, data7,'
                   ' data15) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
                   [(t, c, d1, d2, d3, d4, d5, d6, d7, b) for (t, c, d1, d2, d3, d4, d5, d6, d7, b) in data])
    db.commit()
    db.close()


if __name__ == '__main__':
    main()
