"""What the whole-system tests written in Python share, as one package:
CTest puts testing/python on PYTHONPATH for every test, and the scripts that
run these tests by hand (scripts/demo.sh, scripts/tsan.sh,
tests/packaging/install_test.sh) do the same.

- system_host: the extension started as its host would start it, the agent
  simulator as a process, expect() and the run of one case;
- install: `cmake --install` of a build tree beside other tests doing it."""
from .install import install, installing
from .system_host import Agent, Extension, Failure, expect, run_case, wait_port

__all__ = ["Agent", "Extension", "Failure", "expect", "install", "installing", "run_case", "wait_port"]
