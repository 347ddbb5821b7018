// Every shared helper at once, and the pybind11 literals ("name"_a) at file scope. Only for
// the four sources that hold whole pages (notepress/page.cpp, chartpress/templates.cpp,
// doc_shelf/templates.cpp, draft_poster/mail.cpp), which CMakeLists.txt hands this header
// until their pages move to resource files; every other file includes the headers it uses.
#pragma once

#include "common/click.hpp"
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/limits.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;
