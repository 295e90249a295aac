/*
 * Turns the command line into a KXPVOptions and checks that the options fit together before
 * anything is rendered. One pass over the arguments stores each option and checks the value of
 * those with a fixed form; the tests that compare options come after the loop, so the order on the
 * command line doesn't matter there. The first mistake ends parsing with false and a message in
 * the caller's error string. The scene names and the size limits come from outside, so this code
 * only asks about them.
 */
#include "args.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "scenes.h"

namespace {

// A whole decimal number in lo..hi.
bool sParseInt(const std::string& text, long lo, long hi, int* out)
{
  // strtol reads empty text as 0 and stops at its end, so the end test below would not catch it.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but doesn't clear it on success; a value left from an earlier
  // call would refuse a good number.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The end test refuses trailing characters, as in "12px". The range is checked while the value
  // is still a long, before the cast to int could cut it. On failure *out keeps its old value.
  if (errno != 0 || end != text.c_str() + text.size() || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Splits at the first x: "640x360" gives 640 and 360, while "1x2x3" fails because "2x3" is no
// number. The width may already be written when the height is refused.
bool sParseSize(const std::string& text, int* width, int* height)
{
  const size_t x = text.find_first_of("xX");
  // The npos test must come first: npos + 1 wraps to 0, so a plain "640" would be read as both
  // width and height. The joint size test comes last because it needs both sides.
  return x != std::string::npos && sParseInt(text.substr(0, x), 1, kKXPVMaxSide, width) &&
         sParseInt(text.substr(x + 1), 1, kKXPVMaxSide, height) && kxpvSizeAllowed(*width, *height);
}

}  // namespace

const char* kxpvUsage()
{
  return "usage: kxpv-render [--in PICTURE.png] --out OUT.png [--panel PANEL.png] [--size WxH] [--depth 8|16|32]\n"
         "                   [--set \"NAME=VALUE\"]... [--downsample N] [--form windows|mac]\n"
         "                   [--classic] [--verbose] [--scene 3d|shapes|self|nested|precomp]\n"
         "                   [--matte PICTURE.png]\n"
         "                   [--gpu metal|opencl|cuda|none]\n"
         "       kxpv-render --list-params [--form windows|mac]\n"
         "NAME is a parameter's index, its display name where that is unique, or \"Group/Name\".\n"
         "VALUE: numbers; points \"x,y\" in layer pixels; colours \"r,g,b\" (0..255);\n"
         "checkboxes 0 or 1; popups by item number or item text.\n"
         "--scene 3d: the layer in 3D, turned about its vertical axis, seen through a camera;\n"
         "--scene shapes: Shape List with two bound shape layers (set before the --set values);\n"
         "--scene nested: Self Layer on an adjustment layer in a precomposition shown twice, each\n"
         "copy rendered for the rectangle the host asks for it and placed in one frame.\n"
         "--scene self: Self Layer on a shape layer with its own shapes, a mask and letter outlines;\n"
         "--matte PICTURE.png: the picture becomes the matte layer, its alpha the glass, and\n"
         "\"Silhouette From\" is set to Matte Layer (before the --set values);\n"
         "--panel: the Bind List panel of the effect controls as the host paints it; with --panel\n"
         "--out may be left out;\n"
         "--gpu: the GPU the machine offers the effect, none by default (the CPU renders the frame):\n"
         "metal with the macOS form (the machine's Metal device, which the host also announces at GPU\n"
         "device setup), opencl or cuda with the Windows form (the CUDA one through the CUDA runtime\n"
         "stand-in);\n"
         "--verbose: requests, checkouts, times, and which path rendered the frame (the GPU, or the CPU\n"
         "after a failed GPU attempt with the plug-in's diagnostic, or the CPU without an attempt).\n";
}

// On false, *o may be partly filled and should not be used; on success *error is left untouched. A
// repeated option replaces its earlier value, except --set, which adds to the list.
bool kxpvParseArgs(int argc, const char* const* argv, KXPVOptions* o, std::string* error)
{
  *o = KXPVOptions();
  bool formGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each option whose branch below reads argv[++i] must be listed here, or that read could pass
    // the last argument. The next argument is taken as it is, even when it looks like an option.
    const bool takesValue = arg == "--in" || arg == "--out" || arg == "--size" || arg == "--depth" ||
                            arg == "--set" || arg == "--downsample" || arg == "--form" || arg == "--scene" ||
                            arg == "--matte" || arg == "--panel" || arg == "--gpu";
    if (takesValue && i + 1 >= argc) {
      *error = arg + " needs a value";
      return false;
    }
    if (arg == "--list-params") {
      o->listParams = true;
    } else if (arg == "--classic") {
      o->classic = true;
    } else if (arg == "--verbose") {
      o->verbose = true;
    } else if (arg == "--in") {
      o->in = argv[++i];
    } else if (arg == "--out") {
      o->out = argv[++i];
    } else if (arg == "--panel") {
      o->panel = argv[++i];
    } else if (arg == "--set") {
      // Kept as raw text in command-line order; names and values are not checked here.
      o->sets.push_back(argv[++i]);
    } else if (arg == "--size") {
      const std::string v = argv[++i];
      if (!sParseSize(v, &o->width, &o->height)) {
        *error = "--size must be WxH with each side from 1 to " + std::to_string(kKXPVMaxSide) + " and at most " +
                 std::to_string(kKXPVMaxPixels) + " pixels, not \"" + v + "\"";
        return false;
      }
      o->sizeGiven = true;
    } else if (arg == "--depth") {
      const std::string v = argv[++i];
      // The range alone would let 24 through, so the three depths are also compared one by one.
      if (!sParseInt(v, 8, 32, &o->depth) || (o->depth != 8 && o->depth != 16 && o->depth != 32)) {
        *error = "--depth must be 8, 16 or 32, not \"" + v + "\"";
        return false;
      }
    } else if (arg == "--downsample") {
      const std::string v = argv[++i];
      if (!sParseInt(v, 1, kKXPVMaxDownsample, &o->downsample)) {
        *error = "--downsample must be a whole number from 1 to " + std::to_string(kKXPVMaxDownsample) +
                 ", not \"" + v + "\"";
        return false;
      }
    } else if (arg == "--form") {
      o->form = argv[++i];
      // Remembers that the form was chosen explicitly, which o->form cannot show once a default is
      // in it.
      formGiven = true;
      if (o->form != "windows" && o->form != "mac") {
        *error = "--form must be windows or mac, not \"" + o->form + "\"";
        return false;
      }
    } else if (arg == "--matte") {
      o->matte = argv[++i];
      // An empty argument still counts as a value in the check above, so it is refused here.
      if (o->matte.empty()) {
        *error = "--matte needs a PNG file";
        return false;
      }
    } else if (arg == "--gpu") {
      o->gpu = argv[++i];
      if (o->gpu != "metal" && o->gpu != "opencl" && o->gpu != "cuda" && o->gpu != "none") {
        *error = "--gpu must be metal, opencl, cuda or none, not \"" + o->gpu + "\"";
        return false;
      }
    } else if (arg == "--scene") {
      o->scene = argv[++i];
      if (!kxpvIsScene(o->scene)) {
        *error = std::string("--scene must be ") + kxpvSceneNames() + ", not \"" + o->scene + "\"";
        return false;
      }
    } else {
      *error = "unknown option \"" + arg + "\"";
      return false;
    }
  }
  // The source composition's alpha is the Windows form's: that scene shows it unless told otherwise.
  if (o->scene == "precomp" && !formGiven) o->form = "windows";
  // Each form renders on its own platform's GPUs only: a device it cannot use is a mistake in the
  // command line, not a quiet render on the CPU.
  const bool macDevice = o->gpu == "metal";
  // Refuses a pair when exactly one side is Mac: cuda with mac fails, metal with mac passes. The
  // precomp default has to be applied before this, so that "--scene precomp --gpu opencl" is
  // accepted without --form.
  if (o->gpu != "none" && macDevice != (o->form == "mac")) {
    *error = "--gpu " + o->gpu + " is a device of the " + (macDevice ? "macOS" : "Windows") + " form; --form " +
             o->form + " takes " + (o->form == "mac" ? "metal or none" : "opencl, cuda or none");
    return false;
  }
  // Listing parameters writes no picture, so the output and render checks below are skipped; the
  // form and GPU check above still applies.
  if (o->listParams) return true;
  if (o->out.empty() && o->panel.empty()) {
    *error = "--out is required";
    return false;
  }
  if (o->classic && o->depth == 32) {
    *error = "the classic render has no 32-bit form; use the smart render for --depth 32";
    return false;
  }
  // Tests the flag rather than the numbers, so a --size equal to the default is refused too.
  if (o->sizeGiven && !o->in.empty()) {
    *error = "--size cannot be combined with --in: the picture gives the size";
    return false;
  }
  return true;
}
