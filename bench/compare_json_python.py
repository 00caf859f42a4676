#!/usr/bin/env python3
"""Python's json.loads and json.dumps on the filed-state documents of bench_storage_runtime.

    build/bench/bench_storage_runtime --write-documents /tmp/zorva-bench
    python3 bench/compare_json_python.py /tmp/zorva-bench/filed_state_*.json

Prints the median time of each in milliseconds, and whether Python's text form of the
document is byte-identical to the file (which the C++ serializer wrote).
"""
import json
import statistics
import sys
import time


def median_ms(action, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def main(paths):
    for path in paths:
        with open(path, "rb") as handle:
            raw = handle.read()
        data = json.loads(raw.decode("utf-8"))
        runs = 5 if len(raw) > 10_000_000 else 20
        loads = median_ms(lambda: json.loads(raw.decode("utf-8")), runs)
        dumps = median_ms(lambda: (json.dumps(data, indent=2, ensure_ascii=False) + "\n").encode("utf-8"), runs)
        identical = (json.dumps(data, indent=2, ensure_ascii=False) + "\n").encode("utf-8") == raw
        print(f"{path}: {len(raw) / 1e6:.1f} MB  json.loads {loads:.1f} ms  json.dumps {dumps:.1f} ms  "
              f"identical text form: {identical}")


if __name__ == "__main__":
    main(sys.argv[1:])
