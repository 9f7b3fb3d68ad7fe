"""HTML peer for the contact export tests, built on Debian's python3-html5lib.

read FILE   parses the page as a browser would and prints, as JSON, its title and one object per
            contact block: "picture" (the img src), "name" (the name block's text lines, split at
            its line breaks) and "sections" (a list of [title, [item texts]]).
"""
import json
import sys

import html5lib


def text_lines(element):
    """The element's text, one entry per <br/>-separated line, whitespace kept inside lines."""
    lines = [""]
    def walk(node):
        if node.text:
            lines[-1] += node.text
        for child in node:
            if child.tag == "br":
                lines.append("")
            else:
                walk(child)
            if child.tail:
                lines[-1] += child.tail
    walk(element)
    return [line.strip("\r\n") for line in lines]


def read(path):
    with open(path, "rb") as f:
        document = html5lib.parse(f.read(), namespaceHTMLElements=False, transport_encoding="utf-8")
    body = document.find("body")
    blocks = []
    for div in body.findall("div"):
        img = div.find("img")
        name = next(d for d in div.findall("div") if d.get("class") == "ct_name")
        sections = []
        for section in div.findall("div"):
            h2 = section.find("h2")
            if h2 is None:
                continue
            items = ["\n".join(text_lines(li)) for li in section.find("ul").findall("li")]
            sections.append([h2.text, items])
        blocks.append({"picture": img.get("src"), "name": text_lines(name), "sections": sections})
    print(json.dumps({"title": document.find("head").find("title").text, "blocks": blocks}))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        sys.exit(__doc__)
