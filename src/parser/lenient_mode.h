// lenient=True: the literals NaN, Infinity and -Infinity read natively, and the fallback to
// json.loads with its rules for which error is raised when both fail.
#pragma once
#include <Python.h>

#include <cstdint>

#include "core/pending_error.h"
#include "parser/reader_state.h"

namespace quelm {

enum class LenientLiteral : uint8_t { Matched, NoMatch, Failed };
enum class LiteralStart : uint8_t { Plain, AfterMinus };

// At position p: AfterMinus (p just after a '-'): "Infinity" gives -inf; Plain: "NaN" or
// "Infinity". Matched: *out is a new float and the cursor is past the literal. Failed: "out
// of memory" recorded. NoMatch: nothing changed.
LenientLiteral parse_lenient_literal(Deserializer& d, uint64_t p, LiteralStart start,
                                     PyObject** out);

// Whether json.loads may be tried after the native error.
bool may_fall_back(const PendingError& native);

// The type of the error is exactly json.JSONDecodeError.
bool is_json_decode_error(const PendingError& error);

// Runs json.loads on the caller's input (as the caller passed it); the result, or null with
// *raised set to the error that wins (the native one or json.loads's own).
PyObject* fallback_to_json_loads(PyObject* input, PendingError&& native, PendingError* raised);

}  // namespace quelm
