// The key record mixed into the host's cache identity and the snapshot handed over as
// pre-render data: byte layout, equal frames giving equal bytes, what changes the record and
// what does not, the mix-in call and the snapshot's round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "KXPrismVeil_CacheIdentity.h"
#include "KXPrismVeil_OccurrenceKey.h"
#include "KXPrismVeil_RenderFrame.h"

namespace {

// Three shapes are set up but only the first is enabled, with anchors at 0.5, 0.6 and 0.7. Each
// call starts from kxInitRenderFrame, so two frames built here carry equal values and tests can
// change one of them.
std::unique_ptr<KXGlassRenderFrame> sFrame()
{
  std::unique_ptr<KXGlassRenderFrame> f(new KXGlassRenderFrame);
  kxInitRenderFrame(f.get());
  f->shapeSource = 1;
  f->shapeCount = 3;
  f->layerWidth = f->width = 1920;
  f->layerHeight = f->height = 1080;
  f->opticsReferenceLocked = 1;
  f->opticsReferenceWidth = 2742;
  f->opticsReferenceHeight = 1902;
  for (int i = 0; i < 3; ++i) {
    f->shapes[i].enabled = i == 0;
    f->shapes[i].anchorU = 0.5 + 0.1 * i;
    f->shapes[i].anchorV = 0.5;
    f->shapes[i].halfWidthUV = 0.13;
    f->shapes[i].halfHeightUV = 0.11;
    f->shapes[i].cornerPct = 80;
    f->shapes[i].cornerRadiusPx = -1;
    f->shapes[i].roundness = 2;
  }
  return f;
}

KXSelfOccurrenceKey sNoOccurrence()
{
  KXSelfOccurrenceKey key;
  kxInitSelfOccurrenceKey(&key);
  return key;
}

// The digest built into memory that held other bytes before.
std::vector<uint8_t> sDigestBytes(const KXGlassRenderFrame& frame, const KXSelfOccurrenceKey& key, bool listMode,
                                  uint8_t garbage = 0xA5)
{
  std::unique_ptr<KXPreRenderDigest> digest(new KXPreRenderDigest);
  // Filling the memory first exposes any byte the builder leaves unwritten, because it would show
  // up as a difference between two fill values.
  std::memset(digest.get(), garbage, sizeof(*digest));
  kxBuildPreRenderDigest(frame, key, listMode, digest.get());
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(digest.get());
  return std::vector<uint8_t>(bytes, bytes + sizeof(*digest));
}

// Copying the bytes out works at any offset and alignment, whereas reading through a cast pointer
// into the byte vector would break the aliasing rules.
template <class T>
T sAt(const std::vector<uint8_t>& bytes, size_t offset)
{
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

TEST(CacheIdentity, OccurrenceKeyOfNoOccurrence)
{
  KXSelfOccurrenceKey key;
  std::memset(&key, 0x77, sizeof(key));
  kxInitSelfOccurrenceKey(&key);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&key);
  EXPECT_EQ(key.kind, 3);
  // The loop starts after the four bytes of kind, which is the one field that is not zero when
  // there is no occurrence. The 0x77 fill shows that the init call clears the rest itself.
  for (size_t i = sizeof(int32_t); i < sizeof(key); ++i) {
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
  }
}

TEST(CacheIdentity, LayoutOfTheRecord)
{
  // The record goes to the host as raw bytes, so a field that moves changes the identity of every
  // frame. The occurrence key fills the 192 bytes in front of the version.
  EXPECT_EQ(offsetof(KXPreRenderDigest, layoutVersion), 192u);
  EXPECT_EQ(offsetof(KXPreRenderDigest, listFlag), 196u);
  EXPECT_EQ(offsetof(KXPreRenderDigest, listCount), 200u);
  // Offsets within a shape count from the start of its entry. The anchor begins at 8, which keeps
  // the double aligned after the 32-bit enabled word, and 64 bytes, the room of eight doubles, lie
  // between it and the affine part.
  EXPECT_EQ(offsetof(KXPreRenderDigestShape, anchorU), 8u);
  EXPECT_EQ(offsetof(KXPreRenderDigestShape, affineEnabled), 72u);
  EXPECT_EQ(offsetof(KXPreRenderDigest, externalEffectX), 35056u);
  EXPECT_EQ(offsetof(KXPreRenderDigest, opticsReferenceLocked), 35152u);
  EXPECT_EQ(offsetof(KXPreRenderDigest, surfaceLayerToView), 35168u);
  EXPECT_EQ(sizeof(KXPreRenderDigest), 35312u);
}

TEST(CacheIdentity, EqualFramesGiveEqualBytesWhateverTheMemoryHeld)
{
  auto a = sFrame();
  auto b = sFrame();
  const std::vector<uint8_t> first = sDigestBytes(*a, sNoOccurrence(), false, 0x00);
  // This compares two separately built frames over different fill bytes, so neither the frame's
  // address nor old memory can have entered the record.
  EXPECT_EQ(first, sDigestBytes(*b, sNoOccurrence(), false, 0xFF));
  EXPECT_EQ(first, sDigestBytes(*a, sNoOccurrence(), false, 0x5A));

  // Every byte no field covers is zero: the pad words.
  EXPECT_EQ(sAt<int32_t>(first, offsetof(KXPreRenderDigest, pad0)), 0);
  EXPECT_EQ(sAt<int32_t>(first, offsetof(KXPreRenderDigest, pad1)), 0);
  EXPECT_EQ(sAt<int32_t>(first, offsetof(KXPreRenderDigest, pad4)), 0);
  // The version is part of the record, so raising it gives every frame a new identity even when
  // the other fields are equal.
  EXPECT_EQ(sAt<int32_t>(first, offsetof(KXPreRenderDigest, layoutVersion)), 9);
}

TEST(CacheIdentity, BuiltInShapesStayOutOfTheRecord)
{
  auto a = sFrame();
  auto b = sFrame();
  b->shapes[0].anchorU = 0.25;
  b->shapes[1].enabled = 1;
  // Outside list mode the shapes are ignored, although the frame holds three of them. The list
  // count stays 0 and the whole shape area stays zero, so editing a shape leaves the bytes equal.
  const std::vector<uint8_t> bytes = sDigestBytes(*a, sNoOccurrence(), false);
  EXPECT_EQ(bytes, sDigestBytes(*b, sNoOccurrence(), false));
  EXPECT_EQ(sAt<int32_t>(bytes, offsetof(KXPreRenderDigest, listFlag)), 0);
  EXPECT_EQ(sAt<int32_t>(bytes, offsetof(KXPreRenderDigest, listCount)), 0);
  for (size_t i = offsetof(KXPreRenderDigest, shapes); i < offsetof(KXPreRenderDigest, surfaceProjected); ++i) {
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
  }
}

TEST(CacheIdentity, ShapeListEntries)
{
  auto f = sFrame();
  f->shapeCount = 2;
  f->shapes[0].affine.enabled = 1;
  f->shapes[0].affine.halfWidth = 40.0f;
  f->shapes[0].affine.d = -0.5f;
  f->shapes[0].affine.ia = 9.0f;  // beyond the eight members the record takes
  f->shapes[1].enabled = 0;       // disabled: only its enabled word
  const std::vector<uint8_t> bytes = sDigestBytes(*f, sNoOccurrence(), true);
  const size_t e0 = offsetof(KXPreRenderDigest, shapes);
  const size_t e1 = e0 + sizeof(KXPreRenderDigestShape);
  EXPECT_EQ(sAt<int32_t>(bytes, offsetof(KXPreRenderDigest, listFlag)), 1);
  EXPECT_EQ(sAt<int32_t>(bytes, offsetof(KXPreRenderDigest, listCount)), 2);
  EXPECT_EQ(sAt<int32_t>(bytes, e0), 1);
  EXPECT_EQ(sAt<double>(bytes, e0 + offsetof(KXPreRenderDigestShape, anchorU)), 0.5);
  EXPECT_EQ(sAt<double>(bytes, e0 + offsetof(KXPreRenderDigestShape, cornerRadiusPx)), -1.0);
  // The affine values are stored as doubles, including the enabled flag, which becomes 1.0. 40 and
  // -0.5 convert from float without rounding, so exact comparison works.
  EXPECT_EQ(sAt<double>(bytes, e0 + offsetof(KXPreRenderDigestShape, affineEnabled)), 1.0);
  EXPECT_EQ(sAt<double>(bytes, e0 + offsetof(KXPreRenderDigestShape, affineHalfWidth)), 40.0);
  EXPECT_EQ(sAt<double>(bytes, e0 + offsetof(KXPreRenderDigestShape, affineD)), -0.5);
  // The range covers the disabled second entry and the unused entries behind it. The second shape
  // still has an anchor of 0.6 in the frame, yet nothing of it may reach the record.
  for (size_t i = e1; i < offsetof(KXPreRenderDigest, surfaceProjected); ++i) {
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
  }

  // A bound layer that moved changes the record although no parameter did.
  auto moved = sFrame();
  moved->shapeCount = 2;
  moved->shapes[0] = f->shapes[0];
  moved->shapes[1] = f->shapes[1];
  // The two frames have to match before the shift, otherwise the difference found afterwards would
  // prove nothing about the anchor.
  EXPECT_EQ(bytes, sDigestBytes(*moved, sNoOccurrence(), true));
  moved->shapes[0].anchorU += 0.01;
  EXPECT_NE(bytes, sDigestBytes(*moved, sNoOccurrence(), true));
}

TEST(CacheIdentity, ListCountIsClamped)
{
  auto f = sFrame();
  for (int i = 0; i < kKXMaxGlassShapes; ++i) f->shapes[i].enabled = 1;
  struct Case {
    int32_t shapeCount, listCount;
  } cases[] = {{-4, 0}, {0, 0}, {256, 256}, {300, 256}};
  for (const Case& c : cases) {
    f->shapeCount = c.shapeCount;
    const std::vector<uint8_t> bytes = sDigestBytes(*f, sNoOccurrence(), true);
    EXPECT_EQ(sAt<int32_t>(bytes, offsetof(KXPreRenderDigest, listCount)), c.listCount) << c.shapeCount;
  }
}

TEST(CacheIdentity, FieldsTheHostCannotSeeChangeTheRecord)
{
  auto base = sFrame();
  const std::vector<uint8_t> reference = sDigestBytes(*base, sNoOccurrence(), false);
  struct Change {
    const char* what;
    void (*apply)(KXGlassRenderFrame&);
  } changes[] = {
      {"silhouette disabled", [](KXGlassRenderFrame& f) { f.silhouetteDisabled = 1; }},
      {"projected", [](KXGlassRenderFrame& f) { f.surfaceProjected = 1; }},
      {"camera matrix", [](KXGlassRenderFrame& f) { f.surfaceLayerToView.mat[3][0] = 12.0; }},
      {"render to full", [](KXGlassRenderFrame& f) { f.surfaceRenderToFullX = 2.0; }},
      {"matte placement", [](KXGlassRenderFrame& f) { f.externalEffectX = 3.5; }},
      {"matte source", [](KXGlassRenderFrame& f) { f.externalSourceHeight = 77; }},
      {"matte centre", [](KXGlassRenderFrame& f) { f.externalCenterY = 1.0; }},
      {"matte content", [](KXGlassRenderFrame& f) { f.externalContentValid = 1; }},
      {"optics reference", [](KXGlassRenderFrame& f) { f.opticsReferenceWidth = 2743; }},
  };
  for (const Change& c : changes) {
    // Each change is made to a new frame, so a difference in the record can come only from that
    // one field.
    auto f = sFrame();
    c.apply(*f);
    EXPECT_NE(reference, sDigestBytes(*f, sNoOccurrence(), false)) << c.what;
  }

  // A flag is stored as 0 or 1, whatever byte the frame holds.
  auto flagged = sFrame();
  // Storing 7 as 1 keeps two frames with the same meaning from getting different identities
  // because of how the flag was set.
  flagged->silhouetteDisabled = 7;
  const std::vector<uint8_t> bytes = sDigestBytes(*flagged, sNoOccurrence(), false);
  EXPECT_EQ(sAt<int32_t>(bytes, offsetof(KXPreRenderDigest, silhouetteDisabled)), 1);

  // Fields the digest leaves out: parameter values and the backdrop bounds.
  auto same = sFrame();
  same->refractionThicknessPx = 99;
  same->backdropBoundsRight = 5;
  same->selfPlaneValid = 1;
  EXPECT_EQ(reference, sDigestBytes(*same, sNoOccurrence(), false));
}

TEST(CacheIdentity, OccurrenceOpensTheRecord)
{
  auto f = sFrame();
  KXSelfOccurrenceKey one = sNoOccurrence();
  one.kind = 3;
  one.resolved = 1;
  one.rootItemId = 41;
  one.reserved = 9;  // always written as 0
  one.identity[0] = 5;
  // Minus zero equals zero as a number but has its sign bit set, so unchanged it would give equal
  // transforms different bytes. The record stores it as plain zero.
  one.transform[0] = -0.0;
  KXSelfOccurrenceKey other = one;
  other.identity[0] = 6;
  other.transform[0] = 0.0;

  const std::vector<uint8_t> bytesOne = sDigestBytes(*f, one, false);
  // The key lies at the very start of the record, so offsets within the key can be used on the
  // record directly.
  EXPECT_EQ(sAt<int32_t>(bytesOne, offsetof(KXSelfOccurrenceKey, reserved)), 0);
  EXPECT_EQ(sAt<int32_t>(bytesOne, offsetof(KXSelfOccurrenceKey, rootItemId)), 41);
  EXPECT_EQ(sAt<uint64_t>(bytesOne, offsetof(KXSelfOccurrenceKey, transform)), 0u);  // no sign bit
  // Another occurrence of the same effect gives another record.
  EXPECT_NE(bytesOne, sDigestBytes(*f, other, false));
  // With the identities equal again, the only difference left between the two keys is -0.0 against
  // 0.0, and the records must match.
  other.identity[0] = 5;
  EXPECT_EQ(bytesOne, sDigestBytes(*f, other, false));
}

struct MixCapture {
  int calls = 0;
  A_u_long size = 0;
  std::vector<uint8_t> bytes;
  PF_ProgPtr ref = nullptr;
  PF_Err answer = PF_Err_NONE;
};
// The host callback is a plain function pointer with no room for context, so sMixIn finds its
// capture here. It has to be set before a call that reaches the callback, and it is cleared before
// the capture goes out of scope.
MixCapture* g_mix = nullptr;

PF_Err sMixIn(PF_ProgPtr ref, A_u_long size, const void* buf)
{
  ++g_mix->calls;
  g_mix->ref = ref;
  g_mix->size = size;
  // The bytes are copied during the call, so the later comparison does not rely on the caller's
  // buffer.
  g_mix->bytes.assign(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + size);
  return g_mix->answer;
}

TEST(CacheIdentity, MixInCallsTheHostWithTheWholeRecord)
{
  MixCapture capture;
  g_mix = &capture;
  auto f = sFrame();
  std::unique_ptr<KXPreRenderDigest> digest(new KXPreRenderDigest);
  kxBuildPreRenderDigest(*f, sNoOccurrence(), false, digest.get());

  PF_InData in;
  std::memset(&in, 0, sizeof(in));
  // This is a made-up handle, used only to check that the same value reaches the callback.
  in.effect_ref = reinterpret_cast<PF_ProgPtr>(0x1234);
  PF_PreRenderCallbacks cb{};
  PF_PreRenderExtra extra{};
  extra.cb = &cb;

  // Missing pieces skip the mix-in without an error.
  EXPECT_EQ(kxMixPreRenderDigest(&in, &extra, *digest), PF_Err_NONE);  // no GuidMixInPtr
  cb.GuidMixInPtr = sMixIn;
  EXPECT_EQ(kxMixPreRenderDigest(nullptr, &extra, *digest), PF_Err_NONE);
  extra.cb = nullptr;
  EXPECT_EQ(kxMixPreRenderDigest(&in, &extra, *digest), PF_Err_NONE);
  EXPECT_EQ(kxMixPreRenderDigest(&in, nullptr, *digest), PF_Err_NONE);
  // None of the four incomplete calls may reach the callback, including the one made before it was
  // set.
  EXPECT_EQ(capture.calls, 0);

  extra.cb = &cb;
  EXPECT_EQ(kxMixPreRenderDigest(&in, &extra, *digest), PF_Err_NONE);
  EXPECT_EQ(capture.calls, 1);
  EXPECT_EQ(capture.ref, in.effect_ref);
  EXPECT_EQ(capture.size, sizeof(KXPreRenderDigest));
  EXPECT_EQ(std::memcmp(capture.bytes.data(), digest.get(), sizeof(*digest)), 0);

  // An error from the host must come back unchanged, which a value other than PF_Err_NONE makes
  // visible.
  capture.answer = 518;
  EXPECT_EQ(kxMixPreRenderDigest(&in, &extra, *digest), 518);
  g_mix = nullptr;
}

TEST(CacheIdentity, SnapshotRoundTrip)
{
  auto f = sFrame();
  f->magnification = -2.5;
  f->projectedSupportHeight = 321;
  f->glassReferenceHeight = 654;  // the last field of the snapshot
  PF_LayerDef world;
  f->inputWorld = &world;           // attachments never travel
  f->matteWidth = 64;

  PF_PreRenderOutput out{};
  // On success the output receives a snapshot together with the function that frees it. Whoever
  // holds the output must call that function once the data is no longer needed.
  ASSERT_EQ(kxHandOverRenderSnapshot(*f, &out), PF_Err_NONE);
  ASSERT_NE(out.pre_render_data, nullptr);
  EXPECT_EQ(out.delete_pre_render_data_func, &kxDeleteRenderSnapshot);
  EXPECT_EQ(std::memcmp(out.pre_render_data, f.get(), kKXRenderFrameSnapshotBytes), 0);

  std::unique_ptr<KXGlassRenderFrame> restored(new KXGlassRenderFrame);
  // The fill makes the later zero checks meaningful: the part behind the snapshot is zero only if
  // restoring clears it.
  std::memset(restored.get(), 0xCC, sizeof(*restored));
  kxRestoreRenderSnapshot(out.pre_render_data, restored.get());
  EXPECT_EQ(std::memcmp(restored.get(), f.get(), kKXRenderFrameSnapshotBytes), 0);
  EXPECT_EQ(restored->projectedSupportHeight, 321);
  EXPECT_EQ(restored->glassReferenceHeight, 654);
  EXPECT_EQ(restored->magnification, -2.5);
  // The snapshot is the leading part of the frame and the attachments follow it. A new field that
  // should travel must therefore be placed before that boundary.
  const uint8_t* tail = reinterpret_cast<const uint8_t*>(restored.get()) + kKXRenderFrameSnapshotBytes;
  for (size_t i = 0; i < sizeof(KXGlassRenderFrame) - kKXRenderFrameSnapshotBytes; ++i) {
    ASSERT_EQ(tail[i], 0) << "attachment byte " << i;
  }
  // The snapshot is freed through the function pointer from the output, the same way its receiver
  // would do it. The restored frame is a separate copy and does not depend on it.
  out.delete_pre_render_data_func(out.pre_render_data);

  kxDeleteRenderSnapshot(nullptr);  // the deleter accepts null
  EXPECT_EQ(kxHandOverRenderSnapshot(*f, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
