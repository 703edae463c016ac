// The escaping operations the writer uses (write_escaped_utf8, escape_copy,
// escape_copy_vector16 and the escape tables), from their one home.
#pragma once
#include "ser/scalar_writers_placeholder.h"
