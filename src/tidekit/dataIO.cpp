// tidekit.dataIO: the data input and output helpers' module. The tools import it with the
// other submodules; it has no operations yet.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(dataIO, m) { m.doc() = "Data input and output helpers (none yet)."; }
