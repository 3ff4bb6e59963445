"""The C extension of the winreg module, compiled against the libVarnoth that pkg-config finds
(set PKG_CONFIG_PATH for one installed outside the system folders)."""
import shlex
import subprocess

from setuptools import Extension, setup


def pkg_config(*options):
    try:
        found = subprocess.run(["pkg-config", *options, "varnoth"], check=True, capture_output=True, text=True)
    except (OSError, subprocess.CalledProcessError) as error:
        raise SystemExit("libVarnoth was not found by pkg-config (install libvarnoth-dev, or set "
                         "PKG_CONFIG_PATH): %s" % error)
    return shlex.split(found.stdout)


def flags(prefix, options):
    return [option[len(prefix):] for option in options if option.startswith(prefix)]


libs = pkg_config("--libs")
library_dirs = flags("-L", libs)
extension = Extension(
    "varnoth._winreg",
    sources=["src/module.c", "src/errors.c", "src/hkey.c", "src/values.c", "src/functions.c", "src/notify.c"],
    include_dirs=flags("-I", pkg_config("--cflags")),
    library_dirs=library_dirs,
    libraries=flags("-l", libs),
    runtime_library_dirs=library_dirs,
    extra_compile_args=["-std=c11"],
)

setup(ext_modules=[extension])
