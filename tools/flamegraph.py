#!/usr/bin/env python3
"""Draws a flame graph, as an SVG picture, from folded stacks: the profile
that `qd --profile=FILE --profile-format=folded` writes, one line per stack
of active calls, "outer;inner;leaf NUMBER".

Each call is a box as wide as the time of the stacks it is on (its
inclusive time there), standing on the box of the call it was active in;
the time a box is wider than the boxes on it is the call's self time.
Boxes of the same name side by side are one box, so that the picture is
read from the bottom up: what the run spent its time in, then what that
spent its time in. The name and the time of each box show in its tooltip.

usage: flamegraph.py [--title TEXT] [--width PIXELS] [--unit ns|us|ms|s]
                     [--inverted] [FOLDED] > picture.svg

Python 3 standard library only.
"""

import argparse
import hashlib
import html
import sys

FRAME_HEIGHT = 16
FONT_SIZE = 11
CHAR_WIDTH = FONT_SIZE * 0.6  # of the font used, near enough for cutting names
MARGIN = 10
TITLE_HEIGHT = 28
FOOT_HEIGHT = 18
MIN_WIDTH = 0.25  # boxes narrower than this many pixels are left out
UNITS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


class Frame:
    """One box: a name on a path of names, with the total of the stacks
    that go through it."""

    def __init__(self, name):
        self.name = name
        self.total = 0
        self.children = {}

    def child(self, name):
        if name not in self.children:
            self.children[name] = Frame(name)
        return self.children[name]


def read_folded(lines):
    """The tree of frames of folded lines; a line that is not "STACK
    NUMBER" is an error, reported with its number."""
    root = Frame("all")
    for number, line in enumerate(lines, 1):
        line = line.rstrip("\n")
        if not line.strip():
            continue
        stack, _, count = line.rpartition(" ")
        try:
            value = float(count)
        except ValueError:
            value = -1
        if not stack or value < 0:
            raise ValueError(f"line {number}: not a stack and a number: {line!r}")
        root.total += value
        frame = root
        for name in stack.split(";"):
            frame = frame.child(name)
            frame.total += value
    return root


def color(name):
    """A warm color that depends only on the name, so that a macro has the
    same color in every picture."""
    h = hashlib.md5(name.encode("utf-8", "replace")).digest()
    red = 205 + h[0] % 50
    green = 80 + h[1] % 130
    blue = 40 + h[2] % 50
    return f"rgb({red},{green},{blue})"


def time_text(value, unit):
    ns = value * UNITS[unit]
    for name, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3f} {name}"
    return f"{ns:.0f} ns"


def depth_of(frame):
    return 1 + max((depth_of(c) for c in frame.children.values()), default=0)


def render(root, title, width, unit, inverted):
    levels = depth_of(root)
    height = TITLE_HEIGHT + levels * FRAME_HEIGHT + FOOT_HEIGHT
    usable = width - 2 * MARGIN
    scale = usable / root.total if root.total > 0 else 0
    out = []
    out.append(
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="Verdana, sans-serif" '
        f'font-size="{FONT_SIZE}">'
    )
    out.append(f'<rect x="0" y="0" width="{width}" height="{height}" fill="#f8f8f2"/>')
    out.append(
        f'<text x="{width / 2:.1f}" y="{TITLE_HEIGHT - 10}" text-anchor="middle" '
        f'font-size="{FONT_SIZE + 4}">{html.escape(title)}</text>'
    )
    out.append(
        f'<text x="{MARGIN}" y="{height - 5}" fill="#555">total {time_text(root.total, unit)};'
        f" width is time, a box stands on the call it was active in</text>"
    )

    def y_of(level):
        if inverted:
            return TITLE_HEIGHT + level * FRAME_HEIGHT
        return TITLE_HEIGHT + (levels - 1 - level) * FRAME_HEIGHT

    def draw(frame, x, level, path):
        w = frame.total * scale
        if w < MIN_WIDTH:
            return
        y = y_of(level)
        share = 100 * frame.total / root.total if root.total else 0
        label = f"{path} ({time_text(frame.total, unit)}, {share:.2f}%)"
        fill = "rgb(200,200,200)" if level == 0 else color(frame.name)
        out.append("<g>")
        out.append(f"<title>{html.escape(label)}</title>")
        out.append(
            f'<rect x="{x:.2f}" y="{y}" width="{w:.2f}" height="{FRAME_HEIGHT - 1}" '
            f'fill="{fill}" rx="2"/>'
        )
        chars = int((w - 6) / CHAR_WIDTH)
        if chars >= 3:
            text = frame.name if len(frame.name) <= chars else frame.name[: chars - 2] + ".."
            out.append(
                f'<text x="{x + 3:.2f}" y="{y + FRAME_HEIGHT - 4}">{html.escape(text)}</text>'
            )
        out.append("</g>")
        for name in sorted(frame.children):
            child = frame.children[name]
            draw(child, x, level + 1, name if level == 0 else path + ";" + name)
            x += child.total * scale

    draw(root, MARGIN, 0, "all")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folded", nargs="?", help="folded stacks (default: standard input)")
    parser.add_argument("--title", default="qd macro profile")
    parser.add_argument("--width", type=int, default=1200, help="picture width in pixels")
    parser.add_argument(
        "--unit", choices=sorted(UNITS), default="ns", help="unit of the numbers (default ns)"
    )
    parser.add_argument(
        "--inverted", action="store_true", help="outermost calls at the top (an icicle graph)"
    )
    args = parser.parse_args()
    if args.width < 2 * MARGIN + 10:
        parser.error("the width is too small")
    try:
        if args.folded:
            with open(args.folded, encoding="utf-8", errors="replace") as f:
                root = read_folded(f)
        else:
            root = read_folded(sys.stdin)
    except (OSError, ValueError) as e:
        print(f"flamegraph.py: {e}", file=sys.stderr)
        return 1
    sys.stdout.write(render(root, args.title, args.width, args.unit, args.inverted))
    return 0


if __name__ == "__main__":
    sys.exit(main())
