// Everything of the host's effect interface in one include.
#pragma once

#include "host_types.h"
#include "host_params.h"
#include "host_effect.h"
#include "host_event.h"
#include "host_gpu.h"
#include "host_suites.h"
#include "host_suite_scope.h"
