import importlib

import pytest

MODULES = [
    "orvolite.api.orvo_utils",
    "orvolite.utils.doc_codec",
    "orvolite.api.orvo_log",
    "orvolite.api.orvo_model",
    "orvolite.api.npu_config.soc_atlas",
    "orvolite.api.orvo_runtime",
    "orvolite.api.orvo_platform_utils",
    "orvolite.api.orvo_perf",
]


@pytest.mark.parametrize("name", MODULES)
def test_module_imports_as_extension(name):
    module = importlib.import_module(name)
    assert module.__file__.endswith(".so")


def _message(call):
    with pytest.raises(TypeError) as err:
        call()
    return str(err.value)


def version_compare(ver1, ver2):
    pass


class _PyRuntime:
    def __init__(self, root_dir, target, device_id, perf_debug=False, eval_memory=False,
                 async_mode=False, orvo2precompile=False, core_mask=0):
        pass

    @staticmethod
    def _get_adb_path():
        pass


@pytest.mark.parametrize("built, plain", [
    (lambda m: m.version_compare("1.0.0"), lambda: version_compare("1.0.0")),
    (lambda m: m.version_compare("1", "2", "3"), lambda: version_compare("1", "2", "3")),
    (lambda m: m.version_compare("1", ver1="2"), lambda: version_compare("1", ver1="2")),
    (lambda m: m.version_compare(ver1="1", x=1), lambda: version_compare(ver1="1", x=1)),
])
def test_misused_functions_fail_as_plain_functions_do(built, plain):
    from orvolite.api import orvo_utils
    assert _message(lambda: built(orvo_utils)) == _message(plain)


@pytest.mark.parametrize("built, plain", [
    (lambda C: C(), lambda: _PyRuntime()),
    (lambda C: C(*range(9)), lambda: _PyRuntime(*range(9))),
    (lambda C: C._get_adb_path(1), lambda: _PyRuntime._get_adb_path(1)),
])
def test_misused_methods_fail_as_plain_methods_do(built, plain):
    from orvolite.api.orvo_runtime import ORVORuntime
    expected = _message(plain).replace("_PyRuntime", "ORVORuntime")
    assert _message(lambda: built(ORVORuntime)) == expected


def test_plain_classes_show_their_constructor_signature():
    import inspect
    from orvolite.api.orvo_runtime import ORVORuntime
    assert str(inspect.signature(ORVORuntime)) == str(inspect.signature(_PyRuntime))
