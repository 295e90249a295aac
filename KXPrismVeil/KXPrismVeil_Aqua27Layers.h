/* The six stacked shadow layers of the Aqua 27 look: three inner layers drawn on the glass and three
 * outer layers drawn on the backdrop. One table serves the CPU shading, the pre-render support
 * estimate and the kernels, so it is written in the subset every kernel compiler accepts: plain C99,
 * no namespaces, float literals suffixed. */
#ifndef KXPRISMVEIL_AQUA27LAYERS_H
#define KXPRISMVEIL_AQUA27LAYERS_H

/* 40 bytes: two 32-bit integers, eight floats. */
typedef struct KXAqua27Layer {
  int blendMode;   /* 0 normal, 1 add, 2 darken */
  int isInner;     /* 1 drawn on the glass, 0 drawn on the backdrop */
  float colorR;    /* 0..1 */
  float colorG;
  float colorB;
  float colorA;
  float offsetX;   /* pixels before scaling by the Aqua width; y grows downwards */
  float offsetY;
  float blurPx;    /* softness before scaling */
  float spreadPx;  /* signed growth of the mask before scaling */
} KXAqua27Layer;

enum {
  kKXAqua27LayerCount = 6,
  kKXAqua27BlendNormal = 0,
  kKXAqua27BlendAdd = 1,
  kKXAqua27BlendDarken = 2
};

/* Storage of the table: a kernel build may define it first; kernel languages need an address space
 * for program-scope data, the CPU build a file-local constant. */
#ifndef KX_AQUA27_TABLE
#if defined(__OPENCL_VERSION__) || defined(__OPENCL_C_VERSION__)
#define KX_AQUA27_TABLE __constant
#elif defined(__METAL_VERSION__)
#define KX_AQUA27_TABLE constant
#elif defined(__CUDACC__)
#define KX_AQUA27_TABLE static __constant__ const
#else
#define KX_AQUA27_TABLE static const
#endif
#endif

/* 0.156863 = 40/255, 0.901961 = 230/255. Rows in drawing order. */
KX_AQUA27_TABLE KXAqua27Layer kKXAqua27Layers[kKXAqua27LayerCount] = {
  {1, 1, 0.156863f, 0.156863f, 0.156863f, 1.00f, 0.0f, 40.0f, 10.0f, -40.0f},
  {1, 1, 0.156863f, 0.156863f, 0.156863f, 1.00f, 0.0f, -40.0f, 10.0f, -40.0f},
  {2, 1, 0.901961f, 0.901961f, 0.901961f, 1.00f, 0.0f, 40.0f, 30.0f, -40.0f},
  {2, 0, 0.901961f, 0.901961f, 0.901961f, 1.00f, 1.25f, 0.0f, 0.0f, -0.75f},
  {2, 0, 0.901961f, 0.901961f, 0.901961f, 1.00f, -1.25f, 0.0f, 0.0f, -0.75f},
  {0, 0, 0.0f, 0.0f, 0.0f, 0.02f, 0.0f, 8.0f, 15.0f, -0.75f}
};

#endif /* KXPRISMVEIL_AQUA27LAYERS_H */
