"""Writes the accessibility events an assistive technology announces from, one JSON line each, to the
file named by its argument; prints READY once it listens. Runs as a process of its own: pyatspi delivers
events only from its main loop, which the suite's own calls into the tree must not wait behind.
"""
import json
import sys

import pyatspi


def attributes(node):
    try:
        return dict(pair.split(":", 1) for pair in node.getAttributes())
    except Exception:
        return {}


def text(node):
    try:
        return node.queryText().getText(0, -1)
    except Exception:
        return ""


def described(node):
    try:
        return {"role": node.getRoleName(), "name": node.name or "", "text": text(node),
                "live": attributes(node).get("container-live", "")}
    except Exception:
        return None


def main():
    # A busy machine's web process can answer late: late, not gone.
    pyatspi.setTimeout(10000, 60000)
    out = open(sys.argv[1], "w", encoding="utf-8", buffering=1)

    def heard(event):
        child = event.any_data if hasattr(event.any_data, "getRoleName") else None
        record = {"type": event.type, "source": described(event.source),
                  "child": described(child) if child is not None else None,
                  "data": None if child is not None or event.any_data is None else str(event.any_data)}
        out.write(json.dumps(record, ensure_ascii=False) + "\n")

    pyatspi.Registry.registerEventListener(heard, "object:children-changed:add", "object:text-changed:insert",
                                           "object:announcement")
    print("READY", flush=True)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
