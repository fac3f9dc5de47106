#include <pybind11/pybind11.h>

PYBIND11_MODULE(soc_atlas, m) {}
