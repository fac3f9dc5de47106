"""ORVORuntime version queries: the banner, failed queries, what the interface version enables."""
import ctypes

import pytest

from orvolite.api import orvo_runtime as rt

RULE = "=" * 46 + "\n"


class VersionLib:
    """Stands in for the runtime library's orvo_query: writes the version record it is asked for."""

    def __init__(self, api=b"", drv=b"", result=0):
        self.record = api.ljust(256, b"\0")[:256] + drv.ljust(256, b"\0")[:256]
        self.result = result
        self.calls = []

    def orvo_query(self, context, command, address, size):
        self.calls.append((context, command, type(address), size))
        if self.result >= 0:
            ctypes.memmove(address.value, self.record, size)
        return self.result


def runtime(lib, target_soc="TQ2400", support_dynamic=False):
    obj = object.__new__(rt.ORVORuntime)
    obj.lib, obj.context, obj.target_soc, obj.support_dynamic = lib, 11, target_soc, support_dynamic
    return obj


def test_sdk_version_reads_both_versions_into_a_banner():
    lib = VersionLib(b"1.6.0", b"0.9.6")
    banner, api, drv = runtime(lib).get_sdk_version()
    assert banner == RULE + "ORVO VERSION:\n  API: 1.6.0\n  DRV: 0.9.6\n" + RULE
    assert (api, drv) == ("1.6.0", "0.9.6")
    assert lib.calls == [(11, rt.ORVO_QUERY_SDK_VERSION, ctypes.c_void_p, 512)]


def test_empty_version_gives_an_empty_text():
    banner, api, drv = runtime(VersionLib()).get_sdk_version()
    assert (api, drv) == ("", "") and "  API: \n  DRV: \n" in banner


@pytest.mark.parametrize("result, named", [(-7, "ORVO_ERR_CTX_INVALID"), (-1, "ORVO_ERR_FAIL"),
                                           (-99, "-99")])
def test_failed_query_is_named(result, named):
    with pytest.raises(Exception) as err:
        runtime(VersionLib(result=result)).get_sdk_version()
    assert type(err.value) is Exception
    assert str(err.value) == f"Query ORVO SDK version Failed. Error code: {named}"


def test_simulator_target_is_refused_before_any_query():
    lib = VersionLib(b"1.5.0")
    message = r"^Target hardware platform need be pointed before get sdk version\.$"
    with pytest.raises(Exception, match=message):
        runtime(lib, target_soc="SIMULATOR").get_sdk_version()
    assert lib.calls == []


def test_version_text_that_is_not_utf8_fails_to_decode():
    with pytest.raises(UnicodeDecodeError):
        runtime(VersionLib(b"1.5.\xff")).get_sdk_version()


@pytest.mark.parametrize("api, enabled", [
    ("1.5.0", True), ("1.4.9", False), ("2.0.0", True), ("0.9.9", False), ("2.x.0", True),
    ("1.6.0-rc", True), (" 1.5.0", True), ("10.0.0", True), ("1.10.0", True),
])
def test_dynamic_shapes_need_interface_version_1_5(api, enabled):
    obj = runtime(VersionLib(api.encode()))
    assert obj.check_rt_version() is None
    assert obj.support_dynamic is enabled


@pytest.mark.parametrize("api", ["1.5", "1.5.0.1", "", "1.x.0", "x.5.0"])
def test_unreadable_interface_version_raises_and_changes_nothing(api):
    obj = runtime(VersionLib(api.encode()))
    with pytest.raises(ValueError):
        obj.check_rt_version()
    assert obj.support_dynamic is False


def test_version_check_never_clears_the_flag_and_passes_query_failures_on():
    obj = runtime(VersionLib(b"1.4.0"), support_dynamic=True)
    obj.check_rt_version()
    assert obj.support_dynamic is True
    with pytest.raises(Exception, match="ORVO_ERR_TIMEOUT$"):
        runtime(VersionLib(result=-2)).check_rt_version()
    with pytest.raises(Exception, match="need be pointed"):
        runtime(VersionLib(b"1.5.0"), target_soc="SIMULATOR").check_rt_version()
