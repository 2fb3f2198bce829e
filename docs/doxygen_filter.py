#!/usr/bin/env python3
"""Doxygen input filter for the public headers.

The headers are commented with plain // lines, as the rest of the code. This
filter hands them to Doxygen as documentation without changing the files:
  - the comment block that opens a header documents the file (@file);
  - a block of // lines documents the declaration that follows it;
  - a trailing // after a declaration documents that declaration (///<), and
    so do the // lines under it that line up with that trailing comment.
The comments are prose, not Doxygen markup: backslashes and at signs in
them (GBK escapes such as \xD5, e-mail addresses) are escaped so that they
show as written. Line numbers are kept, so Doxygen's warnings point into the
real file.
"""
import re
import sys

TRAILING = re.compile(r'^(?P<code>\s*[^\s/][^"]*?)(?P<gap>\s+)//(?!/)\s?(?P<text>.*)$')
FILE_NAME = re.compile(r'[^/]+$')
ALONE = re.compile(r'^(?P<indent>\s*)//(?!/)\s?(?P<text>.*)$')


def prose(text):
    text = text.replace("\\", "\\\\").replace("@", "\\@")
    # "::x" and "#x" would be taken as requests for links (2001:db8::1, PKCS#12).
    return text.replace("::", "\\::").replace("#", "\\#")


def main(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    opening = True  # still in the file's first comment block
    trailing_column = None  # column of the trailing comment on the line above
    for line in lines:
        alone = ALONE.match(line)
        if opening:
            if alone:
                # @file takes one word, the file's name; the text goes on after it.
                out.append(("/// @file %s " % FILE_NAME.search(path).group(0) if not out else "/// ") +
                           prose(alone.group("text")))
                continue
            opening = False
        trailing = TRAILING.match(line)
        if alone and trailing_column is not None and len(alone.group("indent")) >= trailing_column:
            out.append(alone.group("indent") + "///< " + prose(alone.group("text")))
            continue
        trailing_column = None
        if trailing:
            out.append(trailing.group("code") + trailing.group("gap") + "///< " + prose(trailing.group("text")))
            trailing_column = len(trailing.group("code")) + len(trailing.group("gap"))
        elif alone:
            out.append(alone.group("indent") + "/// " + prose(alone.group("text")))
        else:
            out.append(line)
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
