"""`cmake --install` of a build tree, as tests do it while others do the
same: one at a time (a lock in the build tree), and the build's install
manifests and folder records left as they were found, so that no test's
install is what another test's (or a person's) uninstall target removes."""
import contextlib
import fcntl
import glob
import os
import subprocess

from .system_host import Failure

# What an install writes into the build tree (cmake/install_record.cmake).
RECORDS = ("install_manifest*.txt", "install_folders*.txt")


def _records(build):
    return [p for pattern in RECORDS for p in glob.glob(os.path.join(build, pattern))]


@contextlib.contextmanager
def installing(build):
    """Holds the build's install lock; on leaving, its manifests and folder
    records are as on entering."""
    with open(os.path.join(build, ".vok-install.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        saved = {}
        for path in _records(build):
            with open(path, "rb") as f:
                saved[path] = f.read()
        try:
            yield
        finally:
            for path in _records(build):
                if path not in saved:
                    os.unlink(path)
            for path, data in saved.items():
                with open(path, "wb") as f:
                    f.write(data)


def install(build, prefix, components=(), env=None):
    """Installs the build (or only `components`) under `prefix`; a failure
    is a Failure saying what cmake said."""
    with installing(build):
        for component in list(components) or [None]:
            args = ["cmake", "--install", build, "--prefix", prefix]
            if component:
                args += ["--component", component]
            r = subprocess.run(args, capture_output=True, text=True, env=env)
            if r.returncode != 0:
                said = [l for l in (r.stderr + r.stdout).splitlines() if l.strip() and not l.startswith("-- ")]
                raise Failure("cmake --install %s%s failed: %s" % (
                    build, " --component " + component if component else "", " ".join(said)[-500:]))
