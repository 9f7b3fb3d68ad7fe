"""Reads export files with outside parsers and prints what they hold as JSON, for the Qt tests.

    export_judge.py ical FILE       events by icalendar: summary, location, description, start, end, rrule
    export_judge.py csv FILE        rows by Python's csv module
    export_judge.py note FILE       a notes document by html5lib: title, body text, links, and what must not be there
    export_judge.py bookmarks FILE  the bookmark tree by html5lib: nested folders and links
"""
import csv
import json
import sys

import html5lib


def ical(path):
    import icalendar
    with open(path, 'rb') as f:
        data = f.read()
    cal = icalendar.Calendar.from_ical(data)
    events = []
    for component in cal.walk('VEVENT'):
        def text(name):
            value = component.get(name)
            return None if value is None else str(value)

        def when(name):
            value = component.get(name)
            return None if value is None else value.dt.strftime('%Y-%m-%dT%H:%M:%S')

        rrule = component.get('RRULE')
        events.append({
            'summary': text('SUMMARY'),
            'location': text('LOCATION'),
            'description': text('DESCRIPTION'),
            'start': when('DTSTART'),
            'end': when('DTEND'),
            'rrule': None if rrule is None else rrule.to_ical().decode(),
            'uid': text('UID'),
            'stamp': component.get('DTSTAMP').dt.isoformat() if component.get('DTSTAMP') else None,
        })
    lines = data.split(b'\r\n')
    return {
        'prodid': str(cal.get('PRODID')),
        'events': events,
        'longest': max(len(line) for line in lines),
        'bare_lf': b'\n' in data.replace(b'\r\n', b''),
        'controls': sum(1 for b in data.replace(b'\r\n', b'') if (b < 0x20 and b != 0x09) or b == 0x7f),
    }


def read_csv(path):
    with open(path, newline='', encoding='utf-8') as f:
        return list(csv.reader(f))


def parse(path):
    with open(path, 'rb') as f:
        return html5lib.parse(f, treebuilder='etree', namespaceHTMLElements=False)


def note(path):
    doc = parse(path)
    body = doc.find('body')
    found = {'scripts': 0, 'event_attributes': [], 'images': 0, 'frames': 0, 'objects': 0,
             'unsafe_links': [], 'remote_styles': []}
    links = []
    for element in doc.iter():
        tag = element.tag if isinstance(element.tag, str) else ''
        if tag == 'script':
            found['scripts'] += 1
        if tag in ('img', 'image'):
            found['images'] += 1
        if tag in ('iframe', 'frame', 'frameset'):
            found['frames'] += 1
        if tag in ('object', 'embed', 'applet'):
            found['objects'] += 1
        for name, value in element.attrib.items():
            if name.lower().startswith('on'):
                found['event_attributes'].append(name)
            if name == 'href':
                if not value.lower().startswith(('http:', 'https:', 'mailto:')):
                    found['unsafe_links'].append(value)
                links.append(value)
            if name == 'style' and 'url' in value.lower():
                found['remote_styles'].append(value)
    title = doc.find('head/title')
    policy = [m.get('content') for m in doc.iter('meta') if m.get('http-equiv') == 'Content-Security-Policy']
    return {
        'title': title.text if title is not None and title.text else '',
        'text': ''.join(body.itertext()) if body is not None else '',
        'links': links,
        'found': found,
        'policy': policy,
        'head_children': [child.tag for child in doc.find('head')],
    }


def bookmarks(path):
    doc = parse(path)

    def walk(dl):
        items = []
        for dt in dl.findall('dt'):
            h3 = dt.find('h3')
            if h3 is not None:
                inner = dt.find('dl')
                items.append({'folder': h3.text or '', 'children': walk(inner) if inner is not None else []})
            else:
                a = dt.find('a')
                items.append({'title': ''.join(a.itertext()), 'url': a.get('href')})
        return items

    body = doc.find('body')
    top = body.find('dl') if body is not None else None
    return {'title': doc.find('head/title').text, 'tree': walk(top) if top is not None else None}


if __name__ == '__main__':
    kind, path = sys.argv[1], sys.argv[2]
    result = {'ical': ical, 'csv': read_csv, 'note': note, 'bookmarks': bookmarks}[kind](path)
    json.dump(result, sys.stdout, ensure_ascii=True)
