/*
 * Supplies the effect's fixed texts from one constant table and writes formatted messages into the
 * host's return buffer. A text is found by its position in the table, so the record at index n has
 * to be the one with id n. Lookups hand out pointers into this static storage: callers neither
 * free them nor need to copy them. The message writer doesn't read the table; it works only on its
 * arguments and the host's output record.
 */
#include "KXPrismVeil_Strings.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "KXPrismVeil_Version.h"

// Ids 8 to 101 are the parameter set's names, item lists and group names. A few entries (59, 60,
// 62, 63, 72, 73, 77) are kept though no parameter reads them: the ids of the later entries are
// part of the table's layout and stay where they are.
const KXStringTableEntry g_strs[kKXStringCount] = {
    {0, ""},
    {1, "KX Prism Veil"},
    {2, "KX Prism Veil - refraction, chromatic dispersion, Fresnel, highlight, frost and tint on a "
        "rounded-rect or matte-defined silhouette. The core glass look is based on the open-source "
        "Lumen Glass project (MIT licence)."},
    {3, KX_VERSION_BANNER},
    {4, "KX Prism Veil by Quorin"},
    {5, "Info"},
    {6, ""},
    {7, "License"},
    {8, "Render Path"},
    {9, "Auto (GPU First)|CPU Only|GPU First"},
    {10, "Matte Layer"},
    {11, "Built-in Shapes"},
    {12, "Rounded Rect A"},
    {13, "Glass Optics"},
    {14, "Advanced"},
    {15, "Blur"},
    {16, "Fresnel"},
    {17, "Highlight"},
    {18, "Tint"},
    {19, "Silhouette From"},
    {20, "Built-in Rounded Rect|Matte Layer|Self Layer|Shape List"},
    {21, "Matte Layer"},
    {22, "Fit Matte to Layer"},
    {23, "Self Layer: Rasterize geometry before SDF"},
    {24, "Anchor"},
    {25, "Shape Width (px)"},
    {26, "Shape Height (px)"},
    {27, "Corner Radius (%)"},
    {28, "Use Corner Radius (px)"},
    {29, "Corner Radius (px)"},
    {30, "Superellipse Factor"},
    {31, "Rotation (degrees)"},
    {32, "Rounded Rect B"},
    {33, "Enable"},
    {34, "Anchor"},
    {35, "Shape Width (px)"},
    {36, "Shape Height (px)"},
    {37, "Corner Radius (%)"},
    {38, "Use Corner Radius (px)"},
    {39, "Corner Radius (px)"},
    {40, "Superellipse Factor"},
    {41, "Rotation (degrees)"},
    {42, "Rounded Rect C"},
    {43, "Enable"},
    {44, "Anchor"},
    {45, "Shape Width (px)"},
    {46, "Shape Height (px)"},
    {47, "Corner Radius (%)"},
    {48, "Use Corner Radius (px)"},
    {49, "Corner Radius (px)"},
    {50, "Superellipse Factor"},
    {51, "Rotation (degrees)"},
    {52, "Blob Merge"},
    {53, "Merge Rate (px)"},
    {54, "Refraction Thickness (px)"},
    {55, "Index of Refraction"},
    {56, "Refraction Model"},
    {57, "Magnification"},
    {58, "Spectral Split"},
    {59, "Blur Kernel (fallback only)"},
    {60, "Uniform Ring (Fast)|Weighted Spiral (Balanced)|Blue-Noise Disc (Quality)"},
    {61, "Blur Radius (0 = crisp)"},
    {62, "Blur Sample Count (fallback only)"},
    {63, "Blur at Edge"},
    {64, "Post Blur Radius (px)"},
    {65, "Fresnel Range (px)"},
    {66, "Fresnel Factor"},
    {67, "Fresnel Hardness"},
    {68, "Highlight Angle (degrees)"},
    {69, "Highlight Range (px)"},
    {70, "Highlight Intensity"},
    {71, "Highlight Hardness"},
    {72, "Highlight Sharpness"},
    {73, "Highlight Opposite-Lobe"},
    {74, "Tint Color"},
    {75, "Tint Opacity"},
    {76, "Shadow"},
    {77, "Shadow Expand (px)"},
    {78, "Shadow Factor"},
    {79, "Shadow Color"},
    {80, "Shadow Offset X (px)"},
    {81, "Shadow Offset Y (px)"},
    {82, "Visual Effects"},
    {83, "Enable Visual Effects"},
    {84, "Enable Fresnel"},
    {85, "Enable Highlight"},
    {86, "Enable Tint"},
    {87, "Enable Shadow"},
    {88, "Aqua 27"},
    {89, "Enable Aqua 27"},
    {90, "Inner Shadow 1"},
    {91, "Inner Shadow 2"},
    {92, "Inner Shadow 3"},
    {93, "Drop Shadow 1"},
    {94, "Drop Shadow 2"},
    {95, "Drop Shadow 3"},
    {96, "Factor"},
    {97, "Angle"},
    {98, "Width"},
    {99, "Highlight Angle Offset"},
    {100, "Shape List"},
    {101, "Bound Shapes"},
};

// The id serves directly as the array index: 9 reads the tenth record, whose popup items come back
// as one string with bars between them.
const char* GetStringPtr(int id)
{
  // The record's own id field is not compared here. A record inserted before index 25 would make
  // 25 return the new text and shift every later one by a place.
  return g_strs[id].text;
}

void KXSetReturnMessageF(PF_InData* in_data, PF_OutData* out_data, const char* format, ...)
{
  // Leaving here comes before va_start, so this path owes no va_end. in_data is only tested, never
  // read.
  if (in_data == nullptr || out_data == nullptr || format == nullptr) {
    return;
  }
  // return_msg is an array member, so sizeof gives the whole buffer's size, not a pointer's, and
  // the limit follows the host's declaration.
  constexpr size_t kSize = sizeof(out_data->return_msg);
  va_list args;
  va_start(args, format);
  // The size passed includes the terminator: with 256 bytes, a 300-character result keeps its
  // first 255. The return value is dropped, so the caller isn't told of a cut.
  std::vsnprintf(out_data->return_msg, kSize, format, args);
  va_end(args);
  // Ends the buffer even if formatting failed; a shorter text already has its own terminator
  // earlier and is unchanged.
  out_data->return_msg[kSize - 1] = '\0';
}
