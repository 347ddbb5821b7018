// Every shared helper of the tide-pool modules, one header per concern.
#pragma once

#include "click.hpp"
#include "command.hpp"
#include "core.hpp"
#include "files.hpp"
#include "limits.hpp"
#include "paths.hpp"
#include "regex.hpp"
#include "text.hpp"
