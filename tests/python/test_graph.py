import pytest

import velmora


@pytest.fixture
def db():
    return velmora.VelmoraDB()


def test_node_members(db):
    node = db.create_node(["Person"], {"name": "Ann", "tags": ["a"], "none": None})
    assert isinstance(node.id, int)
    assert node.labels == ["Person"]
    node.labels.append("changed")
    assert node.labels == ["Person"]
    assert node.has_label("Person") and not node.has_label("Robot")
    assert node.get("name") == "Ann"
    assert node.get("missing") is None
    assert node["tags"] == ["a"]
    assert node["none"] is None
    assert ("none" in node, "missing" in node) == (True, False)
    properties = node.properties()
    properties["name"] = "changed"
    assert node.properties() == {"name": "Ann", "tags": ["a"], "none": None}


def test_edge_members(db):
    for _ in range(5):
        db.create_node([])
    edge = db.create_edge(3, 4, "KNOWS", {"since": 2020})
    assert (edge.id, edge.source_id, edge.target_id, edge.edge_type) == (0, 3, 4, "KNOWS")
    assert edge.get("since") == 2020 and edge.get("until") is None
    assert edge["since"] == 2020
    assert ("since" in edge, "until" in edge) == (True, False)
    assert edge.properties() == {"since": 2020}


def test_many_labels_and_properties_survive_reads_and_outlive_the_database():
    db = velmora.VelmoraDB()
    labels = [f"L{index}" for index in range(6)]
    properties = {f"k{index}": index for index in range(9)} | {"text": "t" * 100, "items": [1, "two"]}
    node = db.create_node(labels, properties)
    edge = db.create_edge(node.id, node.id, "SELF", properties)
    read_node, read_edge = db.get_node(node.id), db.get_edge(edge.id)
    db.close()
    del db
    for entity in (node, read_node):
        assert sorted(entity.labels) == labels
        assert entity.properties() == properties
        assert entity["k8"] == 8 and entity["text"] == "t" * 100
    for entity in (edge, read_edge):
        assert entity.properties() == properties
        assert (entity.source_id, entity.target_id, entity.edge_type) == (node.id, node.id, "SELF")


@pytest.mark.parametrize(
    "make", [lambda db: db.create_node([]), lambda db: db.create_edge(db.create_node([]).id, 0, "T")]
)
def test_missing_property_raises_key_error(db, make):
    entity = make(db)
    with pytest.raises(KeyError) as raised:
        entity["age"]
    assert raised.value.args == ("Property 'age' not found",)
    with pytest.raises(TypeError, match="argument 'key'"):
        entity[0]
    with pytest.raises(TypeError, match="argument 'key'"):
        0 in entity


def test_node_texts(db):
    node = db.create_node(["Person"], {"name": "Ann"})
    assert repr(node) == f'Node(id={node.id}, labels=["Person"], properties={{...}})'
    assert str(node) == f"(:Person {{id: {node.id}}})"
    bare = db.create_node([])
    assert repr(bare) == f"Node(id={bare.id}, labels=[], properties={{...}})"
    assert str(bare) == f"(: {{id: {bare.id}}})"
    two = db.create_node(["A", "B"])
    assert str(two) in (f"(:A:B {{id: {two.id}}})", f"(:B:A {{id: {two.id}}})")
    quoted = db.create_node(['say "hi"'])
    assert repr(quoted) == f'Node(id={quoted.id}, labels=["say \\"hi\\""], properties={{...}})'


def test_edge_texts(db):
    for _ in range(3):
        db.create_node([])
    edge = db.create_edge(1, 2, "KNOWS")
    assert repr(edge) == "Edge(id=0, type='KNOWS', source=1, target=2)"
    assert str(edge) == "()-[:KNOWS]->() (id=0)"


def test_snapshots_cannot_be_constructed():
    with pytest.raises(TypeError):
        velmora.Node()
    with pytest.raises(TypeError):
        velmora.Edge()
