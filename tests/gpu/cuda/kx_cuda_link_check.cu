// Links the CUDA form of the kernel library into a program: every kernel's entry must resolve.
// Nothing is launched: there is no device on the build machines.
#include <cstdio>

extern "C" const void* kxCudaKernelEntry(int index);

int main()
{
  int linked = 0;
  for (int i = 0; i < 22; ++i) {
    if (kxCudaKernelEntry(i)) ++linked;
  }
  std::printf("%d CUDA kernel entries linked\n", linked);
  return linked == 22 && !kxCudaKernelEntry(22) ? 0 : 1;
}
