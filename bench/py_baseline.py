#!/usr/bin/env python3
"""Python baselines on the same chat file; prints the median in milliseconds.

  load FILE RUNS        json.load(open(FILE))
  save FILE OUT RUNS    json.dump to OUT, flush and fsync (the object is loaded untimed)
  dumps FILE OUT RUNS   json.dumps, then one write, flush and fsync (the faster C encoder)
"""
import json
import os
import statistics
import sys
import time


def timed(fn, runs):
    out = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        out.append((time.perf_counter() - t0) * 1000)
    return statistics.median(out)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "load":
        runs = int(sys.argv[3])
        print(f"{timed(lambda: json.load(open(path, encoding='utf-8')), runs):.3f}")
        return
    out_path, runs = sys.argv[3], int(sys.argv[4])
    obj = json.load(open(path, encoding="utf-8"))

    def save():
        with open(out_path, "w", encoding="utf-8") as f:
            json.dump(obj, f, ensure_ascii=False, separators=(",", ":"))
            f.flush()
            os.fsync(f.fileno())

    def dumps():
        with open(out_path, "w", encoding="utf-8") as f:
            f.write(json.dumps(obj, ensure_ascii=False, separators=(",", ":")))
            f.flush()
            os.fsync(f.fileno())

    print(f"{timed(save if mode == 'save' else dumps, runs):.3f}")


if __name__ == "__main__":
    main()
