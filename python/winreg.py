"""Windows registry access on Linux: this module is varnoth.winreg (see its documentation)."""
import sys

import varnoth.winreg

sys.modules[__name__] = varnoth.winreg
