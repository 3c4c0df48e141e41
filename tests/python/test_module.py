import velmora


def test_version():
    assert velmora.__version__ == "0.1.1"


def test_package_is_typed():
    from importlib import resources

    files = resources.files("velmora")
    assert files.joinpath("py.typed").is_file()
    assert files.joinpath("_velmora.pyi").is_file()
