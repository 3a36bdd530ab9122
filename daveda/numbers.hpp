// Parsing and formatting of numbers together, for a file that uses both:
// number_parse.hpp, number_format.hpp and the locale they share.
#pragma once

#include "number_format.hpp"
#include "number_parse.hpp"
#include "posix_locale.hpp"
