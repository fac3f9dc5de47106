// orvolite.api.orvo_log: the process-wide logger ORVOLog, keyword scrubbing, the coloured console
// formatter and the remote log stream. Importing it sets the logger up once per process.
#include <pybind11/pybind11.h>

#include "orvo_log/parts.h"

PYBIND11_MODULE(orvo_log, m) {
  orvo::log::define_imports(m);
  orvo::log::define_patterns(m);
  orvo::log::define_levels(m);
  orvo::log::define_key_word_replace(m);
  orvo::log::define_colors(m);
  orvo::log::define_stream_names(m);
  orvo::log::define_orvolog(m);
  orvo::log::define_set_log_level(m);
}
