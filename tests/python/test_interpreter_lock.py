"""Other Python threads keep running while a velmora call waits for the engine."""

import threading
import time

import velmora

EDGES = 1_000_000
NODES = 1000


class Id:
    """An id that notes the moment its call has converted its arguments: from
    then on the call runs no Python code until it returns."""

    def __init__(self, value, heartbeat):
        self.value = value
        self.heartbeat = heartbeat
        self.beats_at_start = None

    def __index__(self):
        self.beats_at_start = self.heartbeat.beats
        return self.value


class Heartbeat(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self.beats = 0
        self.running = True

    def run(self):
        while self.running:
            self.beats += 1
            time.sleep(0.0005)


def test_a_point_read_behind_a_queued_writer_lets_other_threads_run():
    # An algorithm's snapshot build holds the edges' lock for a whole walk; a
    # writer queues behind it, and the lock keeps new readers out until the
    # writer is done. A get_edge arriving then must wait without the
    # interpreter lock, or every Python thread waits with it.
    db = velmora.VelmoraDB()
    for _ in range(NODES):
        db.create_node(["N"])
    for index in range(EDGES):
        db.create_edge(index % NODES, index * 7 % NODES, "E")
    heartbeat = Heartbeat()
    heartbeat.start()
    stalls = []
    for _ in range(20):
        # The writer of the previous round changed the graph: the snapshot is
        # built again.
        builder = threading.Thread(target=lambda: db.algorithms.pagerank(max_iterations=1))
        writer = threading.Thread(target=lambda: db.create_edge(0, 1, "E"))
        edge_id = Id(5, heartbeat)
        timings = {}

        def read():
            started = time.perf_counter()
            db.get_edge(edge_id)
            timings["seconds"] = time.perf_counter() - started
            timings["beats"] = heartbeat.beats - edge_id.beats_at_start

        reader = threading.Thread(target=read)
        builder.start()
        time.sleep(0.002)
        writer.start()
        time.sleep(0.002)
        reader.start()
        for thread in (builder, writer, reader):
            thread.join()
        # A read that took this long waited for the lock; a plain one takes
        # about a microsecond.
        if timings["seconds"] > 0.005:
            stalls.append(timings["beats"])
        if len(stalls) >= 3:
            break
    heartbeat.running = False
    heartbeat.join()
    assert stalls, "the read never had to wait: the stall was not reproduced"
    # A read that keeps the interpreter lock while it waits lets the heartbeat
    # in once at most, when the thread is switched out right after the call
    # and before it counts; a read that releases it lets it beat throughout.
    assert max(stalls) >= 3, stalls

