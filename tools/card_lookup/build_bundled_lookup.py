#!/usr/bin/env python3
"""Rebuilds the program's own card lookup, data/reference/arena_card_lookup.json.gz.

The lookup is built by tovrin-build-card-lookup from one bulk file made here
in a temporary folder: the public card-id table (arena-card-ids.jsonl.gz,
MIT-licensed, kept outside the project) followed by the bundled sample log's
hand-written cards (sample_cards.jsonl beside this script), whose fuller
records rank first for their ids.  Beside the lookup it writes
source_manifest.json, which the loader checks, and the table's licence
notice.  The raw table is never copied into the project.

usage: build_bundled_lookup.py [--table PATH] [--builder PATH]
"""
import argparse
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "tools", "card_lookup")
REFERENCE = os.path.join(ROOT, "data", "reference")
BULK_NAME = "arena-card-ids-with-sample-cards.jsonl"


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", default=os.path.join(ROOT, "..", "shared", "carddata", "arena-card-ids.jsonl.gz"))
    parser.add_argument("--builder", default=os.path.join(ROOT, "build", "tovrin-build-card-lookup"))
    args = parser.parse_args()
    table = os.path.abspath(args.table)
    licence = os.path.join(os.path.dirname(table), "LICENSE-MIT")
    sample = os.path.join(HERE, "sample_cards.jsonl")
    for needed in (table, licence, sample, args.builder):
        if not os.path.exists(needed):
            sys.exit(f"{needed} does not exist.")

    with tempfile.TemporaryDirectory(prefix="tovrin-card-lookup-") as work:
        bulk = os.path.join(work, BULK_NAME)
        table_rows = 0
        with open(bulk, "wb") as out:
            with gzip.open(table, "rb") as rows:
                for line in rows:
                    if line.strip():
                        table_rows += 1
                    out.write(line if line.endswith(b"\n") else line + b"\n")
            with open(sample, "rb") as rows:
                shutil.copyfileobj(rows, out)
        lookup = os.path.join(work, "arena_card_lookup.json.gz")
        built = subprocess.run([args.builder, bulk, "--output", lookup], check=True, capture_output=True, text=True)
        metadata = json.loads(built.stdout)
        with gzip.open(lookup, "rb") as handle:
            card_count = len(json.load(handle)["cards"])

        manifest = {
            "lookup_format": "mtga-card-lookup-v2",
            "lookup_file": "arena_card_lookup.json.gz",
            "lookup_sha256": sha256_of(lookup),
            "card_count": card_count,
            "source_file": metadata["source_file"],
            "source_sha256": metadata["source_sha256"],
            "sources": [
                {
                    "file": os.path.basename(table),
                    "sha256": sha256_of(table),
                    "rows": table_rows,
                    "licence": "MIT, see LICENSE-MIT beside this file",
                },
                {"file": "tools/card_lookup/sample_cards.jsonl", "sha256": sha256_of(sample)},
            ],
            "built_by": "tools/card_lookup/build_bundled_lookup.py with tovrin-build-card-lookup",
        }
        os.makedirs(REFERENCE, exist_ok=True)
        staged_manifest = os.path.join(work, "source_manifest.json")
        with open(staged_manifest, "w", encoding="utf-8") as handle:
            json.dump(manifest, handle, indent=2)
            handle.write("\n")
        shutil.copyfile(licence, os.path.join(REFERENCE, "LICENSE-MIT"))
        shutil.move(lookup, os.path.join(REFERENCE, "arena_card_lookup.json.gz"))
        shutil.move(staged_manifest, os.path.join(REFERENCE, "source_manifest.json"))
    print(json.dumps(metadata, indent=2))
    print(f"{card_count} cards in {os.path.join(REFERENCE, 'arena_card_lookup.json.gz')}")


if __name__ == "__main__":
    main()
