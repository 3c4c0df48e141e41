"""A tour of what velmora can do so far: the direct graph API, GQL queries and graph
algorithms."""

import datetime

import velmora


def section(title):
    print(f"\n== {title}")


print(f"velmora {velmora.__version__}")

with velmora.VelmoraDB() as db:
    print(db)

    section("Creating nodes and edges")
    ann = db.create_node(
        ["Person", "Employee"],
        {
            "name": "Ann",
            "age": 34,
            "height": 1.72,
            "skills": ["graphs", "C++", "Python"],
            "address": {"city": "Lyon", "zip": "69001"},
            "joined": datetime.datetime(2019, 3, 1, 9, 30, tzinfo=datetime.timezone.utc),
            "avatar": b"\x89PNG",
        },
    )
    bob = db.create_node(["Person"], {"name": "Bob", "age": 29})
    acme = db.create_node(["Company"], {"name": "Acme", "founded": 1987})
    knows = db.create_edge(ann.id, bob.id, "KNOWS", {"since": 2020, "weight": 0.8})
    works = db.create_edge(ann.id, acme.id, "WORKS_AT", {"role": "engineer"})
    db.create_edge(bob.id, acme.id, "WORKS_AT")
    for node in (ann, bob, acme):
        print(f"{str(node):<28} {node!r}")
    for edge in (knows, works):
        print(f"{str(edge):<28} {edge!r}")
    print(f"{db.node_count} nodes, {db.edge_count} edges")

    section("Reading")
    person = db.get_node(ann.id)
    print("labels:", sorted(person.labels), "| is an Employee:", person.has_label("Employee"))
    print("name:", person["name"], "| skills:", person["skills"])
    print("address:", person["address"])
    print("joined (naive UTC):", person["joined"])
    print("has 'email':", "email" in person, "| get('email'):", person.get("email"))
    try:
        person["email"]
    except KeyError as error:
        print("person['email'] raises KeyError:", error.args[0])
    print("edge", knows.id, "goes", db.get_edge(knows.id).source_id, "->", db.get_edge(knows.id).target_id)
    print("a node that does not exist:", db.get_node(999))

    section("Changing")
    db.set_node_property(bob.id, "age", 30)
    db.set_node_property(bob.id, "nickname", "Bobby")
    db.set_edge_property(knows.id, "weight", 0.9)
    db.remove_node_property(ann.id, "avatar")
    print("Bob now:", db.get_node(bob.id).properties())
    print("knows now:", db.get_edge(knows.id).properties())
    print("snapshot taken before the change still says:", bob.properties())
    db.set_node_property(acme.id, "revenue", 2**70)
    print("integers beyond 64 bits are kept as floats:", db.get_node(acme.id)["revenue"])

    section("Queries")
    inserted = db.execute(
        "INSERT (c:Person {name: 'Cid', age: 41})-[:KNOWS {since: 2015}]->(d:Person:Employee {name: 'Dee', age: 23}),"
        " (d)-[:WORKS_AT {role: 'intern'}]->(:Company {name: 'Initech', founded: 1999})"
    )
    print("INSERT returns the new nodes:", inserted, [str(node) for node in inserted.nodes()])
    result = db.execute(
        "MATCH (p:Person) WHERE p.age > $min RETURN p.name AS name, p.age AS age ORDER BY age DESC", {"min": 25}
    )
    print(result)
    for row in result:
        print("  ", row)
    print("a second loop over the same result yields nothing:", list(result))
    print("result[-1]:", result[-1], "| to_list():", result.to_list()[:1], "...")
    print(
        "who works where:",
        db.execute(
            "MATCH (p:Person)-[w:WORKS_AT]->(c:Company) RETURN p.name AS person, w.role AS role, c.name AS company"
            " ORDER BY person"
        ).to_list(),
    )
    print(
        "colleagues (two patterns joined on c):",
        db.execute(
            "MATCH (a:Person)-[:WORKS_AT]->(c), (b:Person)-[:WORKS_AT]->(c) WHERE a.name < b.name"
            " RETURN a.name AS a, b.name AS b, c.name AS company"
        ).to_list(),
    )
    print(
        "employers by staff:",
        db.execute(
            "MATCH (p:Person)-[:WORKS_AT]->(c:Company) WITH c, count(p) AS staff"
            " RETURN c.name AS company, staff, staff * 10 AS desks ORDER BY staff DESC, company"
        ).to_list(),
    )
    print(
        "everyone, with a company when there is one:",
        db.execute(
            "MATCH (p:Person) OPTIONAL MATCH (p)-[:WORKS_AT]->(c:Company) RETURN p.name AS person, c.name AS company"
            " ORDER BY person"
        ).to_list(),
    )
    print(
        "people who know an employee:",
        db.execute(
            "MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q:Employee) } RETURN p.name AS name ORDER BY name"
        ).to_list(),
    )
    print(
        "average age by label set:",
        db.execute("MATCH (p:Person) RETURN labels(p) AS labels, avg(p.age) AS age, collect(p.name) AS names").to_list(),
    )
    print("how many companies:", db.execute("MATCH (c:Company) RETURN count(*)").scalar())
    knowing = db.execute("MATCH (a)-[k:KNOWS]->(b) RETURN a, k, b")
    print("nodes of a result:", [str(node) for node in knowing.nodes()], "| edges:", [str(e) for e in knowing.edges()])
    builder = db.query("MATCH (n) WHERE n.age > $min RETURN n")
    builder.param("min", 30)
    print("a query builder only holds its text:", builder.query)
    print("stats:", db.stats())
    for attempt, text, params in [
        ("a syntax error", "MATCH (p:Person RETURN p", None),
        ("an undefined variable", "MATCH (p:Person) RETURN q.name", None),
        ("a negative LIMIT", "MATCH (p:Person) RETURN p LIMIT $n", {"n": -1}),
        ("a missing parameter", "MATCH (p:Person) WHERE p.age > $min RETURN p", None),
        ("an edge without a type", "INSERT (a:X)-[]->(b:X)", None),
        ("a value that cannot be computed", "INSERT (a:X {n: 1}), (b:X {n: 1 / 0})", None),
    ]:
        try:
            db.execute(text, params)
        except RuntimeError as error:
            print(f"{attempt}: RuntimeError:\n{error}")
    print("a failed statement changes nothing:", db.execute("MATCH (x:X) RETURN count(*)").scalar(), "X nodes")

    section("Values")
    for value in (velmora.Value.integer(42), velmora.Value.float(2.5), velmora.Value.string("hi"), velmora.Value.null()):
        print(f"{str(value):<16} {value!r}")
    try:
        velmora.Value.integer(3).as_float()
    except ValueError as error:
        print("Value.integer(3).as_float() raises ValueError:", error)

    section("Errors")
    for attempt, call in [
        ("labels given as a single str", lambda: db.create_node("Person")),
        ("a set as a property value", lambda: db.create_node(["Tag"], {"members": {1, 2}})),
        ("a nested dict with an int key", lambda: db.create_node(["Tag"], {"map": {1: "one"}})),
        ("a negative id", lambda: db.get_node(-1)),
        ("a database on a directory", lambda: velmora.VelmoraDB("/tmp/velmora-demo")),
    ]:
        try:
            call()
        except (TypeError, ValueError, OverflowError, RuntimeError) as error:
            print(f"{attempt}: {type(error).__name__}: {error}")

    section("Deleting")
    print("delete Bob:", db.delete_node(bob.id), "| again:", db.delete_node(bob.id))
    print("his edges stay:", db.get_edge(knows.id) is not None, f"({db.node_count} nodes, {db.edge_count} edges)")
    print("delete the KNOWS edge:", db.delete_edge(knows.id))
    print(f"{db.node_count} nodes, {db.edge_count} edges")

with velmora.VelmoraDB() as db:
    section("Graph algorithms")
    # A small road map: towns joined by one-way roads with a length in km.
    towns = {name: db.create_node(["Town"], {"name": name}).id for name in ["Arles", "Nimes", "Uzes", "Alès", "Sète"]}
    name_of = {node_id: name for name, node_id in towns.items()}
    roads = [("Arles", "Nimes", 31), ("Nimes", "Uzes", 25), ("Uzes", "Alès", 34), ("Nimes", "Alès", 46),
             ("Alès", "Arles", 75), ("Nimes", "Sète", 72)]
    for source, target, km in roads:
        db.create_edge(towns[source], towns[target], "ROAD", {"km": km})
    algorithms = db.algorithms

    def names(ids):
        return [name_of[node_id] for node_id in ids]

    print("reachable from Arles, breadth first:", names(algorithms.bfs(towns["Arles"])))
    distance, path = algorithms.dijkstra(towns["Arles"], towns["Alès"], weight="km")
    print(f"shortest road from Arles to Alès: {' -> '.join(names(path))} ({distance:g} km)")
    print("hops from Arles:", [names(layer) for layer in algorithms.bfs_layers(towns["Arles"])])
    ranks = algorithms.pagerank()
    print("PageRank:", ", ".join(f"{name_of[node]} {score:.3f}" for node, score in sorted(ranks.items(), key=lambda item: -item[1])))
    print("strongly connected:", [sorted(names(group)) for group in algorithms.strongly_connected_components()])
    print("is a DAG:", algorithms.is_dag(), "| articulation points:", names(algorithms.articulation_points()))
    tree = algorithms.kruskal(weight="km")
    print(f"shortest road network joining every town: {tree['total_weight']:g} km over",
          [f"{name_of[source]}-{name_of[target]}" for source, target, _ in tree["edges"]])
    flow = algorithms.max_flow(towns["Nimes"], towns["Alès"])
    print("routes from Nimes to Alès that share no road:", flow["max_flow"])
    print("core numbers:", {name_of.get(node, node): core for node, core in algorithms.kcore().items()})
    try:
        algorithms.max_flow(towns["Arles"], 999)
    except ValueError as error:
        print("max_flow to a node that does not exist raises ValueError:", error)

print("\nThe databases were closed when their with blocks ended.")
