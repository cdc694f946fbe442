"""simulate_many: many runs of different inputs on all threads give exactly
the results of the same runs one after the other, failures included."""

import threading
import time

import pytest

import quorvel
from workdirs import METHODS, assert_same_array, setup_example, setup_perturbed

FIELDS = ["time", "data", "light", "temperature", "paramvals", "floquet"]


def assert_same_result(expected, actual, k):
    if isinstance(expected, quorvel.RunError):
        assert isinstance(actual, quorvel.RunError), f"item {k}: {actual!r} where the run fails"
        assert str(actual) == str(expected) and actual.console == expected.console, f"item {k}"
        return
    assert isinstance(actual, quorvel.Result), f"item {k}: {actual}"
    for field in FIELDS:
        assert_same_array(getattr(expected, field), getattr(actual, field), f"item {k} {field}")
    for field in ("codes", "columns", "perturbed_params", "vern", "message", "outcome"):
        assert getattr(expected, field) == getattr(actual, field), f"item {k} {field}"


def one_by_one(items):
    done = []
    for inputs, tmax in items:
        try:
            done.append(quorvel.simulate(inputs, tmax))
        except quorvel.RunError as error:
            done.append(error)
    return done


@pytest.fixture(scope="module")
def items(tmp_path_factory):
    """Different runs: a scan of P1 under every method, the perturbed example,
    a different tmax per run, and runs that fail among them."""
    plain = tmp_path_factory.mktemp("plain")
    setup_example(plain)
    perturbed = tmp_path_factory.mktemp("perturbed")
    setup_perturbed(perturbed)
    bases = [quorvel.Inputs.from_dir(plain), quorvel.Inputs.from_dir(perturbed)]
    items = []
    for k in range(56):
        base = bases[k % 2]
        params = base.params.copy()
        params[0] = 0.75 + 0.02 * k
        settings = {**base.settings, "solver": METHODS[k % len(METHODS)], "relt": "1e-4",
                    "abst": "1e-7"}
        if k % 11 == 5:
            settings["solver"] = "ode99"  # fails: no such method
        if k % 13 == 7:
            settings["maxStep"] = "-1"  # fails: a bad setting
        items.append((base.copy(params=params, settings=settings), 24 + 4 * (k % 10)))
    return items


def test_many_runs_on_all_threads_equal_the_runs_one_by_one(items):
    expected = one_by_one(items)
    assert any(isinstance(e, quorvel.RunError) for e in expected)
    assert sum(isinstance(e, quorvel.Result) for e in expected) > 40
    for threads in (None, 3, 1):
        done = quorvel.simulate_many(items, threads=threads)
        assert len(done) == len(items)
        for k, (e, a) in enumerate(zip(expected, done)):
            assert_same_result(e, a, k)


def test_many_runs_repeated_give_the_same_bits(items):
    """Runs sharing a thread one after another start afresh: no state is
    carried from one to the next."""
    first = quorvel.simulate_many(items, threads=4)
    again = quorvel.simulate_many(items[::-1], threads=4)[::-1]
    for k, (e, a) in enumerate(zip(first, again)):
        assert_same_result(e, a, k)


def test_many_runs_accept_any_iterable_and_none(items):
    assert quorvel.simulate_many([]) == []
    done = quorvel.simulate_many((pair for pair in items[:3]), threads=64)
    for k, (e, a) in enumerate(zip(one_by_one(items[:3]), done)):
        assert_same_result(e, a, k)
    with pytest.raises(ValueError):
        quorvel.simulate_many(items[:1], threads=0)


def test_many_runs_release_the_interpreter(items):
    """While the runs go on in C++ threads, Python threads go on too."""
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    start = time.perf_counter()
    quorvel.simulate_many(items * 20, threads=2)
    end = time.perf_counter()
    stop.set()
    ticker.join()
    during = [t for t in ticks if start < t < end]
    assert len(during) >= min(5, (end - start) / 0.01), f"{len(during)} ticks in {end - start:.3f} s"
