// The kernel library as the texts the plug-ins compile at run time, generated at build time from
// the one kernel source (KXPrismVeilKernel.cl and KXPrismVeilKernel.metal preprocessed).
#ifndef KXPRISMVEILKERNELTEXTS_H
#define KXPRISMVEILKERNELTEXTS_H

// OpenCL C program source, null-terminated.
extern const char kKXPrismVeilKernel_OpenCLString[];
// Metal source, null-terminated.
extern const char kKXPrismVeilKernel_MetalString[];

#endif  // KXPRISMVEILKERNELTEXTS_H
