// --scene and --matte of kxpv-render: a small project around the effect's layer, so that a person can see
// the modes that need one: "3d" (the layer in 3D, turned about its vertical axis, seen through
// a camera), "shapes" (Shape List with two bound shape layers, one turned, one inside a
// scaled group), "self" (Self Layer on a shape layer with its own contents and a mask) and "nested" (Self Layer on an adjustment layer inside a precomposition that the
// main composition shows twice, once turned in 3D through a camera: each copy is an instance the
// host renders on its own) and "precomp" (Self Layer on an adjustment layer whose source is a
// composition of a few shapes and a soft-edged picture, whose alpha the Windows form takes as the
// silhouette). The scene is built before the --set values, which may then change it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_ModelNesting.h"

// The names --scene takes, for the usage text and the check of the command line.
const char* kxpvSceneNames();
bool kxpvIsScene(const std::string& name);

// Builds the scene in the host's project for a layer of width × height pixels, applies the
// effect to its layer and sets the parameters the scene needs. False with a message when a
// parameter cannot be set. With `verbose`, tells what it built. A scene whose effect layer the
// host renders in several instances names them in `instances`.
bool kxpvBuildScene(const std::string& name, KXSimEffect& effect, A_long width, A_long height,
                    std::ostream* verbose, std::string* error, std::vector<KXSimInstance>* instances = nullptr);

// --matte: the PNG at `path` becomes the matte layer (parameter "Matte Layer") at `depth` bits,
// its alpha the matte, and "Silhouette From" is set to Matte Layer. False with a message when
// the file cannot be read. With `verbose`, tells what it used.
bool kxpvUseMatte(const std::string& path, int depth, KXSimEffect& effect, std::ostream* verbose,
                  std::string* error);
