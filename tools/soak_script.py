#!/usr/bin/env python3
"""Writes the stand-in engine's script for a soak run of tillvo.exe.

Requests over the six core channels, valid, refused and malformed, in
batches that the stand-in sends without pausing; a process sample before
each batch and after the last one. Apps are created from a fixed set of
names during the warm-up (the registry keeps every app for the whole run,
so new names would grow the process by design); afterwards they are
created again, listed, changed and deleted, while refused creations and
the setters use names never seen before.

Usage: soak_script.py <script file> <requests> [batch size] [seed]
Prints "warm-up batches W" and "expected requests R values V errors E
empty M" for the driver.
"""
import argparse
import random

POOL = ["soak-%d" % i for i in range(43)] + [
    "__FIRAPP_DEFAULT", "Kassa.Filiale-2", "kassa ö€ 3", "B", "a"]


def text(value):
    return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')


def options(api_key='"AIzaSy-soak-key"', extra="null"):
    return ('@129 [%s, "1:204:windows:50a", "204", "tillvo-soak", null, %s, '
            '"tillvo-soak.appspot.com", null, "UA-204-9", null, null, null, '
            'null, null]' % (api_key, extra))


# Each kind: weight, the reply it must get, a line maker taking (rng, serial).
KINDS = [
    # Valid.
    (14, "values", lambda r, n: "send core.initializeApp [%s, %s]" % (
        text(r.choice(POOL)), options(extra=text("https://x%d.example" % n)))),
    (10, "values", lambda r, n: "send core.initializeCore null"),
    (3, "values", lambda r, n: "send core.initializeCore {\"any\": %d}" % n),
    (3, "values", lambda r, n: "raw core.initializeCore"),
    (5, "errors", lambda r, n: "send core.optionsFromResource null"),
    (8, "values", lambda r, n: "send app.setAutomaticDataCollectionEnabled "
     "[%s, %s]" % (text(r.choice(POOL + ["new-%d" % n])),
                   r.choice(["true", "false"]))),
    (8, "values", lambda r, n: "send app.setAutomaticResourceManagementEnabled"
     " [%s, %s]" % (text(r.choice(POOL + ["new-%d" % n])),
                    r.choice(["true", "false"]))),
    (8, "values", lambda r, n: "send app.delete [%s]" % text(
        r.choice(POOL + ["new-%d" % n]))),
    # Refused: the app is never created, or the arguments are wrong.
    (6, "errors", lambda r, n: "send core.initializeApp [%s, %s]" % (
        text("refused-%d" % n), options(api_key='""'))),
    (3, "errors", lambda r, n: "send core.initializeApp [null, %s]" % options()),
    (3, "errors", lambda r, n: "send core.initializeApp [%s, null]" % text(
        "refused-%d" % n)),
    (3, "errors", lambda r, n: "send core.initializeApp [%s, [1, 2]]" % text(
        "refused-%d" % n)),
    (2, "errors", lambda r, n: "send core.initializeApp %d" % n),
    (3, "errors", lambda r, n: "send app.setAutomaticDataCollectionEnabled "
     "[%s, %d]" % (text(r.choice(POOL)), n)),
    (3, "errors", lambda r, n: "send app.setAutomaticResourceManagementEnabled"
     " [null, true]"),
    (3, "errors", lambda r, n: "send app.setAutomaticDataCollectionEnabled "
     "[%s]" % text(r.choice(POOL))),
    (2, "errors", lambda r, n: "send app.delete null"),
    (2, "errors", lambda r, n: "send app.delete []"),
    (2, "errors", lambda r, n: "raw app.delete"),
    # Cut short or of an unknown type: the codec reads what it can.
    (3, "errors", lambda r, n: "raw core.initializeApp 0c 02 07"),
    (2, "values", lambda r, n: "raw app.delete 0c 01 07 05 61 62"),
    (2, "values", lambda r, n: "raw core.initializeCore ff"),
    # Options the codec refuses: a list too short, a required field null.
    (2, "empty", lambda r, n: "raw core.initializeApp 0c 02 07 01 61 81 0c 01 00"),
    (2, "empty", lambda r, n: "send core.initializeApp [%s, %s]" % (
        text("refused-%d" % n), options(api_key="null"))),
]


def count(text):
    value = int(text)
    if value < 1:
        raise ValueError(text)
    return value


def main():
    parser = argparse.ArgumentParser(
        description="Writes the stand-in engine's script for a soak run.")
    parser.add_argument("script", help="the script file to write")
    parser.add_argument("requests", type=count)
    parser.add_argument("batch_size", type=count, nargs="?", default=1000)
    parser.add_argument("seed", type=int, nargs="?", default=17)
    arguments = parser.parse_args()
    path, requests = arguments.script, arguments.requests
    batch_size = arguments.batch_size
    rng = random.Random(arguments.seed)
    weights = [kind[0] for kind in KINDS]
    expected = {"values": 0, "errors": 0, "empty": 0}
    lines = []
    # The first batch creates every app of the pool.
    for name in POOL:
        lines.append("send core.initializeApp [%s, %s]" % (text(name), options()))
        expected["values"] += 1
    serial = 0
    while len(lines) < requests:
        serial += 1
        _, reply, make = rng.choices(KINDS, weights)[0]
        lines.append(make(rng, serial))
        expected[reply] += 1
    batches = (len(lines) + batch_size - 1) // batch_size
    with open(path, "w", encoding="utf-8") as script:
        script.write("#!tillvo-standin-script\n")
        for start in range(0, len(lines), batch_size):
            chunk = lines[start:start + batch_size]
            script.write("sample\nbatch %d\n" % len(chunk))
            script.write("\n".join(chunk) + "\n")
        script.write("sample\nclose\n")
    # The warm-up: the first tenth, and at least the first 2,000 requests,
    # after which the apps exist and the stand-in's own records are full.
    warm_up = max(batches // 10, (2000 + batch_size - 1) // batch_size)
    print("warm-up batches %d" % min(warm_up, batches - 1))
    print("expected requests %d values %d errors %d empty %d" % (
        len(lines), expected["values"], expected["errors"], expected["empty"]))


if __name__ == "__main__":
    main()
