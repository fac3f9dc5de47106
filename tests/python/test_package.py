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
