// Under LeakSanitizer: PoCL (the OpenCL runtime these tests load, not our code) keeps a few small
// allocations of its own for the life of the process. Everything of ours is still checked.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libpocl.so\n";
}
