// How platform results become host error codes, one rule per platform for every GPU back end.
#pragma once

#include <cstdint>

#include "hostsdk.h"

// OpenCL: out of resources or host memory -> 4; invalid value or operation -> 516; any other
// failure -> 512; success -> 0.
PF_Err kxOpenCLStatusToPFErr(int32_t status);

// CUDA: a failed memory allocation -> 4; any other failure -> 512; success -> 0.
PF_Err kxCudaStatusToPFErr(int32_t status);
