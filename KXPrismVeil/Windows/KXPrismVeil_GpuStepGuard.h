// A GPU step of the Windows form run so that no exception leaves it: host memory that runs out on
// the way (the host copies above all) and any other exception become the step's error code, with
// the stage's text in its back end's diagnostic, and the frame goes on as after any device failure.
#pragma once

#include <exception>
#include <new>

#include "host_types.h"

template <class Diagnostic, class Step>
PF_Err kxGpuStepGuarded(Diagnostic& diagnostic, const char* stage, Step step)
{
  try {
    return step();
  } catch (const std::bad_alloc&) {
    diagnostic.setf("%s: out of host memory", stage);
    return PF_Err_OUT_OF_MEMORY;
  } catch (const std::exception&) {
    diagnostic.setf("%s: an exception on the way", stage);
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
