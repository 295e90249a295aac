// The simulated host's project: footage items, compositions with their layers in order, the
// layers' transform streams and shape contents, cameras, and which layer each effect instance
// is applied to. Plain data, built in code by tests and tools, and copied as a whole to save
// and restore a project. The project interfaces the effect calls read it (KXSimHost_ModelAegp.h)
// through handles that name items and layers by id, so a layer removed from its composition is
// simply no longer found.
//
// Conventions: pixels with y down; a layer's own streams and keyframes are in layer time
// (seconds), its span and its start in composition time; matrices are the host's A_Matrix4
// (row vectors multiplied from the left). Containers keep what they hold at fixed addresses so
// that references to what was built stay valid while more is added.
//
// Room for later: masks and text outlines hang under a layer's root stream beside the shape
// contents, a nested composition is a layer whose source item is a composition, and renders of
// a composition read the same layers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_aegp.h"
#include "hostsdk.h"

class KXSimEffect;

// ---- Values at a time ------------------------------------------------------------------------
struct KXSimKey {
  double time = 0;  // seconds, layer time
  double v[4] = {0, 0, 0, 0};
};

// A stream value of up to four numbers, constant or keyed (linear between keys, held before the
// first and after the last).
struct KXSimValue {
  double v[4] = {0, 0, 0, 0};
  std::vector<KXSimKey> keys;  // ascending times

  KXSimValue() = default;
  KXSimValue(double x, double y = 0, double z = 0, double w = 0) : v{x, y, z, w} {}
  void set(double x, double y = 0, double z = 0, double w = 0);
  // Adds a key (kept in time order; a key at the same time is replaced).
  void key(double time, double x, double y = 0, double z = 0, double w = 0);
  void at(double time, double out[4]) const;
  double at(double time, int component) const;
};

// ---- Path outlines (shape paths; masks later) ------------------------------------------------
struct KXSimPathVertex {
  double x = 0, y = 0;
  double inX = 0, inY = 0;    // incoming tangent, relative to the vertex
  double outX = 0, outY = 0;  // outgoing tangent, relative to the vertex
};

struct KXSimPath {
  std::vector<KXSimPathVertex> vertices;
  bool closed = true;
};

// ---- Dynamic streams -------------------------------------------------------------------------
// The children of a stream, in order: each stays at its address for its life, and each is
// reached by its index in constant time, since the effect walks contents lists of thousands of
// elements by index. A copy copies the children.
template <class T>
class KXSimChildList {
  typedef std::vector<std::unique_ptr<T>> Items;

 public:
  template <class Base, class V>
  class Iterator {
   public:
    explicit Iterator(Base at) : mAt(at) {}
    V& operator*() const { return **mAt; }
    V* operator->() const { return mAt->get(); }
    Iterator& operator++() {
      ++mAt;
      return *this;
    }
    bool operator==(const Iterator& other) const { return mAt == other.mAt; }
    bool operator!=(const Iterator& other) const { return mAt != other.mAt; }

   private:
    Base mAt;
  };
  typedef Iterator<typename Items::iterator, T> iterator;
  typedef Iterator<typename Items::const_iterator, const T> const_iterator;

  KXSimChildList() = default;
  KXSimChildList(const KXSimChildList& other) {
    mItems.reserve(other.mItems.size());
    for (const T& child : other) mItems.emplace_back(new T(child));
  }
  KXSimChildList& operator=(const KXSimChildList& other) {
    if (this != &other) {
      KXSimChildList copy(other);
      mItems.swap(copy.mItems);
    }
    return *this;
  }
  KXSimChildList(KXSimChildList&&) = default;
  KXSimChildList& operator=(KXSimChildList&&) = default;

  size_t size() const { return mItems.size(); }
  bool empty() const { return mItems.empty(); }
  T& operator[](size_t index) { return *mItems[index]; }
  const T& operator[](size_t index) const { return *mItems[index]; }
  T& emplace_back() {
    mItems.emplace_back(new T());
    return *mItems.back();
  }
  template <class Pred>
  void remove_if(Pred pred) {
    mItems.erase(std::remove_if(mItems.begin(), mItems.end(),
                                [&](const std::unique_ptr<T>& child) { return pred(static_cast<const T&>(*child)); }),
                 mItems.end());
  }
  iterator begin() { return iterator(mItems.begin()); }
  iterator end() { return iterator(mItems.end()); }
  const_iterator begin() const { return const_iterator(mItems.begin()); }
  const_iterator end() const { return const_iterator(mItems.end()); }

 private:
  Items mItems;
};

// Tells a held stream reference whether its stream still exists: the reference keeps a weak share
// of the stream's token, which goes with the stream, so that a reference to a removed stream fails
// as a host's does instead of reading freed memory (or a new stream at the same address). A copy
// or a moved-to stream is another stream, with a token of its own.
class KXSimStreamLife {
 public:
  KXSimStreamLife() : mToken(std::make_shared<char>(0)) {}
  KXSimStreamLife(const KXSimStreamLife&) : KXSimStreamLife() {}
  KXSimStreamLife& operator=(const KXSimStreamLife&) { return *this; }
  std::weak_ptr<const char> watch() const { return mToken; }

 private:
  std::shared_ptr<const char> mToken;
};

// One stream of a layer's tree: a group (named children, or indexed children such as the
// elements of a contents list) or a leaf holding a value.
struct KXSimStream {
  std::string matchName;
  AEGP_StreamGroupingType grouping = AEGP_StreamGroupingType_LEAF;
  AEGP_StreamType type = AEGP_StreamType_NO_DATA;  // leaves only
  AEGP_DynStreamFlags flags = AEGP_DynStreamFlag_ACTIVE_EYEBALL;
  KXSimValue value;
  KXSimPath path;  // leaves of the mask type
  KXSimChildList<KXSimStream> children;
  KXSimStreamLife life;

  KXSimStream() = default;
  KXSimStream(const KXSimStream&) = default;
  KXSimStream(KXSimStream&&) = default;
  KXSimStream& operator=(const KXSimStream&) = default;
  KXSimStream& operator=(KXSimStream&&) = default;
  // Takes the tree apart level by level: generated artwork nests groups thousands deep.
  ~KXSimStream();

  // The first child with this match name, or null.
  KXSimStream* child(const std::string& match);
  const KXSimStream* child(const std::string& match) const;
  // Child by index, or null.
  const KXSimStream* childAt(long index) const;
  KXSimStream& addGroup(const std::string& match, AEGP_StreamGroupingType grouping);
  KXSimStream& addLeaf(const std::string& match, AEGP_StreamType type, const KXSimValue& value);
  // The eyeball switch of the element.
  void setVisible(bool visible);
};

// ---- Layers ----------------------------------------------------------------------------------
enum class KXSimLayerKind { kFootage, kSolid, kShape, kText, kCamera, kAdjustment };

// The camera data of a camera layer (its placement is the layer's transform).
struct KXSimCameraData {
  KXSimValue zoom{1000.0};  // distance to the image plane, pixels
  // Image plane size the camera reports; -1 reports the composition's size.
  A_long planeWidth = -1;
  A_long planeHeight = -1;
};

struct KXSimLayer {
  AEGP_LayerIDVal id = 0;  // unique within its composition, never reused there
  std::string name;
  KXSimLayerKind kind = KXSimLayerKind::kFootage;
  // Switches (the adjustment kind starts with `adjustment` set).
  bool threeD = false;
  bool adjustment = false;
  bool videoActive = true;
  bool collapse = false;
  bool timeRemapping = false;
  KXSimValue timeRemap;  // with timeRemapping: the source time (seconds) at each layer time
  AEGP_ItemID source = 0;        // footage, solid or composition item; 0: none
  AEGP_LayerIDVal parent = 0;    // parent layer of the same composition; 0: none
  double startTime = 0;          // composition time at which layer time 0 shows
  double stretch = 1;            // 2: plays at half speed
  double inPoint = -1e30;        // composition time span in which the layer shows
  double outPoint = 1e30;
  // Transform streams (layer time). Scale in percent, angles in degrees.
  KXSimValue anchor;
  KXSimValue position;
  KXSimValue scale{100, 100, 100};
  KXSimValue rotation;      // about z
  KXSimValue rotationX;     // 3D layers
  KXSimValue rotationY;     // 3D layers
  KXSimValue orientation;   // x, y, z; 3D layers
  KXSimValue opacity{100};
  // A layer-to-world matrix set directly: replaces the one derived from the streams and parent.
  bool worldSet = false;
  A_Matrix4 world{};
  KXSimCameraData camera;  // camera layers
  // Bounds of the layer's masked content (layer pixels) when set; otherwise derived from what it
  // shows and its masks (kxSimLayerMaskedBounds).
  bool maskedBoundsSet = false;
  A_FloatRect maskedBounds{0, 0, 0, 0};
  // The root of the layer's dynamic streams: shape layers hold their contents under
  // "ADBE Root Vectors Group".
  KXSimStream root;

  AEGP_LayerFlags flags() const;
  AEGP_ObjectType objectType() const;
  // Composition time of a layer time and back (seconds).
  double compTime(double layerTime) const;
  double layerTime(double compTime) const;
  void setWorld(const A_Matrix4& m);
  // The shape contents (null when the layer is no shape layer).
  KXSimStream* contents();
  const KXSimStream* contents() const;
};

// ---- Items and compositions ------------------------------------------------------------------
struct KXSimItem {
  AEGP_ItemID id = 0;
  AEGP_ItemType type = AEGP_ItemType_FOOTAGE;
  std::string name;
  A_long width = 0;
  A_long height = 0;
  A_Ratio pixelAspect{1, 1};
};

struct KXSimComp {
  KXSimItem item;  // the composition as a project item (type COMP)
  double frameRate = 30;
  double defaultCameraZoom = 0;  // the default camera's distance to the image plane
  std::list<KXSimLayer> layers;  // index order, top first

  AEGP_ItemID id() const { return item.id; }
  // Appends a layer below the others. id 0 takes the next free id; a given id must be unused.
  // Returns null for an id already taken.
  KXSimLayer* addLayer(KXSimLayerKind kind, const std::string& name, AEGP_LayerIDVal id = 0);
  KXSimLayer* layer(AEGP_LayerIDVal id);
  const KXSimLayer* layer(AEGP_LayerIDVal id) const;
  const KXSimLayer* layerAt(long index) const;
  long indexOf(AEGP_LayerIDVal id) const;  // -1 when absent
  bool removeLayer(AEGP_LayerIDVal id);

  AEGP_LayerIDVal nextLayerId = 1;
};

class KXSimModel {
 public:
  // The default camera of a new composition sees its width under an angle of about 39.6 degrees.
  static constexpr double kDefaultZoomPerWidth = 1.3888888888888888;

  KXSimItem& addFootage(const std::string& name, A_long width, A_long height,
                        A_Ratio pixelAspect = {1, 1});
  KXSimComp& addComp(const std::string& name, A_long width, A_long height,
                     A_Ratio pixelAspect = {1, 1}, double frameRate = 30);
  // Items of the project list that are no composition (KXSimHost_ProjectItems.cpp): a folder,
  // and a solid (a footage item of its own size).
  KXSimItem& addFolder(const std::string& name);
  KXSimItem& addSolid(const std::string& name, A_long width, A_long height);

  KXSimComp* comp(AEGP_ItemID id);
  const KXSimComp* comp(AEGP_ItemID id) const;
  // Any item: footage or a composition's item.
  const KXSimItem* item(AEGP_ItemID id) const;
  // Items in the order they were made.
  const std::vector<AEGP_ItemID>& itemOrder() const { return mItemOrder; }
  // The item after `id` in that order (id 0: the first); 0 after the last or for an unknown id.
  AEGP_ItemID itemAfter(AEGP_ItemID id) const;

  // Applies an effect instance to a layer (its project suites then answer that layer).
  void placeEffect(const KXSimEffect& effect, AEGP_ItemID comp, AEGP_LayerIDVal layer);
  void unplaceEffect(const KXSimEffect& effect);
  // The layer an instance is applied to; false when it is applied to none.
  bool effectLayer(const KXSimEffect* effect, AEGP_ItemID* comp, AEGP_LayerIDVal* layer) const;

  // The item open in front and the composition used last (0: none).
  AEGP_ItemID activeItem = 0;
  AEGP_ItemID mostRecentComp = 0;
  // How many projects the host reports open; the model itself is project 0.
  A_long openProjects = 1;

 private:
  AEGP_ItemID mNextItemId = 1;
  std::list<KXSimItem> mFootage;
  std::list<KXSimComp> mComps;
  std::vector<AEGP_ItemID> mItemOrder;
  // Lookups by id of what was added to this model, so that large projects answer as fast as a
  // host does. A copy of the model starts without them (they point into the original's lists)
  // and finds older items by walking its lists.
  struct Index {
    std::map<AEGP_ItemID, KXSimComp*> comps;
    std::map<AEGP_ItemID, KXSimItem*> footage;
    std::map<AEGP_ItemID, size_t> order;
    bool complete = true;  // every item of the model is in the maps
    Index() = default;
    Index(const Index&) : complete(false) {}
    Index& operator=(const Index&) {
      comps.clear();
      footage.clear();
      order.clear();
      complete = false;
      return *this;
    }
  } mIndex;
  std::map<const KXSimEffect*, std::pair<AEGP_ItemID, AEGP_LayerIDVal>> mEffects;
};
