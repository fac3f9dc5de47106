"""Every built function and method answers wrong arguments as a plain Python function with the same
signature does, word for word, and names its module in __module__ as a plain function does."""
import importlib
import inspect
import sys
import types

import pytest

from test_package import MODULES

P = inspect.Parameter


def _imported_from_elsewhere(obj, module_name):
    home = getattr(obj, "__module__", None)
    return (home != module_name and home in sys.modules
            and getattr(sys.modules[home], obj.__name__, None) is obj)


def _built(obj):
    """The built-in function behind a class attribute, or None for what is not one of ours: Python
    functions (from the enum machinery) and slots inherited from built-in types."""
    if isinstance(obj, (staticmethod, classmethod)):
        obj = obj.__func__
    if type(obj).__name__ == "instancemethod":
        obj = obj.__func__
    if not isinstance(obj, types.BuiltinFunctionType) or isinstance(obj.__self__, type):
        return None
    return obj


def _walk():
    """(module name, qualified name, the callable as users reach it, the built function)."""
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        for name, value in vars(module).items():
            if isinstance(value, types.BuiltinFunctionType):
                if not _imported_from_elsewhere(value, module_name):
                    yield module_name, name, value, value
            elif isinstance(value, type) and value.__module__ == module_name:
                for attr, raw in vars(value).items():
                    built = _built(raw)
                    if built is not None:
                        yield module_name, f"{name}.{attr}", getattr(value, attr), built


CALLABLES = list(_walk())
IDS = [f"{m.rsplit('.', 1)[1]}.{q}" for m, q, _, _ in CALLABLES]


def _plain_twin(signature, qualname):
    """A function written in Python with the same parameters; defaults do not shape the messages."""
    parts, starred = [], False
    for p in signature.parameters.values():
        if p.kind == P.VAR_POSITIONAL:
            parts.append("*" + p.name)
            starred = True
        elif p.kind == P.VAR_KEYWORD:
            parts.append("**" + p.name)
        else:
            if p.kind == P.KEYWORD_ONLY and not starred:
                parts.append("*")
                starred = True
            parts.append(p.name + ("" if p.default is P.empty else "=None"))
            if p.kind == P.POSITIONAL_ONLY:
                parts.append("/")
    name = qualname.rsplit(".", 1)[-1]
    namespace = {}
    exec(f"def {name}({', '.join(parts)}): pass", namespace)
    twin = namespace[name]
    twin.__qualname__ = qualname
    if hasattr(twin.__code__, "co_qualname"):
        twin.__code__ = twin.__code__.replace(co_qualname=qualname)
    return twin


def _misuses(signature):
    """Calls that must fail while binding, before anything runs."""
    params = list(signature.parameters.values())
    kinds = {p.kind for p in params}
    positional = [p for p in params if p.kind in (P.POSITIONAL_ONLY, P.POSITIONAL_OR_KEYWORD)]
    required = [p for p in params
                if p.default is P.empty and p.kind not in (P.VAR_POSITIONAL, P.VAR_KEYWORD)]
    if P.VAR_POSITIONAL not in kinds:
        yield "surplus positional", tuple(range(len(positional) + 1)), {}
        if len(positional) > 1:
            yield "surplus with a keyword", tuple(range(len(positional) + 1)), {positional[0].name: 0}
    if P.VAR_KEYWORD not in kinds:
        yield "unknown keyword", (), {"no_such_parameter": 1}
    if required:
        yield "nothing given", (), {}
    if len(required) > 1:
        yield "first only", (0,), {}
        yield "last only", (), {required[-1].name: 0}
    if positional:
        yield "given twice", (0,), {positional[0].name: 0}


def _message(function, args, kwargs):
    try:
        function(*args, **kwargs)
    except TypeError as err:
        return str(err)
    except Exception as err:  # pragma: no cover - shown in the failure
        return f"{type(err).__name__}: {err}"
    return "no error"


@pytest.mark.parametrize("module_name, qualname, target, built", CALLABLES, ids=IDS)
def test_wrong_arguments_fail_as_in_a_plain_function(module_name, qualname, target, built):
    signature = inspect.signature(target)
    twin = _plain_twin(signature, qualname)
    misuses = list(_misuses(signature))
    assert misuses, f"{qualname}{signature} has no misuse to try"
    for label, args, kwargs in misuses:
        expected = _message(twin, args, kwargs)
        assert _message(target, args, kwargs) == expected, (label, str(signature))


@pytest.mark.parametrize("module_name, qualname, target, built", CALLABLES, ids=IDS)
def test_functions_and_methods_name_their_module(module_name, qualname, target, built):
    assert built.__module__ == module_name


def test_walk_reaches_functions_methods_and_static_methods():
    reached = set(IDS)
    assert {"orvo_log.esc", "orvo_log.Header.__init__", "orvo_log.ORVOLog.e",
            "orvo_runtime.ORVORuntime.run", "orvo_runtime.ORVORuntime._get_type_format",
            "doc_codec.Dumper.write", "orvo_utils.version_compare"} <= reached
    assert "orvo_runtime.sizeof" not in reached  # ctypes' own, imported into the module


@pytest.mark.parametrize("call, expected", [
    (lambda L: L.esc(x="1"), "esc() got an unexpected keyword argument 'x'"),
    (lambda L: L.Header(1), "Header.__init__() takes 1 positional argument but 2 were given"),
    (lambda L: L.Header(self=1), "Header.__init__() got multiple values for argument 'self'"),
])
def test_variadic_functions_reject_what_their_stars_do_not_take(call, expected):
    from orvolite.api import orvo_log
    with pytest.raises(TypeError) as err:
        call(orvo_log)
    assert str(err.value) == expected


def test_variadic_functions_still_take_their_stars():
    from orvolite.api import orvo_log
    header = orvo_log.Header(kind="frame", size=3)
    assert (header.kind, header.size) == ("frame", 3)
    assert orvo_log.esc() == "\033[m"
    assert orvo_log.esc("01", "32") == "\033[01;32m"
