"""tests/data/origins.tsv, the one table of how addresses are spelled."""
import os

TABLE = os.path.join(os.path.dirname(__file__), "..", "data", "origins.tsv")
ENGINES = ("chromium", "webkit")


def rows():
    """(address, the URL Standard's origin, {engine: origin}) for every row,
    "-" for a refusal, each engine given its own origin where the table
    notes one and the standard's otherwise."""
    out = []
    with open(TABLE, encoding="utf-8") as file:
        for line in file:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) not in (2, 3) or not all(fields):
                raise ValueError(f"origins.tsv: a row of two or three fields: {line!r}")
            engines = dict.fromkeys(ENGINES, fields[1])
            for note in fields[2].split(" ") if len(fields) == 3 else []:
                engine, _, origin = note.partition("=")
                if engine not in ENGINES or not origin:
                    raise ValueError(f"origins.tsv: not ENGINE=ORIGIN: {note!r} in {line!r}")
                engines[engine] = origin
                if fields[1] != "-" and origin == "-":
                    raise ValueError(f"origins.tsv: an engine refuses what the standard opens: {line!r}")
            out.append((fields[0], fields[1], engines))
    return out


def engine_rows(engine):
    """(address, that engine's origin) for every row."""
    return [(address, engines[engine]) for address, _, engines in rows()]
