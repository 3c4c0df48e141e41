"""How long other Python threads stall behind a point read that must wait.

An algorithm's snapshot build holds the edges' lock for a whole walk over the
graph; a writer queues behind it, and new readers wait until the writer is
done. A get_edge that arrives then waits too. The benchmark runs that scene a
few times on a graph of --edges edges while a heartbeat thread ticks every
0.5 ms, and prints the longest wait of the read and the longest pause of the
heartbeat during it: a read that waits with the interpreter lock held pauses
the heartbeat for as long as it waits.

Run with the project's .venv:
    .venv/bin/python bench/point_read_stall.py [--edges N] [--rounds N]
"""

import argparse
import threading
import time

import velmora


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--edges", type=int, default=2_000_000)
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=10)
    options = parser.parse_args()

    db = velmora.VelmoraDB()
    for _ in range(options.nodes):
        db.create_node(["N"])
    for index in range(options.edges):
        db.create_edge(index % options.nodes, index * 7919 % options.nodes, "E")

    ticks = []
    running = True

    def heartbeat():
        while running:
            ticks.append(time.perf_counter())
            time.sleep(0.0005)

    ticker = threading.Thread(target=heartbeat)
    ticker.start()
    longest_read = longest_pause = 0.0
    for _ in range(options.rounds):
        builder = threading.Thread(target=lambda: db.algorithms.pagerank(max_iterations=1))
        writer = threading.Thread(target=lambda: db.create_edge(0, 1, "E"))
        window = {}

        def read():
            window["start"] = time.perf_counter()
            db.get_edge(5)
            window["end"] = time.perf_counter()

        reader = threading.Thread(target=read)
        builder.start()
        time.sleep(0.002)
        writer.start()
        time.sleep(0.002)
        reader.start()
        for thread in (builder, writer, reader):
            thread.join()
        longest_read = max(longest_read, window["end"] - window["start"])
        inside = [tick for tick in ticks if window["start"] <= tick <= window["end"]]
        edges_of_window = [window["start"], *inside, window["end"]]
        longest_pause = max(longest_pause, *(b - a for a, b in zip(edges_of_window, edges_of_window[1:])))
    running = False
    ticker.join()
    print(f"velmora {velmora.__version__}, {options.edges:,} edges, {options.rounds} rounds")
    print(f"longest wait of the point read:      {longest_read * 1000:8.1f} ms")
    print(f"longest pause of the other thread:   {longest_pause * 1000:8.1f} ms")


if __name__ == "__main__":
    main()
