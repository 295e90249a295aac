// The kernel library's Metal text as the plug-in embeds it.
#pragma once

extern const char* const kKXMetalKernelText;
