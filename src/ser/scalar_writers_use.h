// The integer and float writers the value dispatch performs in place, from their one home.
#pragma once
#include "ser/scalar_writers_placeholder.h"
